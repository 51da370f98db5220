// SPDX-License-Identifier: GPL-3.0-or-later
// The two lists: hiding from the keyboard and from the desktop's file
// manager, a hidden list that follows the store, the order of names, the
// folder list, and the settings a second window starts from.
#include "app/Dialogs.hpp"
#include "tests/app/WindowFixture.hpp"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLocale>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <unistd.h>

namespace cloakbox::testing {
namespace {

TEST_F(WindowTest, CtrlHInTheFileListHidesTheSelection) {
    MakeFile("a.txt", "a");
    MakeFile("b.txt", "b");
    Form& w = OpenWithPassword();
    EXPECT_TRUE(w.FileListBox1->actions().contains(w.Hide1));
    w.wipebox->setChecked(false);
    SelectFiles({"a.txt", "b.txt"});
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    w.FileListBox1->setFocus(Qt::TabFocusReason);
    statuses.clear();
    QTest::keyClick(w.FileListBox1, Qt::Key_H, Qt::ControlModifier);
    WaitIdle();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(statuses, QStringList({"adding selected files", "hidden"}));

    // Unhide from the hidden list's menu asks where each file goes.
    Select(w.pickedbox, {"b.txt"});
    w.Unhide1->trigger();
    WaitIdle();
    ASSERT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(dialogs.saves[0].fileName, "b.txt");
}

// Files and folders dragged from the desktop's file manager are hidden as
// a drop from the file list is, the last one first, a folder as one entry;
// addresses that are not files here are named and left alone.
TEST_F(WindowTest, FilesDroppedFromTheDesktopAreHiddenOneAfterAnother) {
    TempDir elsewhere;
    WriteAll(elsewhere / "one.txt", "first");
    WriteAll(elsewhere / "two.txt", "second");
    std::filesystem::create_directory(elsewhere / "folder");
    Form& w = OpenWithPassword();
    w.wipebox->setChecked(false);
    std::vector<std::string> order;
    QObject::connect(w.pickedbox->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
        order.push_back(w.pickedbox->item(first)->text().toStdString());
    });

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(elsewhere / "one.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(elsewhere / "folder")),
                  QUrl(QStringLiteral("https://example.org/page.html")),
                  QUrl::fromLocalFile(QString::fromStdString(elsewhere / "two.txt"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.pickedbox->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.pickedbox->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(WaitFor([&] { return w->Busy() || !dialogs.shown.isEmpty(); }));
    WaitIdle();

    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].contains("https://example.org/page.html (not a file on this computer)"))
        << dialogs.shown[0].toStdString();
    EXPECT_FALSE(dialogs.shown[0].contains(QString::fromStdString(elsewhere / "folder")))
        << dialogs.shown[0].toStdString();
    EXPECT_EQ(order, (std::vector<std::string>{"two.txt", "folder", "one.txt"}));
    EXPECT_EQ(ReadAll(StorePathOf("one.txt")).substr(0, 9), "HSCRYPT32");
    EXPECT_EQ(ReadAll(elsewhere / "one.txt"), "first");
    EXPECT_TRUE(HiddenList::IsFolder(*w.pickedbox->findItems("folder", Qt::MatchExactly).value(0)));
    EXPECT_FALSE(HiddenList::IsFolder(*w.pickedbox->findItems("one.txt", Qt::MatchExactly).value(0)));
    EXPECT_EQ(w->StatusText(), "hidden");
}

// Files that come and go in the store behind the window's back (another
// running copy, the command-line tool) come and go in the list.
TEST_F(WindowTest, TheHiddenListFollowsTheStore) {
    MakeStore();
    WriteAll(StorePathOf("old.txt"), "x");
    Form& w = Open();
    ASSERT_EQ(Items(w.pickedbox), QStringList({"old.txt"}));

    // Hidden by another store object, as another copy of the program does.
    TempDir elsewhere;
    WriteAll(elsewhere / "new.txt", "from elsewhere");
    {
        auto other = store::Store::Open(false);
        ASSERT_TRUE(other.store);
        store::HideRequest request;
        request.source = elsewhere / "new.txt";
        request.form = store::StoredForm::Plain;
        request.wipe = false;
        store::Observer quiet;
        ASSERT_EQ(other.store->Hide(request, quiet).outcome, store::HideOutcome::Hidden);
    }
    EXPECT_TRUE(WaitFor([&] { return Items(w.pickedbox) == QStringList({"new.txt", "old.txt"}); }))
        << Items(w.pickedbox).join(",").toStdString();
    EXPECT_TRUE(dialogs.shown.isEmpty());

    // A store file that goes away takes its entry with it, and the user is
    // told; a new file of that name is then hidden as any other.
    ASSERT_EQ(::unlink(StorePathOf("old.txt").c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return Items(w.pickedbox) == QStringList({"new.txt"}); }));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].startsWith("Cloakbox|old.txt is no longer in the store"))
        << dialogs.shown[0].toStdString();
    MakeFile("old.txt", "mine");
    w.ekey->setText("secret");
    w.ekey2->setText("secret");
    EnterSecondField();
    SelectFiles({"old.txt"});
    dialogs.shown.clear();
    Drop();
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"new.txt", "old.txt"}));
}

