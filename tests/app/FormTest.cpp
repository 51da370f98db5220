// SPDX-License-Identifier: GPL-3.0-or-later
// The form under any desktop font, palette and screen reader: one font,
// every caption whole, no control over another, a window that can grow,
// readable step titles and links, a name for every control, and the keys.
#include "app/FmxUtils.hpp"
#include "app/FormGeometry.hpp"
#include "components/Aboutfrm.hpp"
#include "components/Contrast.hpp"
#include "components/url1.hpp"
#include "tests/app/WindowFixture.hpp"

#include <QAccessible>
#include <QStyleFactory>

#include <map>
#include <set>

namespace cloakbox::testing {
namespace {

// The desktop's font (or palette) for as long as it lives.
class DesktopFont {
public:
    // Stores the application font before replacing it, so the destructor can put it back when the
    // object leaves scope and later tests see the desktop font unchanged.
    explicit DesktopFont(const QFont& font) : before_(QApplication::font()) { QApplication::setFont(font); }
    ~DesktopFont() { QApplication::setFont(before_); }

private:
    QFont before_;
};

// Uses the same save-then-restore pattern as DesktopFont, applied to the application palette.
class DesktopPalette {
public:
    explicit DesktopPalette(const QPalette& palette) : before_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~DesktopPalette() { QApplication::setPalette(before_); }

private:
    QPalette before_;
};

// A dark palette as desktops set for the Fusion style.
QPalette DarkFusionPalette() {
    // Starts from a default-constructed palette and overrides only the roles listed below; all
    // other roles keep their defaults.
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x2a, 0x2a, 0x2a), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    // The highlight is a mid blue, so selected text is drawn in black on it; links reuse that same
    // blue.
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, QColor(0x2a, 0x82, 0xda));
    return p;
}

// The form's own controls (named, not Qt's inner parts), visible.
QList<QWidget*> Controls(QWidget* window) {
    QList<QWidget*> controls;
    // findChildren searches recursively, so controls nested inside group boxes and panels are
    // included. Qt's unnamed or "qt_" inner widgets, hidden widgets and child windows such as
    // dialogs are dropped.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && w->isVisible() && !w->isWindow())
            controls << w;
    }
    return controls;
}

// Removes every '&', so a mnemonic caption like "&Hide" is measured as "Hide", the text that is
// actually drawn.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// Why `w`'s text does not fit it; empty when it fits.
QString Cut(QWidget* w) {
    // Measures with the widget's own font rather than the window's, so a control that overrides
    // its font is judged by what it draws.
    const QFontMetrics fm(w->font());
    // Returns an empty string when both dimensions fit. Otherwise the message reads, for example,
    // "name needs 120x14, has 100x14".
    const auto tooSmall = [&](int needW, int haveW, int needH, int haveH) {
        if (needW <= haveW && needH <= haveH) return QString();
        return QStringLiteral("%1 needs %2x%3, has %4x%5").arg(w->objectName()).arg(needW).arg(needH).arg(haveW).arg(haveH);
    };
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QRect r = label->contentsRect();
        // The label text is measured as a single line against the contents rectangle, which
        // excludes the frame and margins.
        return tooSmall(fm.horizontalAdvance(label->text()), r.width(), fm.height(), r.height());
    }
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return tooSmall(box->sizeHint().width(), box->width(), fm.height(), box->height());
    if (auto* button = qobject_cast<QPushButton*>(w))
        return tooSmall(button->sizeHint().width(), button->width(), fm.height(), button->height());
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return tooSmall(fm.horizontalAdvance(Plain(group->title())) + 16, group->width(), 0, 0);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
        // The spin box's text is judged inside its inner line edit, with 4 pixels to spare.
        const QLineEdit* edit = spin->findChild<QLineEdit*>();
        return tooSmall(fm.horizontalAdvance(edit->text()) + 4, edit->width(), fm.height(), edit->height());
    }
    // Only the height is checked: with a 13-pixel font, the edit must be at least 17 pixels tall.
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return tooSmall(0, 0, fm.height(), edit->height() - 4);
    return {};
}

