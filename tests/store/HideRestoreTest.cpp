// SPDX-License-Identifier: GPL-3.0-or-later
// Hiding and restoring files, the faults that must lose nothing included.
#include "engine/HSCrypt.hpp"
#include "engine/StrongLock.hpp"
#include "platform/Attributes.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "tests/store/StoreFixture.hpp"
#include "store/StoreNames.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace cloakbox::store {
namespace {

using testing::Exists;
using testing::RandomBytes;
using testing::ReadAll;
using testing::WriteAll;
namespace fs = std::filesystem;

const std::uint32_t kStamp = platform::PackDosDateTime(2002, 10, 18, 20, 26, 36);

class HideRestore : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = OpenStore();
        ASSERT_TRUE(store);
        xattrs = platform::UserXattrsSupported(StoreFolder());
        original = RandomBytes(70001, 3);
        source = work / "report.txt";
        WriteAll(source, original);
        request.password = "secret";
        request.packedDate = kStamp;
        request.multiplier = 9;   // two passes keep the tests quick
    }
    void TearDown() override {
        platform::faults::Reset();
        StoreFixture::TearDown();
    }

    HideResult Hide() {
        request.source = source;
        return store->Hide(request, observer);
    }
    RestoreResult Restore(const std::string& target, bool unlock = true, const std::string& key = "secret",
                          const std::string& name = "report.txt") {
        RestoreRequest r;
        r.name = name;
        r.target = target;
        r.unlock = unlock;
        r.password = key;
        return store->Restore(r, observer);
    }

    std::unique_ptr<Store> store;
    bool xattrs = false;
    std::string original;
    std::string source;
    HideRequest request;
    RecordingObserver observer;
};

TEST_F(HideRestore, EveryOptionCombinationComesBackByteForByte) {
    for (const bool lock : {true, false})
        for (const bool date : {true, false})
            for (const bool wipe : {true, false}) {
                SCOPED_TRACE(std::string(lock ? "lock" : "copy") + (date ? " date" : "") + (wipe ? " wipe" : ""));
                WriteAll(source, original);
                observer.events.clear();
                request.form = lock ? StoredForm::Locked : StoredForm::Plain;
                request.changeDate = date;
                request.wipe = wipe;
                const HideResult hidden = Hide();
                ASSERT_EQ(hidden.outcome, HideOutcome::Hidden) << hidden.message;
                EXPECT_EQ(hidden.message, "");
                EXPECT_EQ(hidden.name, "report.txt");
                const std::string storePath = StoreFolder() + "/txt.troper";

                struct stat st {};
                ASSERT_EQ(::stat(storePath.c_str(), &st), 0);
                const std::string stored = ReadAll(storePath);
                if (lock) EXPECT_EQ(stored.substr(0, 9), "HSCRYPT32");
                else EXPECT_EQ(stored, original);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                if (date) {
                    EXPECT_EQ(st.st_mtim.tv_sec, *platform::DosDateTimeToTime(kStamp));
                    EXPECT_EQ(st.st_atim.tv_sec, *platform::DosDateTimeToTime(kStamp));
                } else {
                    EXPECT_NE(st.st_atim.tv_sec, *platform::DosDateTimeToTime(kStamp));
                }
                if (xattrs) {
                    EXPECT_EQ((*platform::GetAttributes(storePath) & platform::faHidden) != 0, date);
                    char text[32];
                    EXPECT_EQ(::getxattr(storePath.c_str(), kChecksumXattr, text, sizeof text), 14);
                }
                EXPECT_EQ(ReadAll(source) == original, !wipe);
                EXPECT_EQ(hidden.passes, wipe ? 2 : 0);
                EXPECT_EQ(observer.events, wipe ? (std::vector<std::string>{"listed report.txt", "wiped report.txt 2"})
                                                : (std::vector<std::string>{"listed report.txt"}));
                EXPECT_EQ(store->ListHiddenNames(), std::vector<std::string>{"report.txt"});

                const std::string target = work / "back";
                const RestoreResult restored = Restore(target);
                ASSERT_EQ(restored.outcome, RestoreOutcome::Restored) << restored.message;
                EXPECT_EQ(restored.message, "");
                EXPECT_EQ(ReadAll(target), original);
                EXPECT_FALSE(Exists(storePath));
                EXPECT_TRUE(store->ListHiddenNames().empty());
                EXPECT_TRUE(StoreFiles().empty());
                fs::remove(target);
            }
    EXPECT_TRUE(observer.asked.empty());
}

TEST_F(HideRestore, AStoredNameIsRefusedAndTheOriginalKept) {
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string stored = ReadAll(StoreFolder() + "/txt.troper");
    request.wipe = true;
    for (const bool lock : {true, false}) {
        request.form = lock ? StoredForm::Locked : StoredForm::Plain;
        observer.events.clear();
        const HideResult again = Hide();
        EXPECT_EQ(again.outcome, HideOutcome::AlreadyStored);
        EXPECT_EQ(again.message,
                  "report.txt is already hidden: hiding it again would replace the file hidden first.");
        EXPECT_TRUE(observer.events.empty());
        EXPECT_EQ(ReadAll(source), original);
        EXPECT_EQ(ReadAll(StoreFolder() + "/txt.troper"), stored);
    }
}