// Names as people read them: numbers by value, case aside, in both lists,
// and a name that joins the hidden list takes its place in that order.
TEST_F(WindowTest, NamesAreListedInNaturalOrder) {
    const QStringList natural = {"a", "B.txt", "f1", "F2", "f10", "f100", "report.txt"};
    MakeStore();
    for (const QString& name : natural) {
        MakeFile(name.toStdString(), "x");
        if (name != "f10") WriteAll(StorePathOf(name.toStdString()), "x");
    }
    Form& w = OpenWithPassword();
    EXPECT_EQ(Items(w.FileListBox1), natural);
    QStringList withoutTen = natural;
    withoutTen.removeAll("f10");
    EXPECT_EQ(Items(w.pickedbox), withoutTen);
    w.wipebox->setChecked(false);
    SelectFiles({"f10"});
    Drop();
    EXPECT_EQ(Items(w.pickedbox), natural);

    // Names equal but for case keep one order, by their bytes.
    MakeFile("f1.TXT", "x");
    MakeFile("F1.txt", "x");
    w.RefreshFolders1->trigger();
    const QStringList files = Items(w.FileListBox1);
    EXPECT_LT(files.indexOf("F1.txt"), files.indexOf("f1.TXT"));
    EXPECT_LT(files.indexOf("f1"), files.indexOf("F1.txt"));
}

