// SPDX-License-Identifier: GPL-3.0-or-later
// A whole folder hidden as one entry from the window, and its tree given
// back into a folder the user chooses.
#include "engine/StrongLock.hpp"
#include "tests/app/WindowFixture.hpp"

#include <QAccessible>
#include <QStyle>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

namespace cloakbox::testing {
namespace {

namespace fs = std::filesystem;

// The tree every test hides: nested folders, an empty one, a symbolic and
// a hard link, an empty file, a name with a leading dash and a newline,
// files of their own modes and times (whole seconds).
struct Node {
    const char* path;
    char kind;            // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link to `content`
    std::string content;  // a file's bytes, a link's target
    mode_t mode;
    std::time_t modified;
};
const std::vector<Node> kTree = {
    {"a.txt", 'f', "first file", 0640, 1'000'000'000},
    {"sub", 'd', "", 0750, 0},
    {"sub/b.bin", 'f', RandomBytes(70'000, 3), 0600, 1'100'000'000},
    {"sub/deep", 'd', "", 0700, 0},
    {"sub/deep/c.txt", 'f', "", 0644, 1'200'000'000},
    {"empty", 'd', "", 0755, 0},
    {"link", 'l', "a.txt", 0, 0},
    {"sub/-odd\nname", 'f', "odd", 0644, 1'300'000'000},
    {"sub/hard", 'h', "a.txt", 0, 0},
};

void MakeTree(const std::string& root) {
    ASSERT_TRUE(fs::create_directory(root)) << root;
    for (const Node& n : kTree) {
        const std::string path = root + "/" + n.path;
        if (n.kind == 'd') {
            ASSERT_EQ(::mkdir(path.c_str(), n.mode), 0) << path;
        } else if (n.kind == 'l') {
            ASSERT_EQ(::symlink(n.content.c_str(), path.c_str()), 0) << path;
        } else if (n.kind == 'h') {
            ASSERT_EQ(::link((root + "/" + n.content).c_str(), path.c_str()), 0) << path;
        }
        if (n.kind != 'f') continue;
        WriteAll(path, n.content);
        ASSERT_EQ(::chmod(path.c_str(), n.mode), 0);
        const struct timespec times[2] = {{n.modified, 0}, {n.modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

// The tree at `root` is exactly kTree: every name, kind, byte, link,
// permission and file time, and nothing else.
void ExpectTree(const std::string& root) {
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(root))) << root;
    std::map<std::string, const Node*> wanted;
    for (const Node& n : kTree) wanted[n.path] = &n;
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        SCOPED_TRACE(rel);
        seen.insert(rel);
        const auto it = wanted.find(rel);
        if (it == wanted.end()) {
            ADD_FAILURE() << "not in the tree that was hidden";
            continue;
        }
        const Node& n = *it->second;
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        if (n.kind == 'l') {
            ASSERT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fs::read_symlink(e.path()).string(), n.content);
            continue;
        }
        if (n.kind == 'h') {
            struct stat other {};
            ASSERT_EQ(::lstat((root + "/" + n.content).c_str(), &other), 0);
            EXPECT_EQ(st.st_ino, other.st_ino) << "not one file with two names";
            continue;
        }
        EXPECT_EQ(st.st_mode & 07777, n.mode);
        if (n.kind == 'd') {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            continue;
        }
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ReadAll(e.path()), n.content);
        EXPECT_EQ(st.st_mtim.tv_sec, n.modified);
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    }
    EXPECT_EQ(seen.size(), kTree.size()) << "a name of the hidden tree is missing";
}

bool SameIcon(const QIcon& a, const QIcon& b) {
    return !a.isNull() && a.pixmap(16).toImage() == b.pixmap(16).toImage();
}

// Names of what the folder holds, for "nothing was left behind".
QStringList Names(const std::string& folder) {
    QStringList names;
    for (const auto& e : fs::directory_iterator(folder)) names << QString::fromStdString(e.path().filename());
    names.sort();
    return names;
}

class Folders : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        old_umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask_);
        WindowTest::TearDown();
    }

    // Drops local paths on the hidden list, as a file manager does, and
    // waits for the hide to end.
    void DropPaths(const std::vector<std::string>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
        data.setUrls(urls);
        // A drop goes where the drag entered.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.pickedbox->viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QSignalSpy idle(window.get(), &Tmainform::Idle);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.pickedbox->viewport(), &drop);
        ASSERT_TRUE(drop.isAccepted());
        // The hide starts once the drag's own loop is over, and may end
        // within one turn of the loop.
        ASSERT_TRUE(idle.count() > 0 || idle.wait(60000)) << "the hide did not end";
    }
    // Hides the tree as `name` in the working folder, wipe off, and
    // removes the originals.
    void HideTree(const std::string& name = "album") {
        form.wipebox->setChecked(false);
        MakeTree(work / name);
        DropPaths({work / name});
        ASSERT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
        fs::remove_all(work / name);
        dialogs.shown.clear();
        statuses.clear();
    }
    QListWidgetItem* Entry(const QString& text) const {
        const auto found = form.pickedbox->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
    void Unhide(const QStringList& names, QAction* how) {
        Select(form.pickedbox, names);
        how->trigger();
        WaitIdle();
    }

    mode_t old_umask_ = 022;
    TempDir targets;
};

// Dropped from the file manager with Lock and Wipe: one entry that shows
// as a folder (now and when the window opens again), its files overwritten;
// Unhide asks for a folder and builds the very tree in it.
TEST_F(Folders, ADroppedFolderIsOneEntryAndComesBackWhole) {
    MakeTree(work / "album");
    Form& w = OpenWithPassword();
    ASSERT_TRUE(w.wipebox->isChecked());
    QStringList progress;
    QObject::connect(w.window, &Tmainform::ProgressChanged, [&](const QString& text) { progress << text; });
    DropPaths({work / "album"});

    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
    ASSERT_EQ(Items(w.pickedbox), QStringList({"album"}));
    const QIcon folderIcon = w.pickedbox->style()->standardIcon(QStyle::SP_DirIcon);
    EXPECT_TRUE(SameIcon(Entry("album")->icon(), folderIcon));
    EXPECT_EQ(Entry("album")->data(Qt::AccessibleDescriptionRole).toString(), HiddenList::FolderDescription());
    {
        auto opened = store::Store::Open(false);
        ASSERT_TRUE(opened.store);
        EXPECT_EQ(opened.store->ListHiddenNames(), std::vector<std::string>{"album"});
        EXPECT_TRUE(opened.store->IsFolderEntry("album"));
    }
    EXPECT_TRUE(statuses.contains("album hidden (a folder of 5 files); every file overwritten"))
        << statuses.join("\n").toStdString();
    EXPECT_EQ(w->StatusText(), "hidden");
    // The progress names the file under way inside the folder.
    EXPECT_FALSE(progress.filter("album/").isEmpty()) << progress.join("\n").toStdString();
    // Overwritten in place; the folders stay, as a wiped file does.
    EXPECT_NE(ReadAll(work / "album/a.txt"), "first file");
    EXPECT_NE(ReadAll(work / "album/sub/b.bin"), kTree[2].content);
    EXPECT_TRUE(fs::is_directory(work / "album/sub/deep"));

    // A window opened afresh reads the entry as a folder.
    window.reset();
    Form& again = OpenWithPassword();
    ASSERT_NE(Entry("album"), nullptr);
    EXPECT_TRUE(SameIcon(Entry("album")->icon(), folderIcon));
    EXPECT_TRUE(HiddenList::IsFolder(*Entry("album")));

    progress.clear();
    QObject::connect(again.window, &Tmainform::ProgressChanged, [&](const QString& text) { progress << text; });
    dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
    Unhide({"album"}, again.Unhide1);
    EXPECT_FALSE(progress.filter("restoring album/").isEmpty()) << progress.join("\n").toStdString();
    EXPECT_EQ(dialogs.shown, QStringList({"folder|Restore the folder album into"}));
    EXPECT_TRUE(dialogs.saves.empty());
    ExpectTree(targets / "album");
    EXPECT_EQ(Names(targets.Path()), QStringList({"album"})) << "the tree is built beside its place and renamed";
    EXPECT_EQ(again.pickedbox->count(), 0);
    EXPECT_EQ(again->StatusText(), "album unhidden");
    auto opened = store::Store::Open(false);
    EXPECT_TRUE(opened.store->ListHiddenNames().empty());
}

// The other stored forms carry the tree as the classic lock does.
TEST_F(Folders, PlainAndStrongLockedFoldersComeBackWhole) {
    Form& w = OpenWithPassword("a long strong password");
    const struct {
        const char* name;
        bool lock;
    } forms[] = {{"plain", false}, {"strong", true}};
    w.StrongLock1->setChecked(true);
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        w.encryptbox->setChecked(f.lock);
        dialogs.shown.clear();
        MakeTree(work / f.name);
        DropPaths({work / f.name});
        EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
        EXPECT_NE(ReadAll(work / (std::string(f.name) + "/a.txt")), "first file");
        const std::string stored = ReadAll(StorePathOf(f.name));
        EXPECT_EQ(stored.find("first file") == std::string::npos, f.lock) << "a locked tree shows no byte in clear";
        EXPECT_EQ(TStrongLock::IsStrongMagic(stored.data(), kStrongMagicSize), f.lock);
        dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
        Unhide({f.name}, w.Unhide1);
        ExpectTree(targets / f.name);
    }
    EXPECT_EQ(w.pickedbox->count(), 0);
}

// Devices, FIFOs and sockets cannot be hidden: the user sees them and
// says whether the rest of the folder goes (they stay where they are), or
// none of it.
TEST_F(Folders, SpecialFilesAreNamedAndTheUserChooses) {
    for (const bool hideTheRest : {false, true}) {
        SCOPED_TRACE(hideTheRest ? "Yes" : "No");
        const std::string folder = work / (hideTheRest ? "yes" : "no");
        fs::create_directories(folder + "/inner");
        WriteAll(folder + "/keep.txt", "a file beside the pipe");
        ASSERT_EQ(::mkfifo((folder + "/inner/pipe").c_str(), 0600), 0);
        Form& w = window ? form : OpenWithPassword();
        dialogs.shown.clear();
        dialogs.answers = {hideTheRest};
        statuses.clear();
        DropPaths({folder});

        ASSERT_FALSE(dialogs.shown.isEmpty());
        const QString question = dialogs.shown.takeFirst();
        EXPECT_TRUE(question.startsWith(QStringLiteral("Cloakbox|%1 holds 1 special file")
                                            .arg(hideTheRest ? "yes" : "no")))
            << question.toStdString();
        EXPECT_TRUE(question.contains("inner/pipe")) << question.toStdString();
        EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat((folder + "/inner/pipe").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (hideTheRest) {
            EXPECT_TRUE(Items(w.pickedbox).contains("yes"));
            EXPECT_TRUE(HiddenList::IsFolder(*Entry("yes")));
            EXPECT_NE(ReadAll(folder + "/keep.txt"), "a file beside the pipe");   // wiped
            EXPECT_TRUE(statuses.contains("yes hidden (a folder of 1 file); every file overwritten"))
                << statuses.join("\n").toStdString();
        } else {
            EXPECT_EQ(w.pickedbox->count(), 0);
            EXPECT_FALSE(Exists(StorePathOf("no")));
            EXPECT_EQ(ReadAll(folder + "/keep.txt"), "a file beside the pipe");
            EXPECT_EQ(w->StatusText(), "no skipped");
        }
    }
}

// Ctrl+H in the folder list (Hide Folder) hides the folder selected there.
TEST_F(Folders, HideFolderTakesTheFolderSelectedInTheFolderList) {
    MakeTree(work / "album");
    Form& w = OpenWithPassword();
    w.wipebox->setChecked(false);
    QAction* hideFolder = w->findChild<QAction*>("HideFolder1");
    ASSERT_NE(hideFolder, nullptr);
    EXPECT_EQ(hideFolder->shortcut(), QKeySequence("Ctrl+H"));
    EXPECT_TRUE(w.dirtree1->actions().contains(hideFolder));
    EXPECT_TRUE(w.dirtree1->dragEnabled());
    w.RefreshFolders1->trigger();
    QListWidgetItem* album = nullptr;
    for (int i = 0; i < w.dirtree1->count(); ++i)
        if (w.dirtree1->item(i)->text().trimmed() == "album") album = w.dirtree1->item(i);
    ASSERT_NE(album, nullptr);
    w.dirtree1->setCurrentItem(album);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    w.dirtree1->setFocus();
    QTest::keyClick(w.dirtree1, Qt::Key_H, Qt::ControlModifier);
    WaitIdle();
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"album"}));
    EXPECT_TRUE(HiddenList::IsFolder(*Entry("album")));
    ExpectTree(work / "album");   // no wipe: the originals are as they were
}

