// Hiding and restoring files, the faults that must lose nothing included.
#include "platform/Attributes.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "tests/store/StoreFixture.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>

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
        ASSERT_TRUE(CreateStore());
        xattrs = platform::UserXattrsSupported(StoreFolder());
        original = RandomBytes(70001, 3);
        source = work / "report.txt";
        WriteAll(source, original);
        settings.keyBytes = "secret";
        settings.packedDate = kStamp;
        settings.multiplier = 9;   // two passes keep the tests quick
        hooks.prompt = &prompt;
        hooks.listed = [this](const std::string& n) { events.push_back("listed " + n); };
        hooks.wiped = [this](const std::string& n) { events.push_back("wiped " + n); };
    }
    void TearDown() override {
        platform::faults::Reset();
        StoreFixture::TearDown();
    }

    HideResult Hide() { return HideFile(source, settings, hooks, crypt, copier, wiper); }
    RestoreResult Restore(const std::string& target, bool unlock = true, const std::string& key = "secret") {
        RestoreSettings r;
        r.unlock = unlock;
        r.keyBytes = key;
        return RestoreFile("report.txt", target, r, crypt, copier, &prompt);
    }
    // Regular files in the store and its folder for partial files.
    std::vector<std::string> StoreFiles() {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(StoreFolder()))
            if (!e.is_directory()) found.push_back(e.path().filename().string());
        return found;
    }

    bool xattrs = false;
    std::string original;
    std::string source;
    HideSettings settings;
    HideHooks hooks;
    testing::ScriptedPrompt prompt;
    std::vector<std::string> events;
    THSCrypt crypt;
    TCopyFile copier;
    Twipe wiper;
};

TEST_F(HideRestore, EveryOptionCombinationComesBackByteForByte) {
    for (const bool lock : {true, false})
        for (const bool date : {true, false})
            for (const bool wipe : {true, false}) {
                SCOPED_TRACE(std::string(lock ? "lock" : "copy") + (date ? " date" : "") + (wipe ? " wipe" : ""));
                WriteAll(source, original);
                events.clear();
                settings.lock = lock;
                settings.changeDate = date;
                settings.wipe = wipe;
                const HideResult hidden = Hide();
                ASSERT_EQ(hidden.outcome, HideOutcome::Hidden) << hidden.message;
                EXPECT_EQ(hidden.message, "");
                const std::string storePath = StoreFolder() + "/txt.troper";
                EXPECT_EQ(hidden.storePath, storePath);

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
                    EXPECT_TRUE(ReadChecksum(storePath));
                }
                EXPECT_EQ(ReadAll(source) == original, !wipe);
                EXPECT_EQ(events, wipe ? (std::vector<std::string>{"listed report.txt", "wiped report.txt"})
                                       : (std::vector<std::string>{"listed report.txt"}));
                EXPECT_EQ(ListHiddenNames(), std::vector<std::string>{"report.txt"});

                const std::string target = work / "back";
                const RestoreResult restored = Restore(target);
                ASSERT_EQ(restored.outcome, RestoreOutcome::Restored) << restored.message;
                EXPECT_EQ(ReadAll(target), original);
                EXPECT_FALSE(Exists(storePath));
                EXPECT_TRUE(ListHiddenNames().empty());
                EXPECT_TRUE(StoreFiles().empty());
                fs::remove(target);
            }
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(HideRestore, AStoredNameIsRefusedAndTheOriginalKept) {
    settings.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string stored = ReadAll(StoreFolder() + "/txt.troper");
    settings.wipe = true;
    for (const bool lock : {true, false}) {
        settings.lock = lock;
        events.clear();
        const HideResult again = Hide();
        EXPECT_EQ(again.outcome, HideOutcome::AlreadyStored);
        EXPECT_EQ(again.message,
                  "report.txt is already hidden: hiding it again would replace the file hidden first.");
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(ReadAll(source), original);
        EXPECT_EQ(ReadAll(StoreFolder() + "/txt.troper"), stored);
    }
}

