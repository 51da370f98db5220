// SPDX-License-Identifier: GPL-3.0-or-later
// What keeps a user from losing a file by accident: Delete Original(s) asks
// and acts only on what can be seen, hide and unhide check the password
// fields at that moment, the password comparison runs only when the user
// leaves the field, and the keyboard reaches every command once.
#include "tests/app/WindowFixture.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFocusEvent>
#include <QPushButton>
#include <QTest>

#include <map>

namespace cloakbox::testing {
namespace {

class Guards : public WindowTest {
protected:
    // Hides `name` (copy, no wipe) so that the store has it; the original
    // stays in the working folder.
    void HideKeepingOriginal(const QString& name) {
        form.wipebox->setChecked(false);
        SelectFiles({name});
        Drop();
        ASSERT_TRUE(Exists(StorePathOf(name.toStdString())));
        form.wipebox->setChecked(true);
    }
};

TEST_F(Guards, DeleteOriginalsNamesTheFilesMarksTheUnhiddenAndAsks) {
    MakeFile("kept.txt", "hidden already");
    MakeFile("only.txt", "the one copy");
    Form& w = OpenWithPassword();
    HideKeepingOriginal("kept.txt");
    SelectFiles({"kept.txt", "only.txt"});

    dialogs.answers = {false};
    w.BitBtn3->click();
    ASSERT_EQ(dialogs.shown.size(), 1);
    const QString question = dialogs.shown[0];
    EXPECT_TRUE(question.startsWith("Cloakbox|Delete these files from ")) << question.toStdString();
    EXPECT_TRUE(question.contains("\nkept.txt\n") || question.endsWith("\nkept.txt")) << question.toStdString();
    EXPECT_TRUE(question.contains("only.txt  (not hidden")) << question.toStdString();
    EXPECT_FALSE(question.contains("kept.txt  (not hidden")) << question.toStdString();
    EXPECT_TRUE(Exists(work / "kept.txt"));
    EXPECT_TRUE(Exists(work / "only.txt"));

    dialogs.shown.clear();
    dialogs.answers = {true};
    w.BitBtn3->click();
    EXPECT_EQ(dialogs.shown.size(), 1);
    EXPECT_FALSE(Exists(work / "kept.txt"));
    EXPECT_FALSE(Exists(work / "only.txt"));
}

// After a password mismatch the browser is out of sight but its selection
// is still there: no click, Alt+D or Enter deletes it.
TEST_F(Guards, DeleteOriginalsRefusesASelectionOutOfSight) {
    MakeFile("report.txt", "x");
    Form& w = OpenWithPassword();
    SelectFiles({"report.txt"});
    w.ekey->setText("one");
    w.ekey2->setText("two");
    LeaveSecondField();
    ASSERT_FALSE(w.GroupBox1->isVisible());
    ASSERT_TRUE(w.FileListBox1->item(0)->isSelected());
    dialogs.shown.clear();
    dialogs.answers = {true, true};

    EXPECT_FALSE(w.BitBtn3->isEnabled());
    w.BitBtn3->click();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    QTest::keyClick(w.window, Qt::Key_D, Qt::AltModifier);
    w.ekey2->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w.ekey2, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(Exists(work / "report.txt"));
    EXPECT_TRUE(dialogs.shown.filter("Delete these files").isEmpty()) << dialogs.shown.join("\n").toStdString();

    // Back in sight, it can be deleted again.
    w.ekey->setText("one");
    w.ekey2->setText("one");
    EnterSecondField();
    EXPECT_TRUE(w.BitBtn3->isEnabled());
}

// Hide with Lock and unhide with Unlock use the password in both fields at
// that moment: fields that differ, or are empty, stop the command before
// anything is touched.
TEST_F(Guards, HideChecksBothFieldsAtTheMomentItRuns) {
    const struct {
        const char* first;
        const char* second;
        bool lock;
        const char* refusal;  // nullptr: hidden
    } cases[] = {
        {"secreX", "secret", true, "Passwords do not match. Try again."},
        {"", "", true, "Type the password in each field first."},
        {"secret", "", true, "Type the password in each field first."},
        {"", "", false, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "file" + std::to_string(++n) + ".txt";
        SCOPED_TRACE(name);
        const std::string content = "content of " + name;
        MakeFile(name, content);
        Form& w = OpenWithPassword("secret");
        w.encryptbox->setChecked(c.lock);
        // The fields matched once; now they are edited without leaving them.
        w.ekey->setText(QString::fromLatin1(c.first));
        w.ekey2->setText(QString::fromLatin1(c.second));
        SelectFiles({QString::fromStdString(name)});
        dialogs.shown.clear();
        statuses.clear();
        Drop();
        if (c.refusal) {
            EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|" + QString::fromLatin1(c.refusal)}));
            EXPECT_FALSE(Exists(StorePathOf(name)));
            EXPECT_EQ(ReadAll(work / name), content);
            EXPECT_EQ(w.pickedbox->count(), 0);
            EXPECT_TRUE(statuses.isEmpty());
        } else {
            EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
            EXPECT_EQ(ReadAll(StorePathOf(name)), content) << "a plain copy needs no password";
        }
    }
}

TEST_F(Guards, UnhideWithUnlockChecksBothFields) {
    MakeFile("a.txt", "a");
    Form& w = OpenWithPassword("secret");
    HideKeepingOriginal("a.txt");
    TempDir targets;
    Select(w.pickedbox, {"a.txt"});
    w.ekey2->setText("secreX");
    dialogs.shown.clear();
    dialogs.saveAnswers = {QString::fromStdString(targets / "a.txt")};
    w.Unhide1->trigger();
    WaitIdle();
    EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|Passwords do not match. Try again."}));
    EXPECT_TRUE(dialogs.saves.empty()) << "nothing was asked";
    EXPECT_TRUE(Exists(StorePathOf("a.txt")));

    // Without Unlock the file comes back locked, as it is stored, whatever
    // the fields hold (and stays hidden too, since it could not be checked).
    w.decryptbox->setChecked(false);
    dialogs.shown.clear();
    w.Unhide1->trigger();
    WaitIdle();
    ASSERT_EQ(dialogs.shown.size(), 1) << dialogs.shown.join("\n").toStdString();
    EXPECT_TRUE(dialogs.shown[0].contains("in its locked form, as asked")) << dialogs.shown[0].toStdString();
    EXPECT_EQ(ReadAll(targets / "a.txt").substr(0, 9), "HSCRYPT32");
}

// Alt alone gives the menu bar the focus; that, another window or a menu is
// no leaving of the field. Tab, a click elsewhere and Enter are.
TEST_F(Guards, OnlyTheUserLeavingTheSecondFieldComparesThePasswords) {
    Form& w = Open();
    w.ekey->setText("a");
    w.ekey2->setText("b");
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(w.ekey2, &in);
    for (const Qt::FocusReason reason : {Qt::MenuBarFocusReason, Qt::ActiveWindowFocusReason, Qt::PopupFocusReason,
                                         Qt::OtherFocusReason}) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(w.ekey2, &out);
        QApplication::processEvents();
        EXPECT_TRUE(dialogs.shown.isEmpty()) << "reason " << int(reason);
    }
    EXPECT_EQ(w.ekey2->text(), "b");

    // The real Alt key, pressed and let go in the field.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    w.ekey2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.ekey2, Qt::Key_Alt);
    QApplication::processEvents();
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(w.ekey->text(), "a");

    for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::BacktabFocusReason, Qt::MouseFocusReason}) {
        w.ekey->setText("a");
        w.ekey2->setText("b");
        dialogs.shown.clear();
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(w.ekey2, &out);
        QApplication::processEvents();
        EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|Passwords do not match. Try again."})) << "reason " << int(reason);
    }

