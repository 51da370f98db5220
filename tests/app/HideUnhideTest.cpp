// SPDX-License-Identifier: GPL-3.0-or-later
// Hiding by a drop on the hidden list, and unhiding through the save dialog.
#include "app/horzscroll.hpp"
#include "engine/HSCrypt.hpp"
#include "engine/StrongLock.hpp"
#include "platform/Attributes.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "tests/app/WindowFixture.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>

#include <fcntl.h>
#include <sys/stat.h>

namespace cloakbox::testing {
namespace {

const std::string kContent = RandomBytes(5000, 7);
const QString kFileListStatus = "use ctrl or shift click to select multiple files or double-click to open";

std::time_t ModTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

// 36.6 s in two-second steps.
std::time_t PickerTime() { return testing::LocalTime(2002, 10, 18, 20, 26, 36); }

struct Options {
    bool lock, changeDate, wipe;
};

class HideOptions : public WindowTest, public ::testing::WithParamInterface<Options> {};

TEST_P(HideOptions, OneDroppedFileEndsInTheStoreAsTheOptionsSay) {
    const Options o = GetParam();
    const std::string original = MakeFile("report.txt", kContent);
    // An even second: the copy takes the time in two-second steps.
    const std::time_t originalTime = (ModTime(original) - 3600) & ~std::time_t(1);
    {
        const struct timespec times[2] = {{originalTime, 0}, {originalTime, 0}};
        ::utimensat(AT_FDCWD, original.c_str(), times, 0);
    }
    Form& w = OpenWithPassword();
    w.encryptbox->setChecked(o.lock);
    w.chdatebox->setChecked(o.changeDate);
    w.wipebox->setChecked(o.wipe);
    SelectFiles({"report.txt"});
    statuses.clear();
    Drop();

    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"report.txt"}));
    const std::string stored = StorePathOf("report.txt");
    ASSERT_TRUE(Exists(stored));
    const std::string bytes = ReadAll(stored);
    if (o.lock) {
        EXPECT_EQ(bytes.substr(0, 9), "HSCRYPT32");
        EXPECT_EQ(bytes.size(), kContent.size() + 9);
    } else {
        EXPECT_EQ(bytes, kContent);
    }
    const bool hidden = *platform::GetAttributes(stored) & platform::faHidden;
    if (platform::UserXattrsSupported(store::StoreFolder())) {
        EXPECT_EQ(hidden, o.changeDate);
    }
    if (o.changeDate)
        EXPECT_EQ(ModTime(stored), PickerTime());
    else if (!o.lock)
        EXPECT_EQ(ModTime(stored), originalTime);  // the copy takes the file's time
    else
        EXPECT_GT(ModTime(stored), PickerTime());

    // The user's file is still listed and selected; wiped or untouched.
    EXPECT_EQ(Items(w.FileListBox1), QStringList({"report.txt"}));
    EXPECT_TRUE(w.FileListBox1->item(0)->isSelected());
    const std::string after = ReadAll(original);
    if (o.wipe) {
        EXPECT_NE(after.substr(0, 64), kContent.substr(0, 64));
    } else {
        EXPECT_EQ(after, kContent);
    }

    QStringList expected = {"adding selected files"};
    if (o.wipe) expected << "added and wiped original file";
    expected << "hidden";
    EXPECT_EQ(statuses, expected);
    EXPECT_TRUE(w.BitBtn1->isEnabled());
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_TRUE(w.GroupBox4->isVisible());
    EXPECT_FALSE(w.Panel1->isVisible());
    EXPECT_EQ(HorizontalExtent(*w.pickedbox), WidestItemText(*w.pickedbox) + 20);
}

INSTANTIATE_TEST_SUITE_P(Table, HideOptions,
                         ::testing::Values(Options{true, true, true}, Options{true, false, true},
                                           Options{false, true, true}, Options{false, false, true},
                                           Options{true, true, false}, Options{false, false, false}),
                         [](const ::testing::TestParamInfo<Options>& info) {
                             const Options& o = info.param;
                             return std::string(o.lock ? "Lock" : "Copy") + (o.changeDate ? "Dated" : "Undated") +
                                    (o.wipe ? "Wiped" : "Kept");
                         });