TEST_F(HideRestore, AFailedLockLeavesNothingAndTouchesNothing) {
    platform::faults::FailWritesAfter(4000);
    const HideResult r = Hide();
    platform::faults::Reset();
    EXPECT_EQ(r.outcome, HideOutcome::NotStored);
    EXPECT_NE(r.message.find(source), std::string::npos) << r.message;
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadAll(source), original);
    EXPECT_TRUE(ListHiddenNames().empty());
    EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(HideRestore, AFailedCopyRaisesAndLeavesNothing) {
    settings.lock = false;
    platform::faults::FailWritesAfter(4000);
    EXPECT_THROW(Hide(), platform::IoError);
    platform::faults::Reset();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadAll(source), original);
    EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(HideRestore, AStoreFileThatReadsBackWrongIsRemovedAndTheOriginalKept) {
    // The lock reads the source whole; the read-back fails part way.
    platform::faults::FailReadsAfter(static_cast<std::int64_t>(original.size()) + 9 + 1000);
    const HideResult r = Hide();
    platform::faults::Reset();
    EXPECT_EQ(r.outcome, HideOutcome::NotVerified);
    EXPECT_NE(r.message.find(source), std::string::npos);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadAll(source), original);
    EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(HideRestore, OnlyRegularFilesAreHidden) {
    fs::create_directory(work / "folder");
    fs::create_symlink(source, work / "link");
    for (const std::string& path : {work / "missing", work / "folder", work / "link"}) {
        source = path;
        const HideResult r = Hide();
        EXPECT_EQ(r.outcome, HideOutcome::NotStored) << path;
        EXPECT_NE(r.message.find(path), std::string::npos) << r.message;
    }
    EXPECT_EQ(ReadAll(work / "report.txt"), original);
    EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(HideRestore, AFailedStampIsReportedAndTheFileStillHidden) {
    settings.packedDate = 0;
    settings.wipe = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"Cloakbox|setfiledate " + StoreFolder() + "/txt.troper not = 0"});

    std::vector<std::string> stamped;
    hooks.stampDate = [&](const std::string& p) { stamped.push_back(p); };
    source = work / "other";
    WriteAll(source, "x");
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    EXPECT_EQ(stamped, std::vector<std::string>{StoreFolder() + "/rehto"});
}

TEST_F(HideRestore, AnOriginalThatCannotBeOverwrittenIsHiddenButNotReportedWiped) {
    // The store copy is made from a file its user may only read: the wipe
    // cannot open it, and the user must hear that the original is still there.
    source = home / "readonly.txt";
    WriteAll(source, original);
    ASSERT_EQ(::chmod(source.c_str(), 0400), 0);
    const std::string skip = testing::AsUnprivilegedUser(home.Path(), [&] {
        const HideResult r = Hide();
        EXPECT_EQ(r.outcome, HideOutcome::Hidden);
        EXPECT_NE(r.message.find("readonly.txt was hidden, but it could not be overwritten"), std::string::npos)
            << r.message;
        EXPECT_EQ(events, std::vector<std::string>{"listed readonly.txt"});
        EXPECT_EQ(wiper.PassesDone(), 0);
        EXPECT_EQ(ReadAll(source), original);
        EXPECT_TRUE(IsStored("readonly.txt"));
    });
    if (!skip.empty()) GTEST_SKIP() << skip;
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
    EXPECT_EQ(ListHiddenNames(), std::vector<std::string>{"report.txt"});
    ASSERT_EQ(Restore(target).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(target), original);
}

TEST_F(HideRestore, ADamagedPlainCopyStaysHidden) {
    if (!xattrs) GTEST_SKIP() << "the file system refuses user extended attributes: no checksum to check against";
    settings.lock = false;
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
    settings.wipe = false;
    settings.lock = false;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    ASSERT_EQ(Restore(work / "plain", /*unlock=*/true).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "plain"), original);

    settings.lock = true;
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    const std::string locked = ReadAll(StoreFolder() + "/txt.troper");
    ASSERT_EQ(Restore(work / "locked", /*unlock=*/false).outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "locked"), locked);
}

TEST_F(HideRestore, StoreFileWithoutChecksumIsRestoredUnchecked) {
    THSCrypt maker;
    maker.Key = "secret";
    ASSERT_TRUE(maker.EncryptFile(source, StoreFolder() + "/txt.troper"));
    ASSERT_FALSE(ReadChecksum(StoreFolder() + "/txt.troper"));
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);
}

TEST_F(HideRestore, AnExistingTargetIsReplaced) {
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    WriteAll(work / "back", "old contents");
    ASSERT_EQ(Restore(work / "back").outcome, RestoreOutcome::Restored);
    EXPECT_EQ(ReadAll(work / "back"), original);
}

TEST_F(HideRestore, AMissingStoreFileIsReported) {
    const RestoreResult r = Restore(work / "back");
    EXPECT_EQ(r.outcome, RestoreOutcome::Missing);
    EXPECT_NE(r.message.find("report.txt"), std::string::npos);
    EXPECT_FALSE(Exists(work / "back"));
}

TEST_F(HideRestore, AnUnsafeStoreFolderIsRefusedOnHideAndRestore) {
    ASSERT_EQ(Hide().outcome, HideOutcome::Hidden);
    ASSERT_EQ(::chmod(StoreFolder().c_str(), 0777), 0);
    const RestoreResult r = Restore(work / "back");
    EXPECT_EQ(r.outcome, RestoreOutcome::Failed);
    EXPECT_NE(r.message.find("writable by other users"), std::string::npos) << r.message;
    EXPECT_FALSE(Exists(work / "back"));
    EXPECT_TRUE(Exists(StoreFolder() + "/txt.troper"));

    const std::string other = work / "other.txt";
    WriteAll(other, "not for a shared folder");
    const HideResult h = HideFile(other, settings, hooks, crypt, copier, wiper);
    EXPECT_EQ(h.outcome, HideOutcome::NotStored);
    EXPECT_NE(h.message.find("writable by other users"), std::string::npos) << h.message;
    EXPECT_EQ(ReadAll(other), "not for a shared folder");
    EXPECT_FALSE(IsStored("other.txt"));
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
}

}  // namespace
}  // namespace cloakbox::store