// A failed lock or copy, and a store file that reads back wrong: nothing
// is kept, nothing is listed, the original is untouched.
TEST_F(HideRestore, AStoreFileThatWasNotWrittenOrReadsBackWrongIsNotKept) {
    struct Case {
        const char* what;
        bool lock;
        std::function<void()> fault;
        HideOutcome outcome;
    };
    const std::int64_t size = static_cast<std::int64_t>(original.size());
    const Case cases[] = {
        {"lock write", true, [] { platform::faults::FailWritesAfter(4000); }, HideOutcome::NotStored},
        {"copy write", false, [] { platform::faults::FailWritesAfter(4000); }, HideOutcome::NotStored},
        {"flush", true, [] { platform::faults::FailSync(true); }, HideOutcome::NotStored},
        // The lock reads the source whole; the read-back fails part way.
        {"read-back", true, [size] { platform::faults::FailReadsAfter(size + 9 + 1000); }, HideOutcome::NotVerified},
        {"copy read-back", false, [size] { platform::faults::FailReadsAfter(size + 1000); }, HideOutcome::NotVerified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request.form = c.lock ? StoredForm::Locked : StoredForm::Plain;
        c.fault();
        const HideResult r = Hide();
        platform::faults::Reset();
        EXPECT_EQ(r.outcome, c.outcome) << r.message;
        EXPECT_NE(r.message.find(source), std::string::npos) << r.message;
        EXPECT_TRUE(observer.events.empty());
        EXPECT_EQ(ReadAll(source), original);
        EXPECT_TRUE(store->ListHiddenNames().empty());
        EXPECT_TRUE(StoreFiles().empty());
    }
}

// A file large enough to be read back while it is written: it comes back
// whole in each form; and a read that fails part way, wherever it falls
// (the source or the read-back), keeps nothing and leaves the original.
TEST_F(HideRestore, ALargeFileReadBackWhileWrittenIsProvenTheSameWay) {
    original = RandomBytes((20 << 20) + 4097, 5);
    WriteAll(source, original);
    request.wipe = false;
    for (const bool lock : {true, false}) {
        SCOPED_TRACE(lock ? "locked" : "plain");
        request.form = lock ? StoredForm::Locked : StoredForm::Plain;
        const HideResult hidden = Hide();
        ASSERT_EQ(hidden.outcome, HideOutcome::Hidden) << hidden.message;
        const std::string target = work / "back";
        const RestoreResult restored = Restore(target);
        ASSERT_EQ(restored.outcome, RestoreOutcome::Restored) << restored.message;
        EXPECT_TRUE(ReadAll(target) == original);
        fs::remove(target);

        observer.events.clear();
        platform::faults::FailReadsAfter(static_cast<std::int64_t>(original.size()) + (9 << 20));
        const HideResult r = Hide();
        platform::faults::Reset();
        EXPECT_TRUE(r.outcome == HideOutcome::NotStored || r.outcome == HideOutcome::NotVerified) << r.message;
        // A read that failed is said as such, not as bytes that differ.
        EXPECT_EQ(r.message.find("did not read back correctly"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("Input/output error"), std::string::npos) << r.message;
        EXPECT_TRUE(observer.events.empty());
        EXPECT_TRUE(ReadAll(source) == original);
        EXPECT_TRUE(store->ListHiddenNames().empty());
        EXPECT_TRUE(StoreFiles().empty());
    }
}

// The store file was named, but its folder could not be flushed: the
// file is hidden (and listed), yet the original stays, since the entry
// may not be on the device.
TEST_F(HideRestore, AStoreThatCannotBeFlushedKeepsTheOriginal) {
    platform::faults::FailFolderSync(true);
    const HideResult r = Hide();
    platform::faults::Reset();
    ASSERT_EQ(r.outcome, HideOutcome::Hidden) << r.message;
    EXPECT_EQ(r.wipe, WipeEnd::NotStarted);
    EXPECT_NE(r.message.find("could not be flushed"), std::string::npos) << r.message;
    EXPECT_TRUE(ReadAll(source) == original);
    EXPECT_EQ(store->ListHiddenNames(), std::vector<std::string>{"report.txt"});
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_TRUE(ReadAll(work / "back") == original);
}

TEST_F(HideRestore, OnlyRegularFilesAreHidden) {
    fs::create_symlink(source, work / "link");
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> table = {
        {work / "missing", "No such file"},
        {work / "link", "symbolic link"},
        {work / "fifo", "not a regular file"},
        {"relative.txt", "not absolute"},
    };
    for (const auto& [path, why] : table) {
        source = path;
        const HideResult r = Hide();
        EXPECT_EQ(r.outcome, HideOutcome::NotStored) << path;
        EXPECT_NE(r.message.find(path), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(why), std::string::npos) << r.message;
    }
    EXPECT_EQ(ReadAll(work / "report.txt"), original);
    EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(HideRestore, AFailedStampIsReportedAndTheFileStillHidden) {
    request.packedDate = 0;
    request.wipe = false;
    const HideResult r = Hide();
    ASSERT_EQ(r.outcome, HideOutcome::Hidden);
    EXPECT_EQ(r.message,
              "report.txt was hidden, but its stored copy could not be given the chosen date (the date lies outside "
              "1980 to 2099); it keeps the time it was written.");
    EXPECT_EQ(store->ListHiddenNames(), std::vector<std::string>{"report.txt"});
}

TEST_F(HideRestore, AnOriginalThatCannotBeOverwrittenIsHiddenButNotReportedWiped) {
    // The store copy is made from a file its user may only read: the wipe
    // cannot open it, and the user must hear that the original is still there.
    store.reset();
    source = home / "readonly.txt";
    WriteAll(source, original);
    ASSERT_EQ(::chmod(source.c_str(), 0400), 0);
    const std::string skip = testing::AsUnprivilegedUser(home.Path(), [&] {
        store = OpenStore();
        ASSERT_TRUE(store);
        const HideResult r = Hide();
        EXPECT_EQ(r.outcome, HideOutcome::Hidden);
        EXPECT_NE(r.message.find("readonly.txt was hidden, but it could not be overwritten"), std::string::npos)
            << r.message;
        EXPECT_EQ(observer.events, std::vector<std::string>{"listed readonly.txt"});
        EXPECT_EQ(r.passes, 0);
        EXPECT_EQ(ReadAll(source), original);
        EXPECT_TRUE(store->IsStored("readonly.txt"));
    });
    if (!skip.empty()) GTEST_SKIP() << skip;
}

// The source changes between being read and being wiped: it is hidden as
// it was read and not overwritten, and the new bytes are not lost.
TEST_F(HideRestore, ASourceThatChangesWhileItIsHiddenIsNeverWiped) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string after;     // the source afterwards
    };
    const std::string fresh = "bytes saved while the file was being hidden";
    const Case cases[] = {
        {"replaced by rename",
         [&] {
             WriteAll(work / "report.txt.new", fresh);
             fs::rename(work / "report.txt.new", source);
         },
         fresh},
        {"appended to",
         [&] {
             FILE* f = std::fopen(source.c_str(), "ab");
             std::fputs("more", f);
             std::fclose(f);
         },
         original + "more"},
        {"truncated", [&] { fs::resize_file(source, 10); }, original.substr(0, 10)},
        {"removed", [&] { fs::remove(source); }, ""},
    };
    for (const auto& c : cases) {
        for (const bool lock : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (lock ? " lock" : " copy"));
            WriteAll(source, original);
            request.form = lock ? StoredForm::Locked : StoredForm::Plain;
            observer.events.clear();
            observer.onChecking = c.change;   // after every byte was read
            const HideResult r = Hide();
            ASSERT_EQ(r.outcome, HideOutcome::Hidden) << r.message;
            EXPECT_EQ(r.message,
                      source + " changed while it was being hidden; it was hidden as it was and not overwritten.");
            EXPECT_EQ(r.passes, 0);
            EXPECT_EQ(observer.events, std::vector<std::string>{"listed report.txt"});
            if (std::string(c.what) == "removed") EXPECT_FALSE(Exists(source));
            else EXPECT_EQ(ReadAll(source), c.after);
            ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
            EXPECT_EQ(ReadAll(work / "back"), original);
            fs::remove(work / "back");
        }
    }
}

