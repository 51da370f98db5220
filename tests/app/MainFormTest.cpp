// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the password step, the browser and the hidden list's reactions.
#include "app/FmxUtils.hpp"
#include "app/horzscroll.hpp"
#include "platform/Attributes.hpp"
#include "tests/app/WindowFixture.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <sys/stat.h>

namespace cloakbox::testing {
namespace {

// Which steps show, in the order Step 1, 2a, 2b, 2c, Unlock, Unhide, 3.
QString Shown(const Form& w) {
    QString s;
    for (const QWidget* step : {static_cast<const QWidget*>(w.GroupBox3), static_cast<const QWidget*>(w.GroupBox5),
                                static_cast<const QWidget*>(w.GroupBox1), static_cast<const QWidget*>(w.GroupBox2),
                                static_cast<const QWidget*>(w.Panel2), static_cast<const QWidget*>(w.Panel1),
                                static_cast<const QWidget*>(w.GroupBox4)})
        s += step->isVisible() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// The window starts with only Step 1 showing, both action buttons off, an empty hidden list and no
// dialog, and it creates the store folder as it opens.
TEST_F(WindowTest, StartsWithStepOneOnlyAndCreatesAPrivateHiddenStore) {
    Form& w = Open();
    // In the order Shown reads them, "1000000" means only GroupBox3 (Step 1) is visible.
    EXPECT_EQ(Shown(w), "1000000");
    EXPECT_EQ(w->StatusText(), "type the same password in each field");
    EXPECT_FALSE(w.BitBtn1->isEnabled());
    EXPECT_FALSE(w.BitBtn3->isEnabled());
    EXPECT_EQ(w.pickedbox->count(), 0);
    // On failure, every recorded "caption|text" is printed, one per line.
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();

    EXPECT_EQ(w->windowTitle(), "Cloakbox");
    EXPECT_EQ(w->width(), 490);
    // The menu bar is taken off the window's height, so 468 is the height of the form below it.
    EXPECT_EQ(w->height() - w.MainMenu1->height(), 468);
    // It can be made larger, never smaller than the form.
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    // The minimum size equals the starting size, so the window can only grow from here.
    EXPECT_EQ(w->minimumSize(), w->size());
    EXPECT_FALSE(w.BitBtn1->icon().isNull());
    EXPECT_FALSE(w.BitBtn3->icon().isNull());

    // The options' start values.
    EXPECT_TRUE(w.chdatebox->isChecked());
    EXPECT_TRUE(w.encryptbox->isChecked());
    EXPECT_TRUE(w.wipebox->isChecked());
    EXPECT_TRUE(w.decryptbox->isChecked());
    EXPECT_EQ(w.multiplier->value(), 2);
    EXPECT_EQ(w.Edit1->text(), "*.*");
    // The picker starts at a fixed date and time, down to the millisecond.
    EXPECT_EQ(w->PickerValue(), QDateTime(QDate(2002, 10, 18), QTime(20, 26, 36, 600)));
    // The display format has no hour field, so the picker shows the date only, even though the
    // value holds a time.
    EXPECT_FALSE(w.DateTimePicker1->displayFormat().contains(QLatin1Char('h')));

    // The store folder must exist once the window is open, even though this test never made it.
    const std::string folder = store::StoreFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the permission bits are compared: owner read, write and search, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The hidden attribute is read only where the file system takes user extended attributes,
    // because the result of GetAttributes is dereferenced.
    if (platform::UserXattrsSupported(folder)) {
        EXPECT_TRUE(*platform::GetAttributes(folder) & platform::faHidden);
    }
}

TEST_F(WindowTest, ListsTheStoreUnderTheNamesWrittenForwards) {
    MakeStore();
    // The names on disk are the shown names reversed: "txt.troper" must appear as "report.txt".
    WriteAll(store::StoreFolder() + "/txt.troper", "x");
    WriteAll(store::StoreFolder() + "/a", "y");
    WriteAll(store::StoreFolder() + "/cod.B", "z");
    std::filesystem::create_directory(store::StoreFolder() + "/sub");
    // Only regular files are hidden files.
    ASSERT_EQ(::mkfifo((store::StoreFolder() + "/ofif").c_str(), 0600), 0);
    // A symlink to the regular file "a" must still be left out, so a link is not taken as the file
    // it points to.
    std::filesystem::create_symlink(store::StoreFolder() + "/a", store::StoreFolder() + "/knil");
    Form& w = Open();
    // The order is case-insensitive: "a" comes before "B.doc", although a plain byte order would
    // put 'B' first.
    EXPECT_EQ(Items(w.pickedbox), QStringList({"a", "B.doc", "report.txt"}));
    // A long name can be scrolled into view only after a drop.
    EXPECT_EQ(HorizontalExtent(*w.pickedbox), 0);
}

TEST_F(WindowTest, AStoreThatCannotBeCreatedSaysError1AndGoesOn) {
    // A regular file stands at the data folder's path, so the store folder cannot be made there.
    WriteAll(dataHome / "cloakbox", "a file where the data folder should be");
    Form& w = Open();
    // The form's word, and on the next line why and where.
    ASSERT_EQ(dialogs.shown.size(), 1);
    const QStringList lines = dialogs.shown[0].split('\n');
    ASSERT_EQ(lines.size(), 2) << dialogs.shown[0].toStdString();
    EXPECT_EQ(lines[0], "Cloakbox|ERROR1");
    // The second line names the data folder's path, so the user can find the problem.
    EXPECT_TRUE(lines[1].contains(QString::fromStdString(store::GetWindowsDir()))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("cannot be created")) << lines[1].toStdString();
    // After the error the window still opens, with an empty hidden list and the Step 1 prompt.
    EXPECT_EQ(w.pickedbox->count(), 0);
    EXPECT_EQ(w->StatusText(), "type the same password in each field");
}

TEST_F(WindowTest, AStoreOpenToOthersIsMadePrivateAndTheUserTold) {
    MakeStore();
    WriteAll(store::StoreFolder() + "/a", "y");
    ::chmod(store::StoreFolder().c_str(), 0777);
    Form& w = Open();
    ASSERT_EQ(dialogs.shown.size(), 1);
    // The user gets one message, the list is still read, and the folder ends up at 0700 again.
    EXPECT_TRUE(dialogs.shown[0].contains("could be used by other users; Cloakbox has made it private"))
        << dialogs.shown[0].toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"a"}));
    struct stat st {};
    ASSERT_EQ(::stat(store::StoreFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WindowTest, EnteringTheSecondFieldShowsTheStepsAndFillsTheBrowser) {
    MakeFile("one.txt", "1");
    Form& w = Open();
    // Only the focus coming in is sent here; the field is never left.
    EnterSecondField();
    // Step 3 appears with the file list's first fill.
    EXPECT_EQ(Shown(w), "1111001");
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_FALSE(w.BitBtn1->isEnabled());
    EXPECT_EQ(w->StatusText(), "use ctrl or shift click to select multiple files or double-click to open");
    EXPECT_EQ(Items(w.FileListBox1), QStringList({"one.txt"}));
    // The browser fills without changing the working folder. Both sides are canonical paths, so a
    // temporary folder reached through a symlink still compares equal.
    EXPECT_EQ(QDir::currentPath().toStdString(), std::filesystem::canonical(work.Path()).string());
}

// Two empty fields are no match: the status line asks for a password while
// Lock is on, and says none is needed while it is off.
TEST_F(WindowTest, MatchingPasswordsLeadToStepTwo) {
    // Each case gives the password typed into both fields, the Lock setting and the status line
    // that is expected.
    const struct {
        const char* password;
        bool lock;
        const char* status;
    } cases[] = {
        {"Secret 1", true, "Passwords match. Go to step 2."},
        {"", true, "type a password in each field: Lock needs one"},
        {"", false, "no password: Lock is off, so files are hidden as plain copies. Go to step 2."},
    };
    for (const auto& c : cases) {
        const QString password = QString::fromLatin1(c.password);
        SCOPED_TRACE(c.status);
        // Open replaces the window, so each case starts from a fresh form; the previous window is
        // destroyed.
        Form& w = Open();
        // Lock is set before the fields are left, so the check on leaving sees it.
        w.encryptbox->setChecked(c.lock);
        w.ekey->setText(password);
        w.ekey2->setText(password);
        EnterSecondField();
        LeaveSecondField();
        EXPECT_EQ(w->StatusText(), c.status);
        // All three cases, even the empty password with Lock on, leave the same steps showing.
        EXPECT_EQ(Shown(w), "1111001");
        // A matching password stays in the first field for the later commands.
        EXPECT_EQ(w.ekey->text(), password);
        EXPECT_TRUE(dialogs.shown.isEmpty());
    }
}

TEST_F(WindowTest, DifferentPasswordsAreRefusedAndBothFieldsEmptied) {
    Form& w = Open();
    w.ekey->setText("secret");
    // The passwords differ only in case, and they are still refused, so the comparison is
    // case-sensitive.
    w.ekey2->setText("Secret");
    EnterSecondField();
    const QString statusBefore = w->StatusText();
    LeaveSecondField();
    EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|Passwords do not match. Try again."}));
    // Browser and hidden list go; Step 2a and Step 3 stay as they were.
    EXPECT_EQ(Shown(w), "1100001");
    EXPECT_EQ(w.ekey->text(), "");
    EXPECT_EQ(w.ekey2->text(), "");
    // Focus goes back to the first field, so the user can type the password again.
    EXPECT_EQ(w->focusWidget(), w.ekey);
    // The status line says what to do next, not what it said before.
    EXPECT_NE(w->StatusText(), statusBefore);
    EXPECT_EQ(w->StatusText(), "type the same password in each field");
}

TEST_F(WindowTest, FocusInAndOutOfTheSecondFieldRunTheHandlers) {
    Form& w = Open();
    w.ekey->setText("a");
    w.ekey2->setText("b");
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    // Focus events are sent straight to the field, so the test does not depend on a window manager
    // giving focus.
    QApplication::sendEvent(w.ekey2, &in);
    EXPECT_TRUE(w.GroupBox1->isVisible());

    // Switching to another window is no leaving of the field.
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(w.ekey2, &away);
    // Queued reactions run before the check, so a dialog posted on leaving would be recorded.
    QApplication::processEvents();
    EXPECT_TRUE(dialogs.shown.isEmpty());

    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w.ekey2, &out);
    QApplication::processEvents();
    // Leaving with Tab runs the same mismatch path as LeaveSecondField.
    EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|Passwords do not match. Try again."}));
    EXPECT_FALSE(w.GroupBox1->isVisible());
}

TEST_F(WindowTest, TheFilterTakesEveryKeystroke) {
    // "D.TXT" is in upper case so that the mask's case handling can be seen.
    for (const char* name : {"a.txt", "b.doc", "c.jpg", "D.TXT"}) MakeFile(name, "x");
    // The password step is passed, so the browser is showing and filled.
    Form& w = OpenWithPassword();
    EXPECT_EQ(Items(w.FileListBox1), QStringList({"a.txt", "b.doc", "c.jpg", "D.TXT"}));
    const struct {
        const char* mask;
        QStringList listed;
    } cases[] = {
        {"*.txt", {"a.txt", "D.TXT"}},
        {"*.txt;*.doc", {"a.txt", "b.doc", "D.TXT"}},
        {"", {}},
        {"?.jpg", {"c.jpg"}},
        {"*.*", {"a.txt", "b.doc", "c.jpg", "D.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // The status log is emptied for each case, so exactly one refill per keystroke can be
        // counted.
        statuses.clear();
        w.Edit1->setText(QString::fromLatin1(c.mask));
        // The cases show how masks match: "*.txt" matches "D.TXT", ';' joins two masks, an empty
        // mask lists nothing and '?' matches one character.
        EXPECT_EQ(Items(w.FileListBox1), c.listed);
        // Every fill raises the change notification.
        EXPECT_EQ(statuses, QStringList({"use ctrl or shift click to select multiple files or double-click to open"}));
    }
}

TEST_F(WindowTest, ClickingTheHiddenListOffersUnhide) {
    MakeStore();
    WriteAll(store::StoreFolder() + "/a", "y");
    WriteAll(store::StoreFolder() + "/b", "y");
    Form& w = OpenWithPassword();
    // The click lands at the centre of row 0's rectangle, so it hits that item in the viewport.
    const QRect first = w.pickedbox->visualItemRect(w.pickedbox->item(0));
    QTest::mouseClick(w.pickedbox->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(w->StatusText(), "select file(s) and click UNHIDE");
    EXPECT_TRUE(w.BitBtn1->isEnabled());
    // Selecting a hidden file also brings up the Unlock and Unhide panels: every step shows.
    EXPECT_EQ(Shown(w), "1111111");

    // Moving the selection with the keyboard does the same.
    w.BitBtn1->setEnabled(false);
    statuses.clear();
    w.pickedbox->setFocus();
    // Down moves from row 0 to row 1 and raises exactly one status change.
    QTest::keyClick(w.pickedbox, Qt::Key_Down);
    EXPECT_EQ(w.pickedbox->currentRow(), 1);
    EXPECT_EQ(statuses, QStringList({"select file(s) and click UNHIDE"}));
    EXPECT_TRUE(w.BitBtn1->isEnabled());
}

TEST_F(WindowTest, TheHiddenListTakesDragsOnlyFromTheFileList) {
    Form& w = OpenWithPassword();
    // A drag that did not start in the file list (nor carries files from
    // the desktop) is turned away, and its drop changes nothing.
    QMimeData data;
    // Plain text carries no URLs, and no drag in the test started from the file list.
    data.setText("report.txt");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.pickedbox->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    const QString status = w->StatusText();
    // The drop is sent even though the enter was refused, to check that it is ignored on its own.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.pickedbox->viewport(), &drop);
    QApplication::processEvents();
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(w->StatusText(), status);
    EXPECT_FALSE(w.BitBtn1->isEnabled());
    EXPECT_EQ(w.pickedbox->count(), 0);
}

TEST_F(WindowTest, TheFolderListMovesTheFileListButNotTheWorkingDirectory) {
    MakeFile("top.txt", "x");
    std::filesystem::create_directory(work / "inner");
    WriteAll(work / "inner/deep.txt", "y");
    Form& w = OpenWithPassword();
    const QString inner = QString::fromStdString(std::filesystem::canonical(work / "inner").string());
    QListWidgetItem* entry = nullptr;
    for (int i = 0; i < w.dirtree1->count(); ++i)
        if (w.dirtree1->item(i)->text().trimmed() == "inner") entry = w.dirtree1->item(i);
    ASSERT_NE(entry, nullptr);
    // Activation is emitted directly, as a double-click or Enter would raise it.
    Q_EMIT w.dirtree1->itemActivated(entry);
    EXPECT_EQ(Items(w.FileListBox1), QStringList({"deep.txt"}));
    // Only the browser's own folder moves; the process's working folder stays the work folder.
    EXPECT_EQ(QDir::currentPath().toStdString(), std::filesystem::canonical(work.Path()).string());
    EXPECT_EQ(w->FileBrowser().Directory(), inner);
    // The drive box shows the volume holding it; no pseudo file systems.
    EXPECT_GE(w.DriveComboBox1->currentIndex(), 0);
    // Every root the drive box offers is checked, not just the selected one.
    for (const QString& root : w->FileBrowser().Drives().Roots()) {
        EXPECT_FALSE(root.startsWith("/proc")) << root.toStdString();
        EXPECT_FALSE(root.startsWith("/sys")) << root.toStdString();
    }
}

// The store is never shown, even where its path has no dot folder in it.
TEST_F(WindowTest, TheBrowserNeverListsOrEntersTheStore) {
    MakeStore();
    Form& w = OpenWithPassword();
    // GetWindowsDir is the data folder that holds the store.
    const QString data = QString::fromStdString(store::GetWindowsDir());
    w->FileBrowser().SetDirectory(data);
    // The data folder's listing must have no "cb" entry.
    for (int i = 0; i < w.dirtree1->count(); ++i) EXPECT_NE(w.dirtree1->item(i)->text().trimmed(), "cb");
    // Pointing the browser inside the store, or inside its partial folder, lands it in the data
    // folder instead.
    for (const std::string& inside : {store::StoreFolder(), store::PartialFolder()}) {
        w->FileBrowser().SetDirectory(QString::fromStdString(inside));
        EXPECT_EQ(w->FileBrowser().Directory(), data) << inside;
    }
    // The link gives a way into the store through a path without a dot folder.
    std::filesystem::create_directory_symlink(store::StoreFolder(), work / "way-in");
    w->FileBrowser().SetDirectory(QString::fromStdString(work.Path()));
    for (int i = 0; i < w.dirtree1->count(); ++i) EXPECT_NE(w.dirtree1->item(i)->text().trimmed(), "way-in");
}

TEST(HorzScroll, TheExtentIsTheWidestItemPlusTwentyAndStaysPut) {
    QListWidget list;
    list.resize(100, 100);
    list.show();
    // An empty list's widest text is 0.
    EXPECT_EQ(WidestItemText(list), 0);
    const QString wide(80, QLatin1Char('W'));
    list.addItems({"a", wide, "bb"});
    // The widest item is measured with the list's own font, as WidestItemText must measure it.
    const int widest = list.fontMetrics().horizontalAdvance(wide);
    EXPECT_EQ(WidestItemText(list), widest);

    // An extent of 0 means no horizontal scrolling.
    SetHorizontalExtent(list, 0);
    QApplication::processEvents();
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);

    FitListScrollWidth(list);
    QApplication::processEvents();
    EXPECT_EQ(HorizontalExtent(list), widest + 20);
    // The scroll maximum is the extent minus the viewport width: with a widest item of 600 and a
    // viewport of 96, it would be 600 + 20 - 96 = 524.
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), widest + 20 - list.viewport()->width());
    // Adding a wider item does not widen it; only the next fit does.
    list.addItem(QString(160, QLatin1Char('W')));
    QApplication::processEvents();
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), widest + 20 - list.viewport()->width());
}

TEST(ShellOpen, ResolvesAgainstTheFolderAndPassesLongTextsWhole) {
    std::vector<QUrl> opened;
    // The shell call is replaced by a recorder that reports success, so nothing is really opened.
    ShellOpener() = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    const QString longName = QString(300, QLatin1Char('n')) + ".txt";
    const QString deepFolder = "/tmp/" + QString(120, QLatin1Char('d'));
    // A 300-character relative name is opened in a folder whose name is 120 characters long.
    EXPECT_GT(ShellOpen(longName, QString(), deepFolder, 1), 32);
    // An absolute name ignores the folder it is given.
    EXPECT_GT(ShellOpen("/abs/x.html", QString(), "/ignored", 1), 32);
    // The real opener is restored before the ASSERT below, so a failed assertion cannot leave the
    // stub in place.
    RestoreShellOpener();
    ASSERT_EQ(opened.size(), 2u);
    // A relative name is joined to the folder with '/' and passed on whole.
    EXPECT_EQ(opened[0].toLocalFile(), deepFolder + "/" + longName);
    EXPECT_EQ(opened[1].toLocalFile(), "/abs/x.html");
}

}  // namespace
}  // namespace cloakbox::testing
