// SPDX-License-Identifier: GPL-3.0-or-later
// A folder's whole tree as one entry: hidden, proven, wiped, restored.
#include "platform/DosTime.hpp"
#include "tests/store/StoreFixture.hpp"
#include "tests/support/Trees.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace cloakbox::store {
namespace {

using testing::MakeFile;
using testing::MakeFolder;
using testing::ReadAll;
using testing::Snapshot;
using testing::WriteAll;
namespace fs = std::filesystem;

class FolderEntry : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        oldMask_ = ::umask(022);
        store = OpenStore();
        ASSERT_TRUE(store);
        top = testing::MakeTree(work.Path());
        request.password = "secret";
        request.packedDate = platform::PackDosDateTime(2002, 10, 18, 20, 26, 36);
        request.multiplier = 10;   // one pass keeps the tests quick
    }
    void TearDown() override {
        ::umask(oldMask_);
        StoreFixture::TearDown();
    }

    HideResult Hide() {
        request.source = top;
        return store->Hide(request, observer);
    }
    RestoreResult Restore(const std::string& target, const std::string& key = "secret", bool unlock = true) {
        RestoreRequest r;
        r.name = "tree";
        r.target = target;
        r.unlock = unlock;
        r.password = key;
        return store->Restore(r, observer);
    }
    // Names in `folder` (not "." or ".."), sorted.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<Store> store;
    HideRequest request;
    RecordingObserver observer;
    std::string top;
    mode_t oldMask_ = 022;
};

// In every form the tree comes back exactly (types, bytes, permission
// bits, times to the nanosecond, links, hard links, names as bytes) after
// its files were overwritten; the folders stay, as a wiped file stays.
TEST_F(FolderEntry, TreeComesBackExactlyInEveryForm) {
    const auto before = Snapshot(top);
    for (const StoredForm form : {StoredForm::Plain, StoredForm::Locked, StoredForm::StrongLocked}) {
        SCOPED_TRACE(static_cast<int>(form));
        fs::remove_all(top);
        fs::remove_all(work / "elsewhere");
        top = testing::MakeTree(work.Path());
        request.form = form;
        const HideResult hidden = Hide();
        ASSERT_EQ(hidden.outcome, HideOutcome::Hidden) << hidden.message;
        EXPECT_TRUE(hidden.folder);
        EXPECT_EQ(hidden.wipe, WipeEnd::Done) << hidden.message;
        EXPECT_EQ(hidden.files, 11);
        EXPECT_EQ(hidden.filesWiped, 10);   // the hard-linked file once
        EXPECT_EQ(store->ListHiddenNames(), std::vector<std::string>{"tree"});
        EXPECT_EQ(store->ListFolderEntries(), std::vector<std::string>{"tree"});
        EXPECT_TRUE(store->IsFolderEntry("tree"));
        // Overwritten in place: same names and sizes, other bytes.
        EXPECT_TRUE(fs::is_directory(top + "/docs/nested/deeper"));
        EXPECT_NE(ReadAll(top + "/big.bin"), before.at("big.bin").bytes);
        EXPECT_EQ(fs::file_size(top + "/big.bin"), before.at("big.bin").bytes.size());

        const std::string target = work / "back";
        const RestoreResult back = Restore(target);
        ASSERT_EQ(back.outcome, RestoreOutcome::Restored) << back.message;
        EXPECT_TRUE(back.removed);
        EXPECT_EQ(Snapshot(target), before);
        EXPECT_TRUE(store->ListHiddenNames().empty());
        EXPECT_TRUE(store->ListFolderEntries().empty());
        EXPECT_TRUE(StoreFiles().empty()) << ::testing::PrintToString(StoreFiles());
        EXPECT_EQ(Names(work.Path()), (std::vector<std::string>{"back", "elsewhere", "tree"}));
        fs::remove_all(target);
    }
}