// Nothing of the store can be hidden, and nothing restored into it.
TEST_F(HideRestore, SourcesAndTargetsInsideTheStoreAreRefused) {
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    WriteAll(work / "other", "another file");
    source = work / "other";
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string reportStored = ReadAll(StoreFolder() + "/txt.troper");
    const std::string otherStored = ReadAll(StoreFolder() + "/rehto");
    fs::create_directory_symlink(StoreFolder(), work / "way-in");

    request.wipe = true;
    for (const std::string& inside : {StoreFolder() + "/rehto", work / "way-in/rehto"}) {
        source = inside;
        const HideResult r = Hide();
        EXPECT_EQ(r.outcome, HideOutcome::NotStored) << inside;
        EXPECT_NE(r.message.find("part of Cloakbox's own store"), std::string::npos) << r.message;
    }
    for (const std::string& target : {StoreFolder() + "/rehto", StoreFolder() + "/new", PartialFolder() + "/x",
                                      work / "way-in/sub/x"}) {
        const RestoreResult r = Restore(target);
        EXPECT_EQ(r.outcome, RestoreOutcome::Failed) << target;
        EXPECT_NE(r.message.find("lies in Cloakbox's own store"), std::string::npos) << r.message;
    }
    EXPECT_TRUE(observer.asked.empty()) << "no folder is made inside the store";
    EXPECT_EQ(ReadAll(StoreFolder() + "/txt.troper"), reportStored);
    EXPECT_EQ(ReadAll(StoreFolder() + "/rehto"), otherStored);
    EXPECT_EQ(store->ListHiddenNames(), (std::vector<std::string>{"other", "report.txt"}));
    EXPECT_FALSE(Exists(StoreFolder() + "/sub"));
}

// A restore that stalls while the same name is hidden anew removes the
// file it restored, never the newer one; a second restore of one entry
// finds it claimed.
TEST_F(HideRestore, ARestoreRemovesExactlyTheFileItRestored) {
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string newer = "the newer report";
    observer.onRestoring = [&] {
        auto other = OpenStore();   // as another running copy would
        RecordingObserver quiet;
        RestoreRequest twice;
        twice.name = "report.txt";
        twice.target = work / "twice";
        EXPECT_EQ(other->Restore(twice, quiet).outcome, RestoreOutcome::Missing);
        WriteAll(source, newer);
        HideRequest again = request;
        again.source = source;
        EXPECT_EQ(other->Hide(again, quiet).outcome, HideOutcome::Hidden);
    };
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);
    EXPECT_FALSE(Exists(work / "twice"));
    EXPECT_EQ(store->ListHiddenNames(), std::vector<std::string>{"report.txt"});
    ASSERT_EQ(Restore(work / "back2").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back2"), newer);
    EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(HideRestore, AWrongPasswordLeavesNoTargetAndKeepsTheStoreFile) {
    if (!xattrs) GTEST_SKIP() << "the file system refuses user extended attributes: no checksum to check against";
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string target = work / "back";
    const RestoreResult r = Restore(target, true, "wrong");
    EXPECT_EQ(r.outcome, RestoreOutcome::WrongPassword);
    EXPECT_EQ(r.message,
              "report.txt: the password does not match the one it was hidden with (or the hidden file is "
              "damaged); it stays hidden.");
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(store->ListHiddenNames(), std::vector<std::string>{"report.txt"});
    ASSERT_EQ(Restore(target).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(target), original);
}

TEST_F(HideRestore, ADamagedPlainCopyStaysHidden) {
    if (!xattrs) GTEST_SKIP() << "the file system refuses user extended attributes: no checksum to check against";
    request.form = StoredForm::Plain;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string storePath = StoreFolder() + "/txt.troper";
    {
        platform::File f = platform::File::OpenReadWrite(storePath);
        f.Seek(100);
        f.WriteAll("!", 1);
        f.Close();
    }
    const RestoreResult r = Restore(work / "back");
    EXPECT_EQ(r.outcome, RestoreOutcome::WrongPassword);
    EXPECT_FALSE(Exists(work / "back"));
    EXPECT_TRUE(Exists(storePath));
}

TEST_F(HideRestore, StoreFileIsCopiedAsItIsWhenItIsNotLockedOrUnlockIsOff) {
    request.wipe = false;
    request.form = StoredForm::Plain;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    ASSERT_EQ(Restore(work / "plain", /*unlock=*/true).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "plain"), original);

    request.form = StoredForm::Locked;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string locked = ReadAll(StoreFolder() + "/txt.troper");
    ASSERT_EQ(Restore(work / "locked", /*unlock=*/false).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "locked"), locked);
}