    // Enter in the second field compares.
    w.ekey->setText("same");
    w.ekey2->setText("same");
    w.ekey2->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w.ekey2, Qt::Key_Return);
    EXPECT_EQ(w->StatusText(), "Passwords match. Go to step 2.");
}

// Every control's mnemonic is its own, so Alt+letter reaches exactly one.
TEST_F(Guards, EachMnemonicLeadsToOneControl) {
    Form& w = OpenWithPassword();
    std::map<QChar, QStringList> owners;
    const auto note = [&owners](const QString& text, const QString& owner) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        if (at >= 0 && at + 1 < text.size()) owners[text.at(at + 1).toLower()] << owner;
    };
    for (const QAbstractButton* button : w->findChildren<QAbstractButton*>())
        if (!button->text().isEmpty()) note(button->text(), button->objectName());
    for (const QAction* menu : w.MainMenu1->actions()) note(menu->text(), menu->text());
    for (const auto& [letter, names] : owners) EXPECT_EQ(names.size(), 1) << QString(letter).toStdString() << ": " << names.join(", ").toStdString();

    // Alt+U unhides; Alt+N is the Unlock box.
    MakeStore();
    WriteAll(store::StoreFolder() + "/a", "y");
    w.RefreshFolders1->trigger();
    Select(w.pickedbox, {"a"});
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    QTest::keyClick(w.window, Qt::Key_N, Qt::AltModifier);
    // A mnemonic clicks a moment later, as a pressed button shows.
    EXPECT_TRUE(WaitFor([&] { return !w.decryptbox->isChecked(); }));
    QTest::keyClick(w.window, Qt::Key_U, Qt::AltModifier);
    // The button's own click comes a moment later.
    ASSERT_TRUE(WaitFor([&] { return !dialogs.saves.empty(); }));
    WaitIdle();
    EXPECT_EQ(dialogs.saves[0].fileName, "a");
}

// After an unhide the keyboard is on the hidden list: a Space meant for the
// list must not clear Unlock.
TEST_F(Guards, AfterAnUnhideTheFocusIsOnTheHiddenList) {
    MakeFile("a.txt", "a");
    MakeFile("b.txt", "b");
    Form& w = OpenWithPassword();
    HideKeepingOriginal("a.txt");
    HideKeepingOriginal("b.txt");
    TempDir targets;
    for (const bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "restored" : "cancelled in the save dialog");
        w.decryptbox->setFocus(Qt::ShortcutFocusReason);
        dialogs.saveAnswers = {chosen ? std::optional<QString>(QString::fromStdString(targets / "a.txt")) : std::nullopt};
        Select(w.pickedbox, {chosen ? "a.txt" : "b.txt"});
        w.Unhide1->trigger();
        WaitIdle();
        EXPECT_EQ(w->focusWidget(), w.pickedbox);
        EXPECT_TRUE(w.decryptbox->isChecked());
    }
}

}  // namespace
}  // namespace cloakbox::testing