// Every control's text fits it, no two visible controls side by side
// cover each other (a shared edge of one pixel is no overlap), and every
// control draws in the window's font.
void ExpectWholeForm(Form& w) {
    const QList<QWidget*> controls = Controls(w.window);
    // Requiring more than 20 controls stops the test from passing with nothing checked if Controls
    // finds almost nothing.
    ASSERT_GT(controls.size(), 20);
    // The window's resolved font is the reference that every control must match in both pixel size
    // and family.
    const QFontInfo font(w->font());
    for (QWidget* c : controls) {
        SCOPED_TRACE(c->objectName().toStdString());
        EXPECT_EQ(Cut(c), QString());
        EXPECT_EQ(QFontInfo(c->font()).pixelSize(), font.pixelSize());
        EXPECT_EQ(QFontInfo(c->font()).family(), font.family());
        for (QWidget* other : controls) {
            // Only siblings are compared, because geometry() is relative to the parent. Each pair
            // is checked once from each side.
            if (other == c || other->parentWidget() != c->parentWidget()) continue;
            const QRect both = c->geometry().intersected(other->geometry());
            // An intersection one pixel wide or one pixel tall is a shared edge, not an overlap.
            EXPECT_FALSE(both.width() > 1 && both.height() > 1)
                << c->objectName().toStdString() << " and " << other->objectName().toStdString() << " overlap";
        }
        if (c->parentWidget() != w.window && !c->isWindow()) {
            // The parent's rectangle is widened by one pixel on every side, so a child may touch
            // the group's border but not go past it.
            EXPECT_TRUE(c->parentWidget()->rect().adjusted(-1, -1, 1, 1).contains(c->geometry()))
                << c->objectName().toStdString() << " reaches out of its group";
        }
    }
}

// The parameter is the desktop font's point size.
class FormFonts : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(FormFonts, EveryTextFitsNothingOverlapsAndTheListsGrow) {
    // Lives for the whole test body, so the form is built and resized under this font. The
    // previous font returns when the test ends.
    const DesktopFont desktop(QFont(QStringLiteral("DejaVu Sans"), GetParam()));
    MakeStore();
    // Writing straight into the store gives the hidden list a wide entry without going through the
    // hide command.
    WriteAll(StorePathOf("a rather long name of a hidden file.txt"), "x");
    MakeFile("note1.txt", "x");
    Form& w = OpenWithPassword();
    // Selecting a hidden entry is what must make Panel1 visible, as the next assertion requires.
    Select(w.pickedbox, {"a rather long name of a hidden file.txt"});
    ASSERT_TRUE(w.Panel1->isVisible());
    // At 9 points the form must match its designed size exactly: 490 wide, 468 tall below the menu
    // bar, and a fixed rectangle for the hidden list.
    if (GetParam() <= 9) {
        // The usual desktop font: the form as it was designed.
        EXPECT_EQ(w->width(), 490);
        EXPECT_EQ(w->height() - w.MainMenu1->height(), 468);
        EXPECT_EQ(w.pickedbox->geometry(), QRect(8, 16, 225, 321));
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11);
    } else {
        EXPECT_GT(w->width(), 490);
        // Allows half a point below the requested size, so at 12 points the window font must be at
        // least 11.5.
        EXPECT_GE(QFontInfo(w->font()).pointSizeF(), GetParam() - 0.5);
    }
    ExpectWholeForm(w);

    // A larger window: the lists grow, the rest stays whole.
    const QSize lists[] = {w.dirtree1->size(), w.FileListBox1->size(), w.pickedbox->size()};
    // Grows the window by 200x160. processEvents lets the layouts apply the new size before the
    // lists are measured.
    w->resize(w->size() + QSize(200, 160));
    QApplication::processEvents();
    EXPECT_GT(w.dirtree1->height(), lists[0].height());
    EXPECT_GT(w.FileListBox1->height(), lists[1].height());
    EXPECT_GT(w.pickedbox->height(), lists[2].height());
    EXPECT_GT(w.pickedbox->width(), lists[2].width());
    ExpectWholeForm(w);
    // Never smaller than the form.
    w->resize(100, 100);
    QApplication::processEvents();
    EXPECT_GE(w->width(), w->minimumWidth());
    ExpectWholeForm(w);
}

// Runs the test at 9 through 14 points, naming each instance by its size, such as "12pt".
INSTANTIATE_TEST_SUITE_P(Points, FormFonts, ::testing::Values(9, 10, 11, 12, 13, 14),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "pt"; });