TEST_F(HideRestore, StoreFileWithoutChecksumIsRestoredUnchecked) {
    THSCrypt maker;
    maker.Key = "secret";
    ASSERT_TRUE(maker.EncryptFile(source, StoreFolder() + "/txt.troper"));
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);
}

TEST_F(HideRestore, AnExistingTargetIsReplacedOnlyWhenAllowed) {
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    WriteAll(work / "back", "old contents");
    RestoreRequest r;
    r.name = "report.txt";
    r.target = work / "back";
    r.password = "secret";
    r.replace = false;
    const RestoreResult kept = store->Restore(r, observer);
    EXPECT_EQ(kept.outcome, RestoreOutcome::Failed);
    EXPECT_EQ(ReadAll(work / "back"), "old contents");
    EXPECT_TRUE(store->IsStored("report.txt"));
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);
}

TEST_F(HideRestore, AMissingTargetFolderIsMadeOnlyWhenTheUserSaysSo) {
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string target = work / "new/deeper/back";
    EXPECT_EQ(Restore(target).outcome, RestoreOutcome::Failed);
    EXPECT_EQ(observer.asked, std::vector<std::string>{"Destination Directory " + (work / "new/deeper") +
                                                        "/ doesn't exists...\r\rDo you want to create the directory ?"});
    EXPECT_FALSE(Exists(work / "new"));
    observer.answers = {true};
    ASSERT_EQ(Restore(target).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(target), original);
}

// What is in the store but can never be a hidden file is refused and left.
TEST_F(HideRestore, MissingAndIrregularEntriesAreReportedAndLeft) {
    EXPECT_EQ(Restore(work / "back").outcome, RestoreOutcome::Missing);
    ASSERT_EQ(::mkfifo((StoreFolder() + "/ofif").c_str(), 0600), 0);
    fs::create_symlink("/etc/hostname", StoreFolder() + "/knil");
    for (const char* name : {"fifo", "link"}) {
        const RestoreResult r = Restore(work / "back", true, "secret", name);
        EXPECT_EQ(r.outcome, RestoreOutcome::Failed) << name;
        EXPECT_NE(r.message.find("not a regular file"), std::string::npos) << r.message;
    }
    EXPECT_FALSE(Exists(work / "back"));
    EXPECT_TRUE(fs::is_fifo(StoreFolder() + "/ofif"));
    EXPECT_TRUE(fs::is_symlink(StoreFolder() + "/knil"));
    EXPECT_FALSE(Exists(PartialFolder() + "/ofif"));
}

TEST_F(HideRestore, AFailedUnlockKeepsTheStoreFile) {
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    platform::faults::FailWritesAfter(1000);
    const RestoreResult r = Restore(work / "back");
    platform::faults::Reset();
    EXPECT_EQ(r.outcome, RestoreOutcome::Failed);
    EXPECT_NE(r.message.find("report.txt could not be restored"), std::string::npos) << r.message;
    EXPECT_FALSE(Exists(work / "back"));
    EXPECT_TRUE(Exists(StoreFolder() + "/txt.troper"));
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"txt.troper"}) << "no claim is left";
}

// Cancel while storing keeps nothing and leaves the original; while
// restoring keeps the store file; while wiping stops after the pass.
TEST_F(HideRestore, CancelLosesNothing) {
    const std::string big = RandomBytes(3 << 20, 9);
    WriteAll(source, big);
    for (const Phase phase : {Phase::Storing, Phase::Checking}) {
        observer.cancel = true;
        observer.cancelIn = phase;
        const HideResult r = Hide();
        EXPECT_EQ(r.outcome, HideOutcome::Cancelled);
        EXPECT_EQ(ReadAll(source), big);
        EXPECT_TRUE(StoreFiles().empty());
    }

    observer.cancel = false;
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    observer.cancel = true;
    observer.cancelIn = Phase::Restoring;
    EXPECT_EQ(Restore(work / "back").outcome, RestoreOutcome::Cancelled);
    EXPECT_FALSE(Exists(work / "back"));
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"txt.troper"});

    observer.cancel = false;
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    WriteAll(source, big);
    request.wipe = true;
    request.multiplier = 5;   // six passes
    observer.cancel = true;
    observer.cancelIn = Phase::Wiping;
    const HideResult wiped = Hide();
    EXPECT_EQ(wiped.outcome, HideOutcome::Hidden);
    EXPECT_EQ(wiped.passes, 1);
    EXPECT_EQ(wiped.message, source + " was hidden; overwriting it was stopped after 1 of 6 passes.");
    EXPECT_NE(ReadAll(source), big);
}