TEST_F(WindowTest, ADropGoesBottomToTopAndRefusesANameAlreadyHidden) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) MakeFile(name, std::string("plain ") + name);
    Form& w = OpenWithPassword();
    w.wipebox->setChecked(false);
    SelectFiles({"b.txt"});
    Drop();
    ASSERT_EQ(Items(w.pickedbox), QStringList({"b.txt"}));

    // b.txt changed meanwhile; hiding it again would lose the first one.
    MakeFile("b.txt", "second b");
    std::vector<std::string> order;
    QObject::connect(w.pickedbox->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
        order.push_back(w.pickedbox->item(first)->text().toStdString());
    });
    SelectFiles({"a.txt", "b.txt", "c.txt"});
    Drop();
    EXPECT_EQ(order, (std::vector<std::string>{"c.txt", "a.txt"}));
    EXPECT_EQ(Items(w.pickedbox), QStringList({"a.txt", "b.txt", "c.txt"}));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].startsWith("Cloakbox|b.txt is already hidden")) << dialogs.shown[0].toStdString();
    EXPECT_EQ(ReadAll(work / "b.txt"), "second b");
    // Not "hidden": the status line says which file was not.
    EXPECT_EQ(w->StatusText(), "hidden 2 of 3; b.txt not hidden (already hidden)");

    // A store file that another copy of the program made joins the list
    // (Refresh Folders re-reads the store), and a file of that name is
    // refused by the store, naming the file.
    WriteAll(StorePathOf("d.txt"), "someone else's");
    MakeFile("d.txt", "mine");
    SelectFiles({"d.txt"});
    EXPECT_EQ(Items(w.pickedbox), QStringList({"a.txt", "b.txt", "c.txt", "d.txt"}));
    dialogs.shown.clear();
    Drop();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].contains("d.txt is already hidden")) << dialogs.shown[0].toStdString();
    EXPECT_EQ(ReadAll(work / "d.txt"), "mine");
    EXPECT_EQ(ReadAll(StorePathOf("d.txt")), "someone else's");
}

// The picker offers only dates the store can stamp, so its first and last
// days are stamped as they are and nothing earlier or later is chosen.
TEST_F(WindowTest, ThePickerKeepsToTheDatesTheStoreCanStamp) {
    Form& w = OpenWithPassword();
    w.wipebox->setChecked(false);
    const struct {
        QDate asked, kept;
        const char* name;
    } cases[] = {
        {{1975, 6, 1}, {1980, 1, 1}, "early.txt"},
        {{2100, 1, 1}, {2099, 12, 31}, "late.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFile(c.name, "x");
        w->SetPickerValue(QDateTime(c.asked, QTime(12, 0)));
        EXPECT_EQ(w->PickerValue().date(), c.kept);
        SelectFiles({c.name});
        Drop();
        EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
        EXPECT_EQ(ModTime(StorePathOf(c.name)),
                  testing::LocalTime(c.kept.year(), c.kept.month(), c.kept.day(), 12, 0, 0));
    }
}

TEST_F(WindowTest, AFileThatCannotBeStoredIsNeitherListedNorWiped) {
    MakeFile("gone.txt", "x");
    MakeFile("kept.txt", kContent);
    Form& w = OpenWithPassword();
    SelectFiles({"gone.txt", "kept.txt"});
    std::filesystem::remove(work / "gone.txt");
    ::chmod((work / "kept.txt").c_str(), 0);
    Drop();
    ::chmod((work / "kept.txt").c_str(), 0600);
    if (::geteuid() != 0) {
        EXPECT_EQ(dialogs.shown.size(), 2) << dialogs.shown.join("\n").toStdString();
        EXPECT_EQ(ReadAll(work / "kept.txt"), kContent);
    }
    EXPECT_TRUE(dialogs.shown.filter("gone.txt").size() == 1) << dialogs.shown.join("\n").toStdString();
    EXPECT_FALSE(Items(w.pickedbox).contains("gone.txt"));
    EXPECT_FALSE(Exists(StorePathOf("gone.txt")));
}

TEST_F(WindowTest, AFailedWipeIsReportedAndTheDropGoesOn) {
    MakeFile("a.txt", "first");
    MakeFile("b.txt", "second");
    Form& w = OpenWithPassword();
    SelectFiles({"a.txt", "b.txt"});
    // b.txt's store file goes through and its first wiping pass fails;
    // then nothing more can be written, so a.txt cannot be stored.
    platform::faults::FailWritesAfter(100);
    Drop();
    platform::faults::Reset();
    ASSERT_EQ(dialogs.shown.size(), 2) << dialogs.shown.join("\n").toStdString();
    EXPECT_TRUE(dialogs.shown[0].contains("b.txt was hidden, but overwriting it failed after 0 of 9 passes"))
        << dialogs.shown[0].toStdString();
    EXPECT_TRUE(dialogs.shown[1].contains("a.txt could not be hidden")) << dialogs.shown[1].toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"b.txt"}));
    EXPECT_FALSE(Exists(StorePathOf("a.txt")));
    EXPECT_EQ(ReadAll(work / "a.txt"), "first");
    const QString status = w->StatusText();
    EXPECT_TRUE(status.startsWith("hidden 1 of 2; b.txt hidden; original overwritten 0 of 9 passes (failed: "))
        << status.toStdString();
    EXPECT_TRUE(status.contains("; a.txt not hidden (")) << status.toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