TEST_F(WindowTest, StepTitlesAndLinksAreReadableInLightAndDarkPalettes) {
    // The light case is the Fusion style's standard palette; the dark case is built by
    // DarkFusionPalette.
    const QPalette light = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    for (const QPalette& palette : {light, DarkFusionPalette()}) {
        // Scoped to one loop pass, so each palette is applied only while its form is opened and
        // checked.
        const DesktopPalette desktop(palette);
        // The window colour's hex name tells which palette a failure came from.
        SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
        Form& w = OpenWithPassword();
        for (const QGroupBox* box : {w.GroupBox3, w.GroupBox5, w.GroupBox1, w.GroupBox2, w.GroupBox4}) {
            const QColor title = box->property("titleColour").value<QColor>();
            // Each step title's colour, read from its titleColour property, must reach readable
            // contrast against its box's window colour. The same colour must also appear in the
            // box's style sheet.
            EXPECT_GE(ContrastRatio(title, box->palette().color(QPalette::Window)), kReadableContrast)
                << box->objectName().toStdString() << " " << title.name().toStdString();
            EXPECT_TRUE(box->styleSheet().contains(title.name())) << box->styleSheet().toStdString();
        }
        if (palette == light) {
            // In the light palette the first step's title must be exactly dark red (0x800000).
            EXPECT_EQ(w.GroupBox3->property("titleColour").value<QColor>(), QColor(0x80, 0, 0));
        }
        w.About1->trigger();
        const auto abouts = w->findChildren<Taboutfrm1*>();
        ASSERT_EQ(abouts.size(), 1);
        URL* link = abouts[0]->URL1;
        // The label is switched to its Link type before its palette is read, so the link colour is
        // the one measured.
        link->setLabelType(URL::Link);
        const QWidget* ground = link->parentWidget();
        // The link text is compared against whatever background role its parent paints with, not
        // against a fixed role.
        EXPECT_GE(ContrastRatio(link->palette().color(QPalette::WindowText),
                                ground->palette().color(ground->backgroundRole())),
                  kReadableContrast);
        // Drops this pass's window before the next palette is applied.
        window.reset();
    }
}

// Every field, spin box, combo box, list and button has a name and a
// description of its own among its neighbours; folder entries are read
// without their indent.
TEST_F(WindowTest, AScreenReaderCanTellEveryControlApart) {
    MakeStore();
    WriteAll(StorePathOf("a.txt"), "x");
    // A subfolder in the working folder gives the folder tree an "inner" entry to read aloud.
    std::filesystem::create_directory(work / "inner");
    Form& w = OpenWithPassword();
    Select(w.pickedbox, {"a.txt"});
    // Names are grouped by parent, so the same name is allowed under different groups but not
    // twice among siblings.
    std::map<QWidget*, std::set<QString>> names;   // by parent
    int checked = 0;
    for (QWidget* c : Controls(w.window)) {
        // Only editable fields, spin and combo boxes, lists and buttons must have names; labels
        // and containers are skipped.
        if (!qobject_cast<QLineEdit*>(c) && !qobject_cast<QAbstractSpinBox*>(c) && !qobject_cast<QComboBox*>(c) &&
            !qobject_cast<QAbstractItemView*>(c) && !qobject_cast<QAbstractButton*>(c))
            continue;
        SCOPED_TRACE(c->objectName().toStdString());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(a, nullptr);
        const QString name = a->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(a->text(QAccessible::Description).isEmpty());
        // insert().second is false when a sibling already used this name.
        EXPECT_TRUE(names[c->parentWidget()].insert(name).second) << "a second " << name.toStdString();
        ++checked;
    }
    // At least 15 controls must have been checked, so an empty walk cannot pass.
    EXPECT_GE(checked, 15);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.ekey)->text(QAccessible::Name), "Password");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.ekey2)->text(QAccessible::Name), "Password again");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.multiplier)->text(QAccessible::Name), "Wipe passes");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.pickedbox)->text(QAccessible::Name), "Hidden files");

    QAccessibleInterface* folders = QAccessible::queryAccessibleInterface(w.dirtree1);
    ASSERT_GT(folders->childCount(), 2);
    bool sawInner = false;
    for (int i = 0; i < folders->childCount(); ++i) {
        const QString text = folders->child(i)->text(QAccessible::Name);
        // A name equal to its trimmed form has no leading or trailing spaces, which is how an
        // indent would show up.
        EXPECT_EQ(text, text.trimmed()) << "indent read out: \"" << text.toStdString() << '"';
        sawInner = sawInner || text == "inner";
    }
    EXPECT_TRUE(sawInner);
}