// Where the checksum was kept decides what a restore can prove. The
// attribute lost (copied without it, or never written) and the record
// still there: still checked. Neither: the file is restored but leaves the
// store only when the user (or the request) says so.
TEST_F(HideRestore, AStoreFileLeavesTheStoreOnlyWhenItsBytesAreProven) {
    struct Case {
        const char* what;
        bool dropAttribute;
        bool badAttribute;
        bool dropRecord;
        bool staleRecord;
        bool checked;   // a checksum is left to check against
    };
    const Case cases[] = {
        {"both", false, false, false, false, true},
        {"record only", true, false, false, false, true},
        {"malformed attribute, record", false, true, false, false, true},
        {"attribute only", false, false, true, false, true},
        {"neither", true, false, true, false, false},
        {"stale record only", true, false, false, true, false},
    };
    const std::string storePath = StoreFolder() + "/txt.troper";
    const std::string target = work / "back";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!xattrs && !c.dropAttribute) continue;
        WriteAll(source, original);
        request.wipe = false;
        ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
        if (c.dropAttribute) ::removexattr(storePath.c_str(), kChecksumXattr);
        if (c.badAttribute) {
            ASSERT_EQ(::setxattr(storePath.c_str(), kChecksumXattr, "crc32:zz", 8, 0), 0);
        }
        if (c.dropRecord) fs::remove(SumsFolder() + "/txt.troper");
        if (c.staleRecord) WriteAll(SumsFolder() + "/txt.troper", RecordText(0x12345678, 99));
        const std::string stored = ReadAll(storePath);

        // A wrong password: refused when it can be checked; otherwise the
        // scrambled bytes are written, and the store file kept unless the
        // user agrees.
        observer.asked.clear();
        observer.answers = {false};
        RestoreResult r = Restore(target, true, "wrong");
        if (c.checked) {
            EXPECT_EQ(r.outcome, RestoreOutcome::WrongPassword) << r.message;
            EXPECT_FALSE(Exists(target));
            EXPECT_TRUE(observer.asked.empty());
        } else {
            EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.message;
            EXPECT_FALSE(r.removed);
            EXPECT_EQ(observer.asked,
                      std::vector<std::string>{"report.txt could not be checked: remove it from the store anyway?"});
            EXPECT_NE(r.message.find("could not be checked (no checksum was kept for it), so it stays hidden"),
                      std::string::npos)
                << r.message;
            fs::remove(target);
        }
        EXPECT_EQ(ReadAll(storePath), stored);
        EXPECT_EQ(store->ListHiddenNames(), std::vector<std::string>{"report.txt"});

        // The right password; unchecked, the user says yes.
        observer.asked.clear();
        observer.answers = {true};
        r = Restore(target);
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.message;
        EXPECT_TRUE(r.removed);
        EXPECT_EQ(ReadAll(target), original);
        EXPECT_EQ(observer.asked.size(), c.checked ? 0u : 1u);
        EXPECT_FALSE(Exists(storePath));
        EXPECT_TRUE(StoreFiles().empty());
        EXPECT_TRUE(Records().empty());
        fs::remove(target);
    }
}

TEST_F(HideRestore, TheRequestCanAnswerForAnUncheckedStoreFile) {
    THSCrypt maker;
    maker.Key = "secret";
    ASSERT_TRUE(maker.EncryptFile(source, StoreFolder() + "/txt.troper"));   // made elsewhere
    RestoreRequest r;
    r.name = "report.txt";
    r.target = work / "back";
    r.password = "secret";
    r.replaceUnchecked = true;   // the second round writes over the first
    for (const bool remove : {false, true}) {
        r.removeUnchecked = remove;
        const RestoreResult result = store->Restore(r, observer);
        EXPECT_EQ(result.outcome, RestoreOutcome::Restored);
        EXPECT_EQ(result.removed, remove);
        EXPECT_EQ(ReadAll(work / "back"), original);
        EXPECT_EQ(store->IsStored("report.txt"), !remove);
    }
    EXPECT_TRUE(observer.asked.empty());
}

// Unlock off on a locked entry gives the locked form, as asked, and keeps
// the store file; Unlock on for a plain copy that happens to begin with
// the magic gives its plain bytes back.
TEST_F(HideRestore, TheFormRestoredIsTheOneAskedForAndOnlyProvenBytesLeave) {
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string locked = ReadAll(StoreFolder() + "/txt.troper");
    RestoreResult r = Restore(work / "as-locked", /*unlock=*/false);
    EXPECT_EQ(r.outcome, RestoreOutcome::Restored);
    EXPECT_FALSE(r.removed);
    EXPECT_EQ(ReadAll(work / "as-locked"), locked);
    EXPECT_NE(r.message.find("in its locked form, as asked"), std::string::npos) << r.message;
    EXPECT_EQ(ReadAll(StoreFolder() + "/txt.troper"), locked);
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);

    // A locked file the user hid as it is (Lock off).
    fs::copy_file(work / "as-locked", source, fs::copy_options::overwrite_existing);
    request.form = StoredForm::Plain;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    r = Restore(work / "plain", /*unlock=*/true, "any password");
    EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.message;
    EXPECT_TRUE(r.removed);
    EXPECT_EQ(ReadAll(work / "plain"), locked);
}