class Unhide : public WindowTest {
protected:
    // Hides the named files (no wipe) and empties the browser of them.
    void Hide(const QStringList& names) {
        form.wipebox->setChecked(false);
        for (const QString& name : names) MakeFile(name.toStdString(), "content of " + name.toStdString());
        SelectFiles(names);
        Drop();
        for (const QString& name : names) std::filesystem::remove(work / name.toStdString());
        ASSERT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
    }
    QString Home() const { return QString::fromStdString(platform::HomeFolder()); }
    TempDir targets;
};

TEST_F(Unhide, AsksForEachEntryFromTheLastAndStartsWhereTheLastFileWent) {
    Form& w = OpenWithPassword();
    Hide({"a.txt", "b.txt"});
    std::filesystem::create_directory(targets / "one");
    const QString first = QString::fromStdString(targets / "one/b-back.txt");
    const QString second = QString::fromStdString(targets / "a.txt");
    dialogs.saveAnswers = {first, second};
    Select(w.pickedbox, {"a.txt", "b.txt"});
    statuses.clear();
    w.Unhide1->trigger();
    WaitIdle();

    ASSERT_EQ(dialogs.saves.size(), 2u);
    EXPECT_EQ(dialogs.saves[0].fileName, "b.txt");
    EXPECT_EQ(dialogs.saves[0].folder, Home());
    EXPECT_EQ(dialogs.saves[1].fileName, "a.txt");
    EXPECT_EQ(dialogs.saves[1].folder, QString::fromStdString(targets / "one"));
    EXPECT_EQ(ReadAll(targets / "one/b-back.txt"), "content of b.txt");
    EXPECT_EQ(ReadAll(targets / "a.txt"), "content of a.txt");
    EXPECT_FALSE(Exists(StorePathOf("a.txt")));
    EXPECT_FALSE(Exists(StorePathOf("b.txt")));
    EXPECT_EQ(w.pickedbox->count(), 0);
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();

    // Each restore disables Unhide and re-reads the browser; the status
    // line keeps saying what was unhidden.
    EXPECT_TRUE(statuses.contains("b.txt unhidden"));
    EXPECT_TRUE(statuses.contains("a.txt unhidden"));
    EXPECT_EQ(w->StatusText(), "a.txt unhidden");
    // The keyboard is back on the hidden list, not on the Unlock box.
    EXPECT_EQ(w->focusWidget(), w.pickedbox);
    EXPECT_FALSE(w.BitBtn1->isEnabled());
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_EQ(QDir::currentPath().toStdString(), std::filesystem::canonical(work.Path()).string());
}

TEST_F(Unhide, CancelSkipsAnEntryAndAWrongPasswordKeepsIt) {
    Form& w = OpenWithPassword("right");
    Hide({"x.txt", "y.txt"});
    w.ekey->setText("wrong");
    w.ekey2->setText("wrong");
    dialogs.saveAnswers = {std::nullopt, QString::fromStdString(targets / "x.txt")};
    dialogs.skipAnswers = {true};
    Select(w.pickedbox, {"x.txt", "y.txt"});
    statuses.clear();
    DoubleClickHidden();
    WaitIdle();
    // Cancel in the first of two dialogs: this one, or both?
    ASSERT_FALSE(dialogs.shown.isEmpty());
    EXPECT_EQ(dialogs.shown.takeFirst(), "Cloakbox|Skip y.txt, or stop unhiding the 2 files left?");
    EXPECT_TRUE(statuses.contains("y.txt skipped")) << statuses.join("\n").toStdString();
    EXPECT_EQ(w->StatusText(), "unhidden 0 of 2; y.txt skipped; x.txt not restored (wrong password, or damaged)");
    // What stays selected can be unhidden again at once.
    EXPECT_TRUE(w.BitBtn1->isEnabled());

    ASSERT_EQ(dialogs.saves.size(), 2u);
    EXPECT_EQ(dialogs.saves[0].fileName, "y.txt");
    EXPECT_EQ(dialogs.saves[1].fileName, "x.txt");
    EXPECT_EQ(dialogs.saves[1].folder, Home());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].contains("x.txt: the password does not match")) << dialogs.shown[0].toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"x.txt", "y.txt"}));
    EXPECT_TRUE(Exists(StorePathOf("x.txt")));
    EXPECT_TRUE(Exists(StorePathOf("y.txt")));
    EXPECT_FALSE(Exists(targets / "x.txt"));

    // With the right password it comes back, byte for byte.
    w.ekey->setText("right");
    w.ekey2->setText("right");
    dialogs.saveAnswers = {QString::fromStdString(targets / "x.txt")};
    Select(w.pickedbox, {"x.txt"});
    w.Unhide1->trigger();
    WaitIdle();
    EXPECT_EQ(ReadAll(targets / "x.txt"), "content of x.txt");
    EXPECT_EQ(Items(w.pickedbox), QStringList({"y.txt"}));
}