// Replaces the shell opener, so each URL the form opens is recorded in `opened` instead of
// launched. TearDown restores the real opener.
class Keys : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ShellOpener() = [this](const QUrl& url) {
            opened << url.toLocalFile();
            return true;
        };
    }
    void TearDown() override {
        RestoreShellOpener();
        WindowTest::TearDown();
    }
    // The texts of the actions of the menu that `press` opens.
    template <class F>
    QStringList MenuOpenedBy(F press) {
        QStringList shown;
        // The zero-delay timer is queued before `press`. When the menu runs its own event loop,
        // the timer fires while the popup is up, records its texts and closes it, which lets
        // `press` return.
        QTimer::singleShot(0, [&shown] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) return;
            // Hidden actions are skipped, so only entries a user could see are compared.
            for (const QAction* action : popup->actions())
                if (action->isVisible()) shown << action->text();
            popup->close();
        });
        press();
        return shown;
    }
    QStringList opened;
};

TEST_F(Keys, F1MenuKeysEnterAndANewNameInView) {
    MakeStore();
    // Sixty entries, a100 to a159, make the hidden list taller than its view. "zz-last.txt" sorts
    // after all of them.
    for (int i = 0; i < 60; ++i) WriteAll(StorePathOf("a" + std::to_string(100 + i)), "x");
    MakeFile("zz-last.txt", "x");
    Form& w = OpenWithPassword();
    TempDir program;
    WriteAll(program / "cloakbox.html", "<html></html>");
    // The folder path is given with a trailing slash; the help page is expected at that folder
    // plus "cloakbox.html".
    w->SetProgramFolder(QString::fromStdString(program.Path()) + "/");
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));

    // F1 opens the help page.
    QTest::keyClick(w.window, Qt::Key_F1);
    EXPECT_EQ(opened, QStringList({QString::fromStdString(program / "cloakbox.html")}));

    // Shift+F10 and the Menu key open the focused list's menu; Restore all
    // into a folder is there for more than one entry.
    SelectFiles({"zz-last.txt"});
    w.FileListBox1->setFocus();
    // Action texts are compared raw, so their '&' mnemonic markers are part of the expected
    // strings.
    EXPECT_EQ(MenuOpenedBy([&] { QTest::keyClick(w.FileListBox1, Qt::Key_F10, Qt::ShiftModifier); }),
              QStringList({"&Hide", "&Open"}));
    w.dirtree1->setFocus();
    EXPECT_EQ(MenuOpenedBy([&] { QTest::keyClick(w.dirtree1, Qt::Key_Menu); }), QStringList({"&Hide Folder"}));
    Select(w.pickedbox, {"a100"});
    w.pickedbox->setFocus();
    EXPECT_EQ(MenuOpenedBy([&] { QTest::keyClick(w.pickedbox, Qt::Key_Menu); }), QStringList({"&Unhide"}));
    // With two entries selected, the extra restore-all action becomes visible after Unhide.
    Select(w.pickedbox, {"a100", "a101"});
    EXPECT_EQ(MenuOpenedBy([&] { QTest::keyClick(w.pickedbox, Qt::Key_F10, Qt::ShiftModifier); }),
              QStringList({"&Unhide", "Restore all into a &folder…"}));

    // Enter in the hidden list unhides the selection.
    dialogs.saves.clear();
    QTest::keyClick(w.pickedbox, Qt::Key_Return);
    WaitIdle();
    ASSERT_EQ(dialogs.saves.size(), 1u);   // the first dialog's Cancel stops the rest
    EXPECT_EQ(dialogs.saves[0].fileName, "a101");

    // A newly hidden name comes into view, wherever it sorts.
    w.pickedbox->scrollToTop();
    // Turning wipe off hides a copy and leaves the original in place.
    w.wipebox->setChecked(false);
    SelectFiles({"zz-last.txt"});
    Drop();
    // value(0) yields null when no item has that exact text, which the next assertion catches.
    const QListWidgetItem* added = w.pickedbox->findItems("zz-last.txt", Qt::MatchExactly).value(0);
    ASSERT_NE(added, nullptr);
    // The whole item rectangle must lie inside the viewport, not just part of it.
    EXPECT_TRUE(w.pickedbox->viewport()->rect().contains(w.pickedbox->visualItemRect(added)));
}

}  // namespace
}  // namespace cloakbox::testing