// An entry that cannot be checked never takes the place of an existing
// file unless the request or the user (asked with No first) allows it: a
// wrong password would put scrambled bytes there. A target that does not
// exist is written.
TEST_F(HideRestore, AnUncheckedEntryNeverReplacesAFileUnasked) {
    THSCrypt maker;
    maker.Key = "secret";
    ASSERT_TRUE(maker.EncryptFile(source, StoreFolder() + "/txt.troper"));   // made elsewhere: no checksum
    const std::string target = work / "existing.txt";
    struct Case {
        const char* what;
        std::optional<bool> replaceUnchecked;
        std::vector<bool> answers;
        RestoreOutcome outcome;
    };
    const Case cases[] = {
        {"the user is asked and says no", std::nullopt, {}, RestoreOutcome::NotReplaced},
        {"the request says no", false, {true}, RestoreOutcome::NotReplaced},
        {"the user says yes", std::nullopt, {true}, RestoreOutcome::Restored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(target, "the user's own words");
        observer.asked.clear();
        observer.answers = c.answers;
        RestoreRequest r;
        r.name = "report.txt";
        r.target = target;
        r.password = "wrong";
        r.replaceUnchecked = c.replaceUnchecked;
        r.removeUnchecked = false;
        const RestoreResult result = store->Restore(r, observer);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_TRUE(store->IsStored("report.txt"));
        EXPECT_EQ(observer.asked.size(), c.replaceUnchecked ? 0u : 1u);
        if (c.outcome == RestoreOutcome::NotReplaced) {
            EXPECT_EQ(ReadAll(target), "the user's own words");
            EXPECT_NE(result.message.find("it was not written over the existing " + target), std::string::npos)
                << result.message;
        } else {
            EXPECT_NE(ReadAll(target), "the user's own words");
        }
        EXPECT_EQ(StoreFiles(), std::vector<std::string>{"txt.troper"}) << "no claim, nothing temporary";
    }
    // No file there: written, and nothing asked about replacing.
    fs::remove(target);
    observer.asked.clear();
    observer.answers = {false};
    EXPECT_EQ(Restore(target).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(target), original);
    EXPECT_EQ(observer.asked, std::vector<std::string>{"report.txt could not be checked: remove it from the store anyway?"});
}

// A restored file gets the mode a new file would get, or that of the file
// it replaces; the store keeps 0600.
TEST_F(HideRestore, ARestoredFileGetsTheModeAUserExpects) {
    request.wipe = false;
    const mode_t old = ::umask(027);
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    struct stat st {};
    ASSERT_EQ(::stat((StoreFolder() + "/txt.troper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(Restore(work / "new").outcome, RestoreOutcome::Restored);
    ASSERT_EQ(::stat((work / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ::umask(old);

    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    WriteAll(work / "existing", "old");
    ASSERT_EQ(::chmod((work / "existing").c_str(), 0604), 0);
    ASSERT_EQ(Restore(work / "existing").outcome, RestoreOutcome::Restored);
    ASSERT_EQ(::stat((work / "existing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadAll(work / "existing"), original);
}

// An access ACL in the kernel's form: entries of tag, permissions and id.
std::string Acl(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
    std::string value;
    const auto put = [&value](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);   // the version
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return value;
}

std::optional<std::string> AclOf(const std::string& path) {
    std::string value(256, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), platform::kAccessAclXattr, value.data(), value.size());
    if (n < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(n));
    return value;
}

// A restored file is never more open than a new file of the user's: one
// that replaces the user's own file keeps its permission bits and ACL but
// never a special bit; one that replaces another user's file, or a link,
// gets the new-file mode and no ACL.
TEST_F(HideRestore, ARestoredFileIsNeverMoreOpenThanANewFile) {
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // 0600 and u:1000:rw: ls shows 0660, the mask; the group itself has nothing.
    const std::string acl = Acl({{0x01, 6, kNone}, {0x02, 6, 1000}, {0x04, 0, kNone}, {0x10, 6, kNone}, {0x20, 0, kNone}});
    const bool root = testing::RunningAsRoot();
    struct Case {
        const char* what;
        bool others;            // the file belongs to another user (needs root)
        mode_t mode;
        bool withAcl;
        bool link;              // a symbolic link to a file of the user's
        mode_t restored;
        bool aclRestored;
    };
    const Case cases[] = {
        {"own file", false, 0640, false, false, 0640, false},
        {"own file with special bits", false, 06755, false, false, 0755, false},
        {"own file with an ACL", false, 0600, true, false, 0660, true},
        {"another user's file open to all", true, 0666, false, false, 0600, false},
        {"another user's file with an ACL", true, 0600, true, false, 0600, false},
        {"a link to an own file", false, 0644, false, true, 0600, false},
    };
    request.wipe = false;
    const mode_t old = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.others && !root) continue;
        ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
        const std::string target = work / "shared.txt";
        const std::string real = c.link ? work / "linked.txt" : target;
        WriteAll(real, "planted");
        if (c.link) fs::create_symlink(real, target);
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.withAcl && ::setxattr(real.c_str(), platform::kAccessAclXattr, acl.data(), acl.size(), 0) != 0) {
            ASSERT_TRUE(errno == EOPNOTSUPP || errno == ENOTSUP) << std::strerror(errno);
            ::umask(old);
            GTEST_SKIP() << "the file system of " << work.Path() << " has no ACLs";
        }
        if (c.others) {
            ASSERT_EQ(::chown(real.c_str(), 54321, 54321), 0);
        }

        const RestoreResult r = Restore(target);
        ASSERT_EQ(r.outcome, RestoreOutcome::Restored) << r.message;
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.restored);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(AclOf(target), c.aclRestored ? std::optional<std::string>(acl) : std::nullopt);
        EXPECT_EQ(ReadAll(target), original);
        fs::remove(target);
        fs::remove(real);
    }
    ::umask(old);
}

TEST_F(HideRestore, AWipeWhoseLastPassDoesNotReadBackIsReported) {
    // Every read of the hide goes through (the source, then the store
    // file's magic and body, each read seeing its end); the wipe's
    // read-back fails.
    const std::int64_t size = static_cast<std::int64_t>(original.size());
    platform::faults::FailReadsAfter(size + 9 + size + 1);
    const HideResult r = Hide();
    platform::faults::Reset();
    EXPECT_EQ(r.outcome, HideOutcome::Hidden);
    EXPECT_EQ(r.passes, 2);
    EXPECT_EQ(r.message, source +
                             " was hidden and overwritten 2 times, but the last pass did not read back as it was "
                             "written: do not count on the original being unreadable.");
}

// The strong lock: recognised by its magic, the whole password counts, a
// wrong one is refused and the file kept; a strong file made elsewhere is
// proven by its own authentication.
TEST_F(HideRestore, StronglyLockedFilesComeBackOnlyWithTheWholePassword) {
    request.form = StoredForm::StrongLocked;
    request.password = "secret1";
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string storePath = StoreFolder() + "/txt.troper";
    EXPECT_EQ(store->FormOf("report.txt"), StoredForm::StrongLocked);
    EXPECT_TRUE(TStrongLock::IsStrongMagic(ReadAll(storePath).data(), kStrongMagicSize));

    const RestoreResult wrong = Restore(work / "back", true, "secrZZZZZZ");
    EXPECT_EQ(wrong.outcome, RestoreOutcome::WrongPassword) << wrong.message;
    EXPECT_FALSE(Exists(work / "back"));
    EXPECT_TRUE(Exists(storePath));
    const RestoreResult right = Restore(work / "back", true, "secret1");
    ASSERT_EQ(right.outcome, RestoreOutcome::Restored) << right.message;
    EXPECT_TRUE(right.removed);
    EXPECT_EQ(ReadAll(work / "back"), original);

    TStrongLock maker;
    maker.Password = "elsewhere";
    ASSERT_TRUE(maker.EncryptFile(source, storePath));
    fs::remove(work / "back");
    const RestoreResult made = Restore(work / "back", true, "elsewhere");
    EXPECT_EQ(made.outcome, RestoreOutcome::Restored) << made.message;
    EXPECT_TRUE(made.removed);
    EXPECT_TRUE(observer.asked.empty());
    EXPECT_EQ(ReadAll(work / "back"), original);
}

// Every extended attribute of a file: name and value.
std::vector<std::pair<std::string, std::string>> AttributesOf(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> found;
    std::string names(4096, '\0');
    const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n); at += std::strlen(names.data() + at) + 1) {
        const std::string name = names.data() + at;
        std::string value(4096, '\0');
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        found.emplace_back(name, value);
    }
    return found;
}

// A strong entry keeps nothing computed from its plain bytes outside its
// ciphertext: no checksum attribute, no record; what attributes it has
// hold neither the crc32 of its bytes nor its length. Its restore is
// proven by its own authentication.
TEST_F(HideRestore, AStrongEntryKeepsNothingComputedFromItsPlainBytes) {
    const std::string secret = "kq7zm\n";
    WriteAll(source, secret);
    request.form = StoredForm::StrongLocked;
    request.password = "a passphrase of some length";
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string storePath = StoreFolder() + "/txt.troper";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x",
                  static_cast<unsigned>(crc32_z(0, reinterpret_cast<const Bytef*>(secret.data()), secret.size())));
    for (const auto& [name, value] : AttributesOf(storePath)) {
        EXPECT_EQ(value.find(crc), std::string::npos) << name;
        EXPECT_EQ(name, "user.DOSATTRIB") << "an attribute of its own: " << name << "=" << value;
    }
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"txt.troper"});

    EXPECT_EQ(Restore(work / "back", true, "a passphrase of some lengtH").outcome, RestoreOutcome::WrongPassword);
    const RestoreResult right = Restore(work / "back", true, "a passphrase of some length");
    ASSERT_EQ(right.outcome, RestoreOutcome::Restored) << right.message;
    EXPECT_TRUE(right.removed);
    EXPECT_EQ(ReadAll(work / "back"), secret);
}