TEST_F(Unhide, UnlockOffGivesBackTheLockedFileItself) {
    Form& w = OpenWithPassword();
    Hide({"l.txt"});
    w.decryptbox->setChecked(false);
    dialogs.saveAnswers = {QString::fromStdString(targets / "l.locked")};
    Select(w.pickedbox, {"l.txt"});
    w.Unhide1->trigger();
    WaitIdle();
    EXPECT_EQ(ReadAll(targets / "l.locked").substr(0, 9), "HSCRYPT32");
    // Not "unhidden": it is restored and hidden still.
    EXPECT_EQ(w->StatusText(), "l.txt restored, still hidden (restored in its locked form, which cannot be checked)");
    // Only the unlocked bytes can be checked: the file stays hidden too.
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].contains("in its locked form, as asked")) << dialogs.shown[0].toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"l.txt"}));
    EXPECT_TRUE(Exists(StorePathOf("l.txt")));
}

// A store entry whose name is not valid UTF-8 shows with a replacement
// character, and Unhide still finds and restores it.
TEST_F(Unhide, ANameThatIsNotUtf8IsRestoredFromTheWindow) {
    MakeStore();
    const std::string name = "bad\xFFname";
    WriteAll(StorePathOf(name), "bytes under a Latin-1 name");
    Form& w = OpenWithPassword();
    ASSERT_EQ(w.pickedbox->count(), 1);
    EXPECT_EQ(w.pickedbox->item(0)->text(), QStringLiteral("bad\uFFFDname"));
    EXPECT_EQ(HiddenList::NameOf(*w.pickedbox->item(0)), name);
    dialogs.saveAnswers = {QString::fromStdString(targets / "restored")};
    dialogs.answers = {true};   // made by hand, so there is no checksum: remove it anyway
    w.pickedbox->item(0)->setSelected(true);
    w.Unhide1->trigger();
    WaitIdle();
    ASSERT_EQ(dialogs.shown.size(), 2) << dialogs.shown.join("\n").toStdString();
    EXPECT_EQ(dialogs.shown[0], "Cloakbox|bad\uFFFDname could not be checked: remove it from the store anyway?");
    EXPECT_TRUE(dialogs.shown[1].contains("removed from the store as asked")) << dialogs.shown[1].toStdString();
    EXPECT_EQ(ReadAll(targets / "restored"), "bytes under a Latin-1 name");
    EXPECT_FALSE(Exists(StorePathOf(name)));
    EXPECT_EQ(w.pickedbox->count(), 0);
}

// File > Strong Lock: new hides get the strong lock, the Lock box's hint
// and the progress say which lock is in force, a password that shares its
// first four characters is refused, and the choice is there next time.
TEST_F(Unhide, StrongLockFromTheMenuLocksNewHidesAndIsRemembered) {
    Form& w = OpenWithPassword("secret1");
    EXPECT_TRUE(w.encryptbox->toolTip().contains("classic lock")) << w.encryptbox->toolTip().toStdString();
    w.StrongLock1->trigger();
    EXPECT_TRUE(w.encryptbox->toolTip().contains("strong lock")) << w.encryptbox->toolTip().toStdString();
    EXPECT_EQ(w->StatusText(), "new hides use the strong lock");
    QStringList progress;
    QObject::connect(w.window, &Tmainform::ProgressChanged, [&](const QString& text) { progress << text; });
    Hide({"s.txt"});
    EXPECT_TRUE(TStrongLock::IsStrongMagic(ReadAll(StorePathOf("s.txt")).data(), kStrongMagicSize));
    EXPECT_FALSE(progress.filter("strong lock").isEmpty()) << progress.join("\n").toStdString();

    for (const QString& password : {QStringLiteral("secrZZZZZZ"), QStringLiteral("secret1")}) {
        w.ekey->setText(password);
        w.ekey2->setText(password);
        dialogs.shown.clear();
        dialogs.saveAnswers = {QString::fromStdString(targets / "s.txt")};
        Select(w.pickedbox, {"s.txt"});
        w.Unhide1->trigger();
        WaitIdle();
    }
    EXPECT_EQ(ReadAll(targets / "s.txt"), "content of s.txt");
    EXPECT_FALSE(Exists(StorePathOf("s.txt")));

    window.reset();
    Form& again = OpenWithPassword();
    EXPECT_TRUE(again.StrongLock1->isChecked());
}

}  // namespace
}  // namespace cloakbox::testing