// A file that holds a pax archive of a tree, hidden as a file, comes back
// as that file in every form: only the store marks an entry as a folder.
TEST_F(FolderEntry, AFileThatHoldsAnArchiveStaysAFile) {
    const std::string tar = work / "tree.tar";
    ASSERT_EQ(std::system(("tar --format=pax -C '" + work.Path() + "' -cf '" + tar + "' tree").c_str()), 0);
    const std::string bytes = ReadAll(tar);
    for (const StoredForm form : {StoredForm::Plain, StoredForm::Locked, StoredForm::StrongLocked}) {
        SCOPED_TRACE(static_cast<int>(form));
        request.form = form;
        request.wipe = false;
        request.source = tar;
        ASSERT_EQ(store->Hide(request, observer).outcome, HideOutcome::Hidden);
        EXPECT_FALSE(store->IsFolderEntry("tree.tar"));
        EXPECT_TRUE(store->ListFolderEntries().empty());
        RestoreRequest r;
        r.name = "tree.tar";
        r.target = work / "back.tar";
        r.password = "secret";
        ASSERT_EQ(store->Restore(r, observer).outcome, RestoreOutcome::Restored);
        EXPECT_EQ(ReadAll(work / "back.tar"), bytes);
        fs::remove(work / "back.tar");
    }
}

// A wrong password, an existing target, a stop: the entry stays, nothing
// is left beside the target, and an existing folder is never merged into.
TEST_F(FolderEntry, FailedRestoresLeaveTheEntryAndNoTree) {
    for (const StoredForm form : {StoredForm::Locked, StoredForm::StrongLocked}) {
        SCOPED_TRACE(static_cast<int>(form));
        request.form = form;
        request.wipe = false;
        ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
        const std::string parent = work / "out";
        fs::create_directory(parent);

        RestoreResult r = Restore(parent + "/tree", "not the password");
        EXPECT_EQ(r.outcome, RestoreOutcome::WrongPassword) << r.message;
        EXPECT_TRUE(Names(parent).empty());

        fs::create_directory(parent + "/tree");
        WriteAll(parent + "/tree/mine.txt", "mine");
        r = Restore(parent + "/tree");
        EXPECT_EQ(r.outcome, RestoreOutcome::Failed) << r.message;
        EXPECT_NE(r.message.find("exists"), std::string::npos) << r.message;
        EXPECT_EQ(Names(parent + "/tree"), std::vector<std::string>{"mine.txt"});
        fs::remove_all(parent + "/tree");

        observer.cancel = true;
        observer.cancelIn = Phase::Restoring;
        r = Restore(parent + "/tree");
        observer.cancel = false;
        EXPECT_EQ(r.outcome, RestoreOutcome::Cancelled) << r.message;
        EXPECT_TRUE(Names(parent).empty());

        EXPECT_EQ(store->ListFolderEntries(), std::vector<std::string>{"tree"});
        ASSERT_EQ(Restore(parent + "/tree").outcome, RestoreOutcome::Restored);
        EXPECT_EQ(Snapshot(parent + "/tree"), Snapshot(top));
        fs::remove_all(parent);
    }
}

// A locked folder entry asked for as it is comes back as its locked file
// and stays hidden.
TEST_F(FolderEntry, LockedEntryAskedForAsItIsIsItsLockedFile) {
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const RestoreResult r = Restore(work / "tree.locked", "secret", false);
    ASSERT_EQ(r.outcome, RestoreOutcome::Restored) << r.message;
    EXPECT_FALSE(r.removed);
    EXPECT_TRUE(fs::is_regular_file(work / "tree.locked"));
    EXPECT_TRUE(store->IsFolderEntry("tree"));
}

// Devices, FIFOs and sockets are never taken: the folder is refused and
// named, or hidden without them when asked; they stay where they are.
TEST_F(FolderEntry, SpecialFilesAreRefusedUnlessSkipped) {
    ASSERT_EQ(::mkfifo((top + "/docs/pipe").c_str(), 0600), 0);
    EXPECT_EQ(store->SpecialFilesIn(top), std::vector<std::string>{"docs/pipe"});
    HideResult r = Hide();
    EXPECT_EQ(r.outcome, HideOutcome::NotStored);
    EXPECT_NE(r.message.find("docs/pipe"), std::string::npos) << r.message;
    EXPECT_TRUE(store->ListHiddenNames().empty());
    EXPECT_EQ(ReadAll(top + "/zero"), "");

    request.skipSpecial = true;
    r = Hide();
    ASSERT_EQ(r.outcome, HideOutcome::Hidden) << r.message;
    EXPECT_TRUE(fs::is_fifo(top + "/docs/pipe"));
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_FALSE(fs::exists(work / "back/docs/pipe"));
}