// A name that is taken where the folder goes is never merged into: the
// user is offered a free name (one a dangling link holds is not free) or
// skips it; Restore All into a Folder does the same beside files.
TEST_F(Folders, ATakenNameIsAskedAboutAndNeverMerged) {
    Form& w = OpenWithPassword();
    HideTree();
    fs::create_directory(targets / "album");
    WriteAll(targets / "album/mine.txt", "already here");
    ASSERT_EQ(::symlink("nowhere", (targets / "album 2").c_str()), 0);

    dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
    dialogs.answers = {false};
    Unhide({"album"}, w.Unhide1);
    ASSERT_EQ(dialogs.shown.size(), 2) << dialogs.shown.join("\n").toStdString();
    EXPECT_TRUE(dialogs.shown[1].startsWith("Cloakbox|album already exists in ")) << dialogs.shown[1].toStdString();
    EXPECT_TRUE(dialogs.shown[1].contains("Restore it as \"album 3\" instead?")) << dialogs.shown[1].toStdString();
    EXPECT_EQ(w->StatusText(), "album skipped");
    EXPECT_EQ(Items(w.pickedbox), QStringList({"album"}));
    EXPECT_EQ(Names(targets / "album"), QStringList({"mine.txt"}));

    // Yes, in the batch: the folder as "album 3", the file beside it.
    MakeFile("note.txt", "a note");
    SelectFiles({"note.txt"});
    Drop();
    fs::remove(work / "note.txt");
    dialogs.shown.clear();
    dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
    dialogs.answers = {true};
    Unhide({"album", "note.txt"}, w.UnhideToFolder1);
    ASSERT_EQ(dialogs.shown.size(), 2) << dialogs.shown.join("\n").toStdString();
    EXPECT_EQ(dialogs.shown[0], "folder|Restore 2 files into a folder");
    EXPECT_TRUE(dialogs.shown[1].contains("\"album 3\"")) << dialogs.shown[1].toStdString();
    ExpectTree(targets / "album 3");
    EXPECT_EQ(ReadAll(targets / "note.txt"), "a note");
    EXPECT_EQ(Names(targets / "album"), QStringList({"mine.txt"}));
    EXPECT_EQ(ReadAll(targets / "album/mine.txt"), "already here");
    EXPECT_EQ(w.pickedbox->count(), 0);
}