TEST_F(WindowTest, AWordInTheFilterFindsNamesThatContainIt) {
    for (const char* name : {"report-2024.pdf", "notes.txt", "Old Report.doc"}) MakeFile(name, "x");
    Form& w = OpenWithPassword();
    const struct {
        const char* mask;
        QStringList listed;
    } cases[] = {
        {"report", {"Old Report.doc", "report-2024.pdf"}},
        {"txt", {"notes.txt"}},
        {"2024;notes", {"notes.txt", "report-2024.pdf"}},
        {"report*", {"report-2024.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        w.Edit1->setText(QString::fromLatin1(c.mask));
        EXPECT_EQ(Items(w.FileListBox1), c.listed);
    }
}

TEST_F(WindowTest, TheFolderListHasHomeOnTopAndScrollsARowPerNotch) {
    for (int i = 0; i < 40; ++i) std::filesystem::create_directory(work / ("sub" + std::to_string(i)));
    Form& w = OpenWithPassword();
    QListWidgetItem* home = w.dirtree1->item(0);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->text(), "Home");
    const QString homeFolder = QDir::cleanPath(QString::fromStdString(platform::HomeFolder()));
    EXPECT_EQ(home->toolTip(), homeFolder);
    Q_EMIT w.dirtree1->itemActivated(home);
    EXPECT_EQ(w->FileBrowser().Directory(), QDir(homeFolder).canonicalPath());
    w.RefreshFolders1->trigger();
    w->FileBrowser().SetDirectory(QString::fromStdString(work.Path()));

    QScrollBar* bar = w.dirtree1->verticalScrollBar();
    bar->setValue(0);
    const auto notch = [&](int delta) {
        const QPointF at(10, 10);
        QWheelEvent wheel(at, w.dirtree1->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.dirtree1->viewport(), &wheel);
    };
    const int before = w.dirtree1->indexAt(QPoint(5, 2)).row();
    notch(-120);
    EXPECT_EQ(w.dirtree1->indexAt(QPoint(5, 2)).row(), before + 1);
    notch(-120);
    notch(120);
    EXPECT_EQ(w.dirtree1->indexAt(QPoint(5, 2)).row(), before + 1);
}

// The next window starts from the strong-lock choice, the date, the wipe
// setting, the browser's folder and the window's place and size of the
// last; Lock, Unlock, Wipe and Change Date start as the form sets them
// whatever they were, and the password is never kept.
TEST_F(WindowTest, ASecondWindowStartsFromTheSettingsThatKeepProtection) {
    std::filesystem::create_directory(work / "inner");
    WriteAll(work / "inner/deep.txt", "x");
    const QString inner = QString::fromStdString(std::filesystem::canonical(work / "inner").string());
    {
        Form& w = OpenWithPassword("never stored");
        w.encryptbox->setChecked(false);
        w.chdatebox->setChecked(false);
        w.wipebox->setChecked(false);
        w.decryptbox->setChecked(false);
        w.StrongLock1->setChecked(true);
        w.multiplier->setValue(7);
        w->SetPickerValue(QDateTime(QDate(2011, 3, 4), QTime(5, 6, 8)));
        w->FileBrowser().SetDirectory(inner);
        w->move(w->pos() + QPoint(20, 10));
        w->resize(w->size() + QSize(30, 40));
        const QPoint place = w->pos();
        const QSize size = w->size();
        window.reset();

        Form& again = OpenWithPassword();
        for (const QCheckBox* box : {again.encryptbox, again.chdatebox, again.wipebox, again.decryptbox})
            EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
        EXPECT_TRUE(again.StrongLock1->isChecked());
        EXPECT_EQ(again.multiplier->value(), 7);
        EXPECT_EQ(again->PickerValue(), QDateTime(QDate(2011, 3, 4), QTime(5, 6, 8)));
        EXPECT_EQ(again->FileBrowser().Directory(), inner);
        EXPECT_EQ(Items(again.FileListBox1), QStringList({"deep.txt"}));
        EXPECT_EQ(again->pos(), place);
        EXPECT_EQ(again->size(), size);
        EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
    }
    const QString file = Tmainform::SettingsFile();
    EXPECT_TRUE(file.startsWith(QString::fromStdString(configHome.Path()) + "/cloakbox/")) << file.toStdString();
    const std::string saved = ReadAll(file.toStdString());
    EXPECT_EQ(saved.find("never stored"), std::string::npos);
    EXPECT_EQ(saved.find("secret"), std::string::npos);
}

// A settings file that cannot be written is said once, not at every change.
TEST_F(WindowTest, SettingsThatCannotBeSavedAreReportedOnce) {
    WriteAll(configHome / "cloakbox", "a file where the settings folder should be");
    Form& w = OpenWithPassword();
    w.multiplier->setValue(5);
    w.multiplier->setValue(6);
    w.StrongLock1->trigger();
    const QStringList said = dialogs.shown.filter("cannot save its settings");
    ASSERT_EQ(said.size(), 1) << dialogs.shown.join("\n").toStdString();
    EXPECT_TRUE(said[0].contains(Tmainform::SettingsFile())) << said[0].toStdString();
    w->close();
    EXPECT_EQ(dialogs.shown.filter("cannot save its settings").size(), 1);
}

TEST_F(WindowTest, AClickInTheDateSelectsThePartThatDigitsReplace) {
    // The year comes first in this format: the locale's own order is the
    // date picker's business, the click is ours.
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    Form& w = OpenWithPassword();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    QLineEdit* text = w.DateTimePicker1->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(w.DateTimePicker1->displayFormat(), "yyyy-MM-dd");
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(8, text->height() / 2));
    QApplication::processEvents();
    QTest::keyClicks(w.DateTimePicker1, "2011");
    EXPECT_EQ(w->PickerValue().date(), QDate(2011, 10, 18));
    // A year the store cannot stamp is not taken.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(8, text->height() / 2));
    QApplication::processEvents();
    QTest::keyClicks(w.DateTimePicker1, "1975");
    QTest::keyClick(w.DateTimePicker1, Qt::Key_Tab);
    EXPECT_GE(w->PickerValue().date(), QDate(1980, 1, 1));
}

TEST_F(WindowTest, ControlsAreWideEnoughForTheirCaptions) {
    Form& w = OpenWithPassword();
    for (const QCheckBox* box : {w.chdatebox, w.encryptbox, w.wipebox, w.decryptbox}) {
        EXPECT_GE(box->width(), box->sizeHint().width()) << box->objectName().toStdString();
        EXPECT_LE(box->geometry().right(), box->parentWidget()->width()) << box->objectName().toStdString();
    }
    EXPECT_LT(w.encryptbox->geometry().right(), w.wipebox->x());
    EXPECT_TRUE(w.multiplier->toolTip().contains("overwrite passes = 11 - this value"));

    // A box with a short text is still wide enough for its caption.
    const auto box = MakeMessageBox(QMessageBox::NoIcon, "a.txt not found", "Cloakbox", QMessageBox::Ok, w.window);
    box->layout()->activate();
    const int caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance("Cloakbox");
    EXPECT_GE(box->layout()->minimumSize().width(), caption + 140);
}

}  // namespace
}  // namespace cloakbox::testing