// A file that changed after it was read, or that has a name outside the
// tree, is stored as read and left as it is; the user hears which.
TEST_F(FolderEntry, OnlyUnchangedFilesOfTheTreeAreOverwritten) {
    ASSERT_EQ(::link((top + "/script.sh").c_str(), (work / "outside-name").c_str()), 0);
    const std::string note = ReadAll(top + "/docs/nested/deeper/note.txt");
    observer.onChecking = [&] { WriteAll(top + "/docs/nested/deeper/note.txt", "changed meanwhile\n"); };
    const HideResult r = Hide();
    ASSERT_EQ(r.outcome, HideOutcome::Hidden) << r.message;
    EXPECT_EQ(r.wipe, WipeEnd::NotStarted);
    EXPECT_EQ(r.filesWiped, 8);
    EXPECT_NE(r.message.find("docs/nested/deeper/note.txt"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("script.sh"), std::string::npos) << r.message;
    EXPECT_EQ(ReadAll(top + "/docs/nested/deeper/note.txt"), "changed meanwhile\n");
    EXPECT_EQ(ReadAll(work / "outside-name"), "#!/bin/sh\necho hi\n");
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back/docs/nested/deeper/note.txt"), note);
}

// Stopped while storing: nothing is kept and the tree is untouched.
TEST_F(FolderEntry, StoppedWhileStoringKeepsNothing) {
    const auto before = Snapshot(top);
    observer.cancel = true;
    observer.cancelIn = Phase::Storing;
    const HideResult r = Hide();
    EXPECT_EQ(r.outcome, HideOutcome::Cancelled) << r.message;
    EXPECT_TRUE(store->ListHiddenNames().empty());
    EXPECT_TRUE(StoreFiles().empty()) << ::testing::PrintToString(StoreFiles());
    EXPECT_EQ(Snapshot(top), before);
}

// An entry whose bytes were replaced by a crafted archive (here a plain
// one, its checksum gone, so that nothing but the archive reader stands in
// the way) writes nothing outside the temporary folder and stays hidden.
TEST_F(FolderEntry, AHostileArchiveWritesNothingOutside) {
    request.form = StoredForm::Plain;
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string stored = StoreFolder() + "/eert";
    struct stat before {};
    ASSERT_EQ(::stat(stored.c_str(), &before), 0);

    // "../escaped" and "/tmp/..." names, as tar -P keeps them.
    fs::create_directories(work / "craft/inner");
    WriteAll(work / "craft/escaped", "outside");
    const std::string tar = work / "hostile.tar";
    ASSERT_EQ(std::system(("cd '" + (work / "craft/inner") + "' && tar --format=pax -P -cf '" + tar +
                           "' ../escaped '" + (work / "craft/escaped") + "' 2>/dev/null")
                              .c_str()),
              0);
    fs::remove_all(work / "craft");
    std::string bytes = ReadAll(tar);
    ASSERT_LE(bytes.size(), static_cast<std::size_t>(before.st_size));
    bytes.resize(static_cast<std::size_t>(before.st_size), '\0');
    {
        // In place: the same inode, size and time, so it is still the entry.
        const int fd = ::open(stored.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::fremovexattr(fd, kChecksumXattr);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    fs::remove(StoreFolder() + "/.cloakbox-sums/eert");
    ASSERT_TRUE(store->IsFolderEntry("tree"));

    fs::create_directories(work / "out/in");
    RestoreRequest r;
    r.name = "tree";
    r.target = work / "out/in/tree";
    r.removeUnchecked = true;
    const RestoreResult back = store->Restore(r, observer);
    EXPECT_NE(back.outcome, RestoreOutcome::Restored) << back.message;
    EXPECT_FALSE(fs::exists(work / "out/escaped"));
    EXPECT_FALSE(fs::exists(work / "craft"));
    EXPECT_TRUE(fs::is_empty(work / "out/in"));
    EXPECT_EQ(store->ListFolderEntries(), std::vector<std::string>{"tree"});
}

// A folder that holds the store, or lies in it, is never hidden.
TEST_F(FolderEntry, TheStoreIsNeverPartOfATree) {
    for (const std::string& folder : {home.Path(), StoreFolder(), StoreFolder() + "/.cloakbox-kinds"}) {
        fs::create_directories(folder);
        request.source = folder;
        const HideResult r = store->Hide(request, observer);
        EXPECT_EQ(r.outcome, HideOutcome::NotStored) << folder;
        EXPECT_NE(r.message.find("store"), std::string::npos) << r.message;
    }
    EXPECT_TRUE(store->ListHiddenNames().empty());
}

}  // namespace
}  // namespace cloakbox::store