// Gives the strong entry hidden as report.txt the checksum of its plain
// bytes, in its attribute and its record, as earlier versions kept them.
void KeepPlainChecksumAsEarlierVersionsDid(const std::string& original, bool xattrs) {
    const std::string storePath = StoreFolder() + "/txt.troper";
    const uLong plainCrc = crc32_z(0, reinterpret_cast<const Bytef*>(original.data()), original.size());
    char text[16];
    std::snprintf(text, sizeof text, "crc32:%08x", static_cast<unsigned>(plainCrc));
    if (xattrs) {
        ASSERT_EQ(::setxattr(storePath.c_str(), kChecksumXattr, text, 14, 0), 0);
    }
    fs::create_directories(StoreFolder() + "/.cloakbox-sums");
    WriteAll(StoreFolder() + "/.cloakbox-sums/txt.troper",
             RecordText(static_cast<std::uint32_t>(plainCrc), static_cast<std::int64_t>(fs::file_size(storePath))));
}

// Checksums that earlier versions kept beside strong entries go when their
// store first opens, and the user hears of it once; a strong locked file
// hidden as a plain copy keeps the checksum of its own bytes.
TEST_F(HideRestore, AStoreOfAnEarlierVersionLosesTheChecksumsOfStrongEntries) {
    request.wipe = false;
    request.form = StoredForm::StrongLocked;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string storePath = StoreFolder() + "/txt.troper";
    const std::string copied = ReadAll(storePath);
    // As an earlier version left it: the crc32 of the plain bytes, twice,
    // and no mark of this version's layout.
    KeepPlainChecksumAsEarlierVersionsDid(original, xattrs);
    ASSERT_TRUE(fs::remove(StoreFolder() + "/" + kLayoutMark));
    // A strong locked file hidden as it is (Lock off).
    WriteAll(work / "locked", copied);
    source = work / "locked";
    request.form = StoredForm::Plain;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);

    store.reset();
    Store::Opened opened = Store::Open(true);
    ASSERT_TRUE(opened.store);
    EXPECT_NE(opened.notice.find("kept a checksum of the plain bytes beside 1 strongly locked file"), std::string::npos)
        << opened.notice;
    EXPECT_FALSE(Exists(SumsFolder() + "/txt.troper"));
    EXPECT_TRUE(Exists(SumsFolder() + "/dekcol"));
    for (const auto& [name, value] : AttributesOf(storePath)) EXPECT_NE(name, kChecksumXattr);
    EXPECT_TRUE(Exists(StoreFolder() + "/" + kLayoutMark));
    EXPECT_EQ(Store::Open(true).notice, "") << "told once";

    store = std::move(opened.store);
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);
    const RestoreResult plain = Restore(work / "plain", true, "secret", "locked");
    ASSERT_EQ(plain.outcome, RestoreOutcome::Restored) << plain.message;
    EXPECT_TRUE(plain.removed) << "still proven by its own checksum";
    EXPECT_EQ(ReadAll(work / "plain"), copied);
}