// Cancel (the button or Esc, as the probe does) while a folder is stored
// or restored keeps everything as it was; a Cancel in the folder dialog
// skips the entry.
TEST_F(Folders, CancelLeavesTheTreeAndTheEntryAsTheyWere) {
    MakeTree(work / "album");
    Form& w = OpenWithPassword();
    w->SetProgressProbe([](store::Phase phase, std::int64_t done, std::int64_t) {
        return phase == store::Phase::Storing && done > 0;
    });
    DropPaths({work / "album"});
    EXPECT_EQ(w->StatusText(), "album not hidden (stopped)");
    EXPECT_EQ(w.pickedbox->count(), 0);
    EXPECT_FALSE(Exists(StorePathOf("album")));
    ExpectTree(work / "album");

    w->SetProgressProbe(nullptr);
    fs::rename(work / "album", work / "kept");
    dialogs.shown.clear();
    HideTree();
    dialogs.folderAnswers = {std::nullopt};
    Unhide({"album"}, w.Unhide1);
    EXPECT_EQ(w->StatusText(), "album skipped");

    w->SetProgressProbe(
        [](store::Phase phase, std::int64_t, std::int64_t) { return phase == store::Phase::Restoring; });
    dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
    Unhide({"album"}, w.Unhide1);
    EXPECT_EQ(w->StatusText(), "album not restored (stopped)");
    EXPECT_TRUE(Names(targets.Path()).isEmpty()) << Names(targets.Path()).join(",").toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"album"}));

    // And it still comes back whole.
    w->SetProgressProbe(nullptr);
    dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
    Unhide({"album"}, w.Unhide1);
    ExpectTree(targets / "album");
}

// A folder and a file whose names are not valid UTF-8 (hidden by another
// program, here the store itself) come back under the very bytes of their
// names, each into a chosen folder.
TEST_F(Folders, NamesThatAreNotUtf8ComeBackUnderTheirOwnBytes) {
    MakeStore();
    const std::string folder = "bad\xFFname";
    const std::string file = "latin\xE9.txt";
    MakeTree(work / folder);
    WriteAll(work / file, "a file of its own");
    {
        auto opened = store::Store::Open(false);
        ASSERT_TRUE(opened.store);
        for (const std::string& name : {folder, file}) {
            store::HideRequest request;
            request.source = work / name;
            request.form = store::StoredForm::Plain;
            request.wipe = false;
            store::Observer quiet;
            ASSERT_EQ(opened.store->Hide(request, quiet).outcome, store::HideOutcome::Hidden) << name;
        }
    }
    fs::remove_all(work / folder);
    Form& w = OpenWithPassword();
    ASSERT_EQ(w.pickedbox->count(), 2);
    const auto select = [&](const std::vector<std::string>& names) {
        w.pickedbox->clearSelection();
        for (int i = 0; i < w.pickedbox->count(); ++i)
            for (const std::string& name : names)
                if (HiddenList::NameOf(*w.pickedbox->item(i)) == name) w.pickedbox->item(i)->setSelected(true);
    };
    dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
    select({folder});
    EXPECT_TRUE(HiddenList::IsFolder(*w.pickedbox->selectedItems().value(0)));
    w.Unhide1->trigger();
    WaitIdle();
    ExpectTree(targets / folder);

    // A file restored into a chosen folder keeps its bytes too.
    TempDir into;
    dialogs.folderAnswers = {QString::fromStdString(into.Path())};
    select({file});
    w.UnhideToFolder1->trigger();
    WaitIdle();
    EXPECT_EQ(ReadAll(into / file), "a file of its own");
    EXPECT_EQ(Names(into.Path()).size(), 1);
    EXPECT_EQ(w.pickedbox->count(), 0);
}

// A locked folder asked for with Unlock off comes back as its locked file,
// so the save dialog asks for a file.
TEST_F(Folders, UnlockOffGivesTheLockedFileThroughTheSaveDialog) {
    Form& w = OpenWithPassword();
    HideTree();
    w.decryptbox->setChecked(false);
    dialogs.saveAnswers = {QString::fromStdString(targets / "album.locked")};
    Unhide({"album"}, w.Unhide1);
    ASSERT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(dialogs.saves[0].fileName, "album");
    EXPECT_EQ(ReadAll(targets / "album.locked").substr(0, 9), "HSCRYPT32");
    EXPECT_EQ(Items(w.pickedbox), QStringList({"album"}));
}

}  // namespace
}  // namespace cloakbox::testing