// The tidy runs once per store. Once the store bears the mark of this
// version's layout, opening it reads none of its entries, whatever they
// hold or however they fail; a tidy that could not look at every entry
// writes no mark, and the next open does the work whole.
TEST_F(HideRestore, AStoreIsTidiedOnceAndMarkedOnlyWhenTheTidyIsDone) {
    request.wipe = false;
    request.form = StoredForm::StrongLocked;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string mark = StoreFolder() + "/" + kLayoutMark;
    const std::string record = SumsFolder() + "/txt.troper";
    ASSERT_TRUE(Exists(mark));
    KeepPlainChecksumAsEarlierVersionsDid(original, xattrs);
    store.reset();

    // Marked: neither an unreadable store file nor a checksum beside a
    // strong entry is looked at.
    platform::faults::FailReadsAfter(0);
    Store::Opened opened = Store::Open(true);
    platform::faults::Reset();
    ASSERT_TRUE(opened.store) << opened.message;
    EXPECT_EQ(opened.notice, "");
    opened = Store::Open(false);
    ASSERT_TRUE(opened.store) << opened.message;
    EXPECT_EQ(opened.notice, "");
    EXPECT_TRUE(Exists(record)) << "no open reads the entries again";

    // Unmarked, as a store of an earlier version: the entry cannot be read,
    // so the tidy is not done and no mark says it is; the store opens.
    ASSERT_TRUE(fs::remove(mark));
    platform::faults::FailReadsAfter(0);
    opened = Store::Open(false);
    platform::faults::Reset();
    ASSERT_TRUE(opened.store) << opened.message;
    EXPECT_EQ(opened.notice, "");
    EXPECT_FALSE(Exists(mark));
    EXPECT_TRUE(Exists(record));
    EXPECT_EQ(opened.store->ListHiddenNames(), std::vector<std::string>{"report.txt"});

    // The next open does it whole, and only then marks the store.
    opened = Store::Open(false);
    ASSERT_TRUE(opened.store) << opened.message;
    EXPECT_NE(opened.notice.find("beside 1 strongly locked file"), std::string::npos) << opened.notice;
    EXPECT_FALSE(Exists(record));
    EXPECT_TRUE(Exists(mark));
    EXPECT_EQ(opened.store->ListHiddenNames(), std::vector<std::string>{"report.txt"}) << "the mark is no entry";
    store = std::move(opened.store);
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);
}

// Every file of an entry carries its date stamp: the record too, and an
// old record that carries the time of its hide gets it when the store of
// an earlier version first opens.
TEST_F(HideRestore, ChecksumRecordsCarryTheDateStamp) {
    request.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::time_t stamp = *platform::DosDateTimeToTime(kStamp);
    const std::string record = SumsFolder() + "/txt.troper";
    struct stat st {};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, stamp);
    EXPECT_EQ(st.st_atim.tv_sec, stamp);

    // As an earlier version left it: the record with the time of the
    // hide, in a store without the mark of this version's layout.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), now, 0), 0);
    ASSERT_TRUE(fs::remove(StoreFolder() + "/" + kLayoutMark));
    store.reset();
    ASSERT_TRUE(OpenStore());
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, stamp);
}

// Someone else writes to the original while it is being overwritten: the
// wipe stops there, leaves the file, and says so; the store keeps the
// version that was hidden.
TEST_F(HideRestore, AWriteToTheOriginalDuringItsWipeStopsTheWipe) {
    const std::string big = RandomBytes(1 << 20, 21);
    WriteAll(source, big);
    request.multiplier = 5;
    const std::string edit = "an edit saved during the wipe";
    const std::function<void()> write = [&] {
        // Written in place by another program; the loop waits until the
        // kernel gives the write a change time of its own.
        struct stat before {};
        ASSERT_EQ(::stat(source.c_str(), &before), 0);
        platform::File other = platform::File::OpenReadWrite(source);
        for (struct stat after {};;) {
            ASSERT_EQ(::pwrite(other.Fd(), edit.data(), edit.size(), 100), static_cast<ssize_t>(edit.size()));
            ASSERT_EQ(::fstat(other.Fd(), &after), 0);
            if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
        }
    };
    // At the wipe's second report, when its first mebibyte is written.
    observer.onWiping = [&] { observer.onWiping = write; };
    const HideResult r = Hide();
    EXPECT_EQ(r.outcome, HideOutcome::Hidden);
    EXPECT_NE(r.message.find("it changed while it was being overwritten"), std::string::npos) << r.message;
    EXPECT_LT(r.passes, 6);
    EXPECT_EQ(ReadAll(source).substr(100, edit.size()), edit) << "the edit is still in the file";
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), big);
}

}  // namespace
}  // namespace cloakbox::store
