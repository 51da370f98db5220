// SPDX-License-Identifier: GPL-3.0-or-later
// hide, list and unhide through the real binary, with real faults: a full
// disk (a file-size limit), a killed process, a store file removed behind
// the program's back, an unsafe or read-only store folder, a vanished source.
#include "platform/Files.hpp"
#include "store/Store.hpp"
#include "tests/cli/RunCli.hpp"
#include "tests/support/Trees.hpp"

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

namespace cloakbox {
namespace {

using cli_test::Child;
using cli_test::Outcome;
using cli_test::RunCli;
using cli_test::RunOptions;
using cli_test::WritesUnnamedFileIn;
using testing::Exists;
using testing::RandomBytes;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// Reports whether any entry of folder starts with platform::kTempPrefix. A folder that cannot be
// opened counts as having none, so a partial folder that was never made passes the check. The loop
// reads every entry and does not stop at the first match.
bool HasTempFile(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* d = ::readdir(dir))
        if (std::string(d->d_name).rfind(platform::kTempPrefix, 0) == 0) found = true;
    ::closedir(dir);
    return found;
}

// Each test gets its own home and work folders. With points the program's data home at home/xdg,
// and the store paths below are built from that same root, so changing one means changing the
// other.
class CliStore : public ::testing::Test {
protected:
    RunOptions With(const std::string& input = "") const {
        RunOptions o;
        o.dataHome = home / "xdg";
        // The text the program reads as its input. The tests put the password here followed by a
        // newline, or leave it empty when no password is wanted.
        o.input = input;
        return o;
    }
    // The store lies under the data home given by With, here home/xdg/cloakbox/cb.
    std::string Store() const { return home / "xdg/cloakbox/cb"; }
    std::string Partial() const { return Store() + "/.cloakbox-partial"; }
    // Every entry of the store but the folder for partial files and what
    // is in it, and the mark of the store's layout.
    std::vector<std::string> StoreEntries() const {
        std::vector<std::string> found;
        // recursive_directory_iterator throws on a missing path. A store that was never made
        // therefore returns an empty list, and counts as empty.
        if (!fs::exists(Store())) return found;
        for (const auto& e : fs::recursive_directory_iterator(Store()))
            if (e.path().string().rfind(Partial(), 0) != 0 && e.path() != fs::path(Store()) / ".cloakbox-layout-2")
                found.push_back(e.path().string());
        return found;
    }

    // home holds the data home and so the store. work holds the files that are hidden and
    // restored.
    TempDir home;
    TempDir work;
};

TEST_F(CliStore, HideListUnhideRoundTripWithTheDefaults) {
    const std::string original = RandomBytes(123457, 5);
    WriteAll(work / "report.txt", original);
    WriteAll(work / "a", "tiny");

    Outcome r = RunCli({"hide", work / "report.txt", work / "a"}, With("pass word\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --no-wipe, hide overwrites the original in place, so its bytes no longer match.
    EXPECT_NE(ReadAll(work / "report.txt"), original) << "the original is wiped by default";
    // A store file is named by the source name reversed, so "report.txt" becomes "txt.troper". Its
    // first 9 bytes are the HSCRYPT32 header of the locked form.
    EXPECT_EQ(ReadAll(Store() + "/txt.troper").substr(0, 9), "HSCRYPT32");

    r = RunCli({"list"}, With());
    EXPECT_EQ(r.status, 0) << r.err;
    // "a" was given second but is listed first, so list does not follow the order given to hide.
    EXPECT_EQ(r.out, "a\nreport.txt\n");

    // The target here is the work folder itself, and the file comes back inside it as
    // work/report.txt.
    r = RunCli({"unhide", "report.txt", work.Path()}, With("pass word\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(work / "report.txt"), original);
    // A successful unhide removes the entry, leaving only "a".
    EXPECT_EQ(RunCli({"list"}, With()).out, "a\n");
}

TEST_F(CliStore, WrongPasswordAndNoPasswordLoseNothing) {
    WriteAll(work / "f", "contents");
    ASSERT_EQ(RunCli({"hide", work / "f", "--no-wipe"}, With("right\n")).status, 0);
    // --no-wipe above kept f, so this step only tests unhide. A wrong password gives status 1 and
    // creates no target.
    Outcome r = RunCli({"unhide", "f", work / "back"}, With("wrong\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the password does not match"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(work / "back"));
    // Empty input means no password is given. hide fails with status 1 and the original keeps its
    // bytes.
    r = RunCli({"hide", work / "f"}, With(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadAll(work / "f"), "contents");
    // The failed unhide left the entry, so f is still listed.
    EXPECT_EQ(RunCli({"list"}, With()).out, "f\n");
}

TEST_F(CliStore, OptionsAndUsageErrors) {
    WriteAll(work / "plain.txt", "plain bytes");
    // --no-lock stores the bytes as they are, so no password is read. --date sets the store file's
    // modification time.
    Outcome r = RunCli({"hide", "--no-lock", "--no-wipe", "--date", "1999-12-31", work / "plain.txt"}, With());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(Store() + "/txt.nialp"), "plain bytes");
    struct stat st {};
    ASSERT_EQ(::stat((Store() + "/txt.nialp").c_str(), &st), 0);
    std::tm tm{};
    const std::time_t t = st.st_mtim.tv_sec;
    localtime_r(&t, &tm);
    // tm_year counts from 1900, so 99 is the 1999 given to --date.
    EXPECT_EQ(tm.tm_year, 99);
    EXPECT_EQ(tm.tm_hour, 20);

    // Each malformed call must exit with 2, the usage status, not 1. The cases are: hide with no
    // file, a date the program refuses, month 13, a multiplier of 11 (10 is accepted elsewhere),
    // an unknown option, unhide with one argument, a name with a slash, and list with an extra
    // word.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"hide"},
             {"hide", "x", "--date", "1979-01-01"},
             {"hide", "x", "--date", "2002-13-01"},
             {"hide", "x", "--multiplier", "11"},
             {"hide", "x", "--bogus"},
             {"unhide", "only-one"},
             {"unhide", "a/b", "t"},
             {"list", "extra"},
         })
        EXPECT_EQ(RunCli(args, With()).status, 2) << args.back();
}

TEST_F(CliStore, FullDiskLeavesTheOriginalAndNothingInTheStore) {
    const std::string original = RandomBytes(1 << 20, 9);
    WriteAll(work / "big.bin", original);
    RunOptions o = With("pw\n");
    // 256 KiB is a quarter of the 1 MiB source, so writing the store file runs into the limit
    // partway.
    o.fileSizeLimit = 256 * 1024;
    const Outcome r = RunCli({"hide", work / "big.bin"}, o);
    // On POSIX systems, passing a file-size limit raises SIGXFSZ by default. The program must
    // report a write error instead of dying from it.
    EXPECT_EQ(r.signal, 0) << "the size limit must show as an error, not kill the program";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("big.bin"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(work / "big.bin"), original);
    EXPECT_EQ(RunCli({"list"}, With()).out, "");
    EXPECT_TRUE(StoreEntries().empty());
    // The half-written file must not remain in the partial folder either.
    EXPECT_FALSE(HasTempFile(Partial()));
}

// Reads the file in 1 MiB chunks and folds each chunk into a zlib CRC-32, so a 200 MiB file is
// never held whole in memory. crc32_z(0, Z_NULL, 0) gives the starting value, and the loop ends
// when Read returns 0.
std::uint32_t Crc32Of(const std::string& path) {
    platform::File f = platform::File::OpenRead(path);
    std::vector<std::uint8_t> buffer(1 << 20);
    uLong crc = crc32_z(0L, Z_NULL, 0);
    for (std::size_t got; (got = f.Read(buffer.data(), buffer.size())) > 0;) crc = crc32_z(crc, buffer.data(), got);
    return static_cast<std::uint32_t>(crc);
}


TEST_F(CliStore, KilledWhileLockingLeavesNoStoreFileAndTheOriginal) {
    const std::string big = work / "big.bin";
    {
        const std::string block = RandomBytes(1 << 20, 11);
        // Builds a 200 MiB file from one 1 MiB block written 200 times, so that hiding it takes
        // long enough to be killed midway. Commit makes the file appear under its name.
        platform::AtomicFile out(big, platform::Replace::Yes);
        for (int i = 0; i < 200; ++i) out.Write(block.data(), block.size());
        out.Commit();
    }
    // Only a checksum is kept to compare against, not 200 MiB of bytes.
    const std::uint32_t before = Crc32Of(big);

    // Child starts the program and returns without waiting for it.
    Child child({"hide", big, "--no-wipe"}, With("pw\n"));
    bool ended = false;
    // No sleeping: the kill must land while the store file is being written.
    while (!WritesUnnamedFileIn(child.Pid(), Store()))
        if ((ended = child.Ended())) break;
    // SIGKILL cannot be caught, so none of the program's own cleanup runs.
    if (!ended) ::kill(child.Pid(), SIGKILL);
    const Outcome r = child.Wait();
    // If the child ended first, nothing was interrupted and the test has nothing to check.
    if (r.signal != SIGKILL) GTEST_SKIP() << "the hide finished before it could be killed (status " << r.status << ")";

    EXPECT_EQ(Crc32Of(big), before);
    // "nib.gib" is the store name for "big.bin".
    EXPECT_FALSE(Exists(Store() + "/nib.gib"));
    EXPECT_TRUE(StoreEntries().empty()) << "the unnamed file went with the process";
    EXPECT_FALSE(HasTempFile(Partial()));
    const Outcome list = RunCli({"list"}, With());
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "");
}

TEST_F(CliStore, StoreFileRemovedByAnotherProgram) {
    WriteAll(work / "f", "contents");
    // With --no-lock no password is read, so the input is empty.
    ASSERT_EQ(RunCli({"hide", work / "f", "--no-wipe", "--no-lock"}, With()).status, 0);
    // The store file is removed directly, not through unhide, so the store still holds the entry
    // while the file is gone.
    fs::remove(Store() + "/f");
    const Outcome r = RunCli({"unhide", "f", work / "back"}, With());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("f could not be restored"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(work / "back"));
}

// A stop signal in the middle of many files: the tool ends with 128 + the
// signal, and every file is whole where it is: listed, it comes back
// exactly; not listed, its original is untouched.
TEST_F(CliStore, AStopAmongManyFilesLosesNone) {
    // There are 150 files of 4096 bytes. Each gets its own second argument to RandomBytes, so
    // their contents differ and a mix-up would show.
    const int count = 150;
    std::vector<std::string> args{"hide"};
    std::vector<std::string> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(RandomBytes(4096, 200 + static_cast<std::uint32_t>(i)));
        args.push_back(work / ("m" + std::to_string(i)));
        WriteAll(args.back(), bytes.back());
    }
    // This is true once the store holds a regular file whose name does not start with '.', meaning
    // a named entry rather than the layout mark or partial work. The error_code makes a store that
    // does not exist yet give false instead of throwing.
    const auto anyNamed = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Store(), ec))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') return true;
        return false;
    };
    Child child(args, With("pw\n"));
    bool ended = false;
    // Once the first group is named, while its originals are being wiped
    // or the next group written.
    while (!anyNamed())
        if ((ended = child.Ended())) break;
    // Unlike SIGKILL, SIGTERM can be caught, so the program may stop in its own way and report it.
    if (!ended) ::kill(child.Pid(), SIGTERM);
    const Outcome r = child.Wait();
    if (ended || r.status == 0) GTEST_SKIP() << "the hide finished before it could be stopped";
    // 143 is 128 + 15, the number of SIGTERM.
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;

    // The leading newline lets every name, the first one included, be found as "\n" + name + "\n".
    // Matching whole lines also keeps "m1" from matching "m10".
    const std::string listed = "\n" + RunCli({"list"}, With()).out;
    int hidden = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i);
        if (listed.find("\n" + name + "\n") == std::string::npos) {
            // A file missing from the list must still hold exactly its original bytes.
            EXPECT_EQ(ReadAll(work / name), bytes[static_cast<std::size_t>(i)])
                << name << " is not hidden, and changed";
            continue;
        }
        ++hidden;
        // A listed file must unhide with the password into back-<name> and give back its bytes.
        ASSERT_EQ(RunCli({"unhide", name, work / ("back-" + name)}, With("pw\n")).status, 0) << name;
        EXPECT_EQ(ReadAll(work / ("back-" + name)), bytes[static_cast<std::size_t>(i)]) << name;
    }
    // The kill waited for a named entry, so at least one file should be listed.
    EXPECT_GT(hidden, 0);
    EXPECT_FALSE(HasTempFile(Partial()));
}

TEST_F(CliStore, VanishedSourceIsReportedAndTheRestStillHidden) {
    WriteAll(work / "here", "here");
    // "gone" was never written, so hiding it fails. "here", given after it, must still be hidden.
    const Outcome r = RunCli({"hide", work / "gone", work / "here", "--no-wipe"}, With("pw\n"));
    EXPECT_EQ(r.status, 1);
    // The error names the missing path, and the status is 1 even though another file succeeded.
    EXPECT_NE(r.err.find(work / "gone"), std::string::npos) << r.err;
    EXPECT_EQ(RunCli({"list"}, With()).out, "here\n");
}

// A store folder others may use is made private and the user told; one
// that belongs to someone else is refused.
TEST_F(CliStore, StoreFoldersOpenToOthersAreMadePrivateForeignOnesRefused) {
    WriteAll(work / "f", "contents");
    fs::create_directories(Store());
    // The store folder is made ahead of the program and opened to everyone.
    ASSERT_EQ(::chmod(Store().c_str(), 0777), 0);
    const Outcome r = RunCli({"hide", work / "f", "--no-wipe"}, With("pw\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(Store() + " could be used by other users; Cloakbox has made it private"), std::string::npos)
        << r.err;
    // After the run the folder is exactly 0700: owner read, write and search, nothing for group or
    // others.
    EXPECT_EQ(fs::status(Store()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(RunCli({"list"}, With()).out, "f\n");

    // Only root can give the folder to another owner, so the rest of the test needs root.
    if (!testing::RunningAsRoot()) return;
    // The new owner and group differ from root's 0, so the store now belongs to someone other than
    // the caller.
    ASSERT_EQ(::chown(Store().c_str(), 54321, 54321), 0);
    WriteAll(work / "g", "more");
    const Outcome foreign = RunCli({"hide", work / "g"}, With("pw\n"));
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("belongs to another user"), std::string::npos) << foreign.err;
    // Without --no-wipe, a hide that went ahead would have overwritten g. Its bytes show nothing
    // was wiped.
    EXPECT_EQ(ReadAll(work / "g"), "more");
}

TEST_F(CliStore, ReadOnlyStoreFolderLosesNothing) {
    WriteAll(work / "f", "contents");
    RunOptions options = With("pw\n");
    // A read-only folder does not stop root's writes: as root, the program
    // runs as nobody, who owns the folders and so the store.
    if (testing::RunningAsRoot()) {
        // An empty answer means the unprivileged user can reach these paths. Otherwise the answer
        // says why not, and the test is skipped.
        const std::string why = testing::WhyNotUnprivileged(
            {fs::path(home.Path()).parent_path(), fs::path(work.Path()).parent_path(), CLOAKBOX_CLI});
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(testing::HandOver(home.Path()) && testing::HandOver(work.Path()));
        options.runAs = testing::kNobody;
    }
    // g does not exist, so this hide fails with status 1, but it still creates the store folder
    // that the next steps make read-only.
    ASSERT_EQ(RunCli({"hide", work / "g", "--no-wipe"}, options).status, 1);   // makes the store
    // 0500 leaves the owner read and search rights but no write.
    ASSERT_EQ(::chmod(Store().c_str(), 0500), 0);
    const Outcome r = RunCli({"hide", work / "f"}, options);
    ::chmod(Store().c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(work / "f"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(work / "f"), "contents");
    // A refused write must leave no entry behind, and f must keep its contents despite the default
    // wipe.
    EXPECT_TRUE(StoreEntries().empty());
}

// "--" ends the options: "hide -- -h" hides the file named -h and prints
// no help.
TEST_F(CliStore, DoubleDashEndsTheOptionsEverywhere) {
    WriteAll(work / "-h", "a file named like an option");
    const std::string cwd = fs::current_path();
    // Running from work makes the bare name "-h" refer to work/-h.
    fs::current_path(work.Path());
    const Outcome r = RunCli({"hide", "--no-wipe", "--", "-h"}, With("pw\n"));
    // The old working folder is restored right after the run, before any check, so a failure does
    // not leave later tests running in work.
    fs::current_path(cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    // Empty output shows that "-h" after "--" was not read as a request for help.
    EXPECT_EQ(r.out, "") << "no help printed";
    EXPECT_EQ(RunCli({"list"}, With()).out, "-h\n");
    // unhide honours "--" too, so "-h" is taken as the entry name.
    EXPECT_EQ(RunCli({"unhide", "--", "-h", work / "back"}, With("pw\n")).status, 0);
    EXPECT_EQ(ReadAll(work / "back"), "a file named like an option");
}

// Unhide keeps the store file unless the restored bytes are proven: with
// --no-unlock (the locked form comes back), and for a store file made
// elsewhere unless --unchecked is given. Each says which it did.
TEST_F(CliStore, UnhideRemovesOnlyWhatItCouldCheck) {
    WriteAll(work / "f", "contents");
    ASSERT_EQ(RunCli({"hide", work / "f", "--no-wipe"}, With("pw\n")).status, 0);
    // --no-unlock needs no password and writes the locked bytes, which still start with the
    // HSCRYPT32 header.
    Outcome r = RunCli({"unhide", "f", work / "locked", "--no-unlock"}, With());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(work / "locked").substr(0, 9), "HSCRYPT32");
    EXPECT_NE(r.err.find("in its locked form, as asked"), std::string::npos) << r.err;
    // The locked form cannot prove the restored bytes, so the entry stays.
    EXPECT_EQ(RunCli({"list"}, With()).out, "f\n");

    // Made elsewhere: no attribute, no record.
    ASSERT_EQ(::removexattr((Store() + "/f").c_str(), "user.cloakbox.checksum") == 0 || errno == ENODATA, true);
    fs::remove(Store() + "/.cloakbox-sums/f");
    // With no checksum, a wrong password cannot be detected. The run succeeds and says the entry
    // stays hidden.
    r = RunCli({"unhide", "f", work / "back"}, With("wrong\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("could not be checked (no checksum was kept for it), so it stays hidden"), std::string::npos)
        << r.err;
    EXPECT_EQ(RunCli({"list"}, With()).out, "f\n") << "a wrong password loses nothing";
    // --unchecked lets unhide remove an entry it could not verify. With the right password the
    // bytes come back whole.
    r = RunCli({"unhide", "f", work / "back", "--unchecked"}, With("pw\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("removed from the store as asked"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(work / "back"), "contents");
    EXPECT_EQ(RunCli({"list"}, With()).out, "");
}

// hide --strong: the whole password counts; unhide finds the form itself.
TEST_F(CliStore, StrongHideComesBackOnlyWithTheWholePassword) {
    const std::string original = RandomBytes(150001, 8);
    WriteAll(work / "doc", original);
    ASSERT_EQ(RunCli({"hide", "--strong", work / "doc"}, With("secret1\n")).status, 0);
    EXPECT_NE(ReadAll(work / "doc"), original);
    // The wrong password shares only its first four characters with secret1. Under --strong,
    // matching on a prefix must not be enough.
    Outcome r = RunCli({"unhide", "doc", work / "back"}, With("secrZZZZZZ\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the password does not match"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(work / "back"));
    EXPECT_EQ(RunCli({"list"}, With()).out, "doc\n");
    r = RunCli({"unhide", "doc", work / "back"}, With("secret1\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    // EXPECT_TRUE on the comparison avoids printing 150001 bytes if it fails.
    EXPECT_TRUE(ReadAll(work / "back") == original);
    EXPECT_EQ(RunCli({"list"}, With()).out, "");
    // --strong together with --no-lock is a usage error, status 2.
    EXPECT_EQ(RunCli({"hide", "--strong", "--no-lock", work / "back"}, With()).status, 2);
}

// An entry without any checksum, unlocked with a wrong password, gives
// scrambled bytes: they never replace an existing file unless --unchecked
// says so.
TEST_F(CliStore, AnUncheckedUnhideNeverReplacesAnExistingFile) {
    WriteAll(work / "report.txt", "the hidden report");
    ASSERT_EQ(RunCli({"hide", work / "report.txt", "--no-wipe"}, With("right\n")).status, 0);
    ::removexattr((Store() + "/txt.troper").c_str(), "user.cloakbox.checksum");
    fs::remove(Store() + "/.cloakbox-sums/txt.troper");
    WriteAll(work / "existing.txt", "the user's own words");

    // With no checksum, the wrong password produces scrambled bytes that cannot be told apart from
    // the real ones. The existing file must be left alone, with status 1.
    Outcome r = RunCli({"unhide", "report.txt", work / "existing.txt"}, With("wrong\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it was not written over the existing " + work / "existing.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give --unchecked to replace"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(work / "existing.txt"), "the user's own words");
    EXPECT_EQ(RunCli({"list"}, With()).out, "report.txt\n");

    // --unchecked with the right password may replace the existing file, and the entry is then
    // removed.
    r = RunCli({"unhide", "report.txt", work / "existing.txt", "--unchecked"}, With("right\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(work / "existing.txt"), "the hidden report");
    EXPECT_EQ(RunCli({"list"}, With()).out, "");
}

// A restore over another user's file in a shared folder, with umask 077:
// the new-file mode, not the planted file's; over the user's own file
// with an ACL: the ACL whole, so the group gets nothing it did not have.
TEST_F(CliStore, ARestoreNeverOpensTheFileToOthers) {
    const std::string shared = work / "shared";
    fs::create_directory(shared);
    // The shared folder is open to everyone, as a folder where another user could plant a file.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    WriteAll(work / "report.txt", "secret report");
    ASSERT_EQ(RunCli({"hide", work / "report.txt", "--no-wipe"}, With("pw\n")).status, 0);
    // With umask 077, a new file created with mode 0666 ends up 0600 (0666 & ~077). The old mask
    // is kept so it can be put back.
    const mode_t old = ::umask(077);
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        // The mask keeps the permission, set-id and sticky bits and drops the file-type bits.
        return st.st_mode & 07777;
    };
    if (testing::RunningAsRoot()) {
        // A file planted as another user needs chown to nobody, which only root can do.
        WriteAll(shared + "/report.txt", "planted by another user");
        ASSERT_EQ(::chmod((shared + "/report.txt").c_str(), 0666), 0);
        ASSERT_EQ(::chown((shared + "/report.txt").c_str(), testing::kNobody.uid, testing::kNobody.gid), 0);
        const Outcome r = RunCli({"unhide", "report.txt", shared + "/report.txt"}, With("pw\n"));
        EXPECT_EQ(r.status, 0) << r.err;
        // The restored file has the new-file mode 0600, not the planted file's 0666.
        EXPECT_EQ(modeOf(shared + "/report.txt"), 0600u);
        EXPECT_EQ(ReadAll(shared + "/report.txt"), "secret report");
        // The file is hidden again so the ACL part below has an entry to restore, and the copy in
        // the shared folder is removed.
        ASSERT_EQ(RunCli({"hide", shared + "/report.txt", "--no-wipe"}, With("pw\n")).status, 0);
        fs::remove(shared + "/report.txt");
    }
    ::umask(old);

    const std::string mine = work / "mine.txt";
    WriteAll(mine, "old");
    ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
    // This grants uid 1000 read and write through an ACL. Without setfacl or ACL support, the test
    // skips.
    if (std::system(("setfacl -m u:1000:rw " + mine + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setfacl is missing (Debian package acl) or " << work.Path() << " has no ACLs";
    const Outcome r = RunCli({"unhide", "report.txt", mine}, With("pw\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(mine), "secret report");
    TempDir io;
    // For getfacl, -c omits the header, -p keeps the absolute path and -n prints numeric ids, so
    // the text matches the fixed strings below.
    ASSERT_EQ(std::system(("getfacl -cpn " + mine + " >" + (io / "acl")).c_str()), 0);
    const std::string acl = ReadAll(io / "acl");
    EXPECT_NE(acl.find("user:1000:rw-"), std::string::npos) << acl;
    // group:: and other:: hold no rights, so the restore did not widen the 0600 file to the group.
    EXPECT_NE(acl.find("group::---"), std::string::npos) << acl;
    EXPECT_NE(acl.find("other::---"), std::string::npos) << acl;
}

// A store on a file system without renameat2(RENAME_NOREPLACE): every
// unhide still works. Without that and without hard links, a hide is
// refused before anything is written or wiped.
TEST_F(CliStore, AFileSystemWithoutNoReplaceRenamesStillGivesFilesBack) {
    // The test runs the binary under strace to inject failing system calls, so it skips when
    // strace is missing.
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing (Debian package strace)";
    const auto traced = [&](std::vector<std::string> inject, const std::vector<std::string>& args) {
        // -f follows child processes, -qq silences strace's own messages, and -o /dev/null throws
        // the trace away. Only the injected faults matter here.
        std::vector<std::string> argv{"-f", "-qq", "-o", "/dev/null"};
        for (const auto& i : inject) {
            argv.push_back("-e");
            argv.push_back(i);
        }
        argv.push_back(CLOAKBOX_CLI);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    // The command line is run through the shell with the test's data home in the environment.
    // Standard input comes from a file, and output and errors go to files. A run ended by a signal
    // gets status -1.
    const auto runStrace = [&](const std::vector<std::string>& argv, const std::string& input) {
        TempDir io;
        WriteAll(io / "in", input);
        // A sanitizer build's leak check cannot run under strace.
        std::string line = "ASAN_OPTIONS=detect_leaks=0 XDG_DATA_HOME=" + (home / "xdg") + " strace";
        for (const auto& a : argv) line += " '" + a + "'";
        line += " <" + (io / "in") + " >" + (io / "out") + " 2>" + (io / "err");
        Outcome r;
        const int raw = std::system(line.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = ReadAll(io / "err");
        return r;
    };
    WriteAll(work / "report.txt", "the report");
    ASSERT_EQ(RunCli({"hide", work / "report.txt"}, With("pw\n")).status, 0);
    // Every renameat2 call fails with EINVAL, as on a file system without RENAME_NOREPLACE. unhide
    // must still deliver the file and remove the entry.
    Outcome r = runStrace(traced({"inject=renameat2:error=EINVAL"}, {"unhide", "report.txt", work / "out"}), "pw\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(work / "out"), "the report");
    EXPECT_EQ(RunCli({"list"}, With()).out, "");

    // If linkat also fails with EPERM, hide has no way to place a file without replacing another.
    // It must refuse with status 1 before writing or wiping anything.
    r = runStrace(traced({"inject=renameat2:error=EINVAL", "inject=linkat:error=EPERM"}, {"hide", work / "out"}),
                  "pw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can neither rename a file without replacing another"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(work / "out"), "the report") << "nothing was wiped";
    EXPECT_EQ(RunCli({"list"}, With()).out, "");
}

// A folder is one entry: listed with "/", described by --long, restored
// whole as TARGET (a trailing "/" on its name is the name too).
TEST_F(CliStore, AFolderIsHiddenListedAndRestoredWhole) {
    const std::string top = testing::MakeTree(work.Path());
    const auto before = testing::Snapshot(top);
    // 10 is accepted, while 11 is refused as a usage error.
    Outcome r = RunCli({"hide", top, "--multiplier", "10"}, With("pw\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The folder's files are overwritten in place, as single files are.
    EXPECT_NE(ReadAll(top + "/big.bin"), before.at("big.bin").bytes) << "its files are overwritten";
    EXPECT_EQ(RunCli({"list"}, With()).out, "tree/\n");
    r = RunCli({"list", "--long"}, With());
    // --long begins a folder's line with its kind and form, and ends it with the name and its
    // trailing "/".
    EXPECT_EQ(r.out.rfind("folder  locked  ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "  tree/\n") << r.out;
    r = RunCli({"list", "-0"}, With());
    // -0 ends each name with a NUL byte instead of a newline, and gives no trailing "/". The
    // length 5 keeps the NUL in the expected string.
    EXPECT_EQ(r.out, std::string("tree\0", 5));

    // A trailing "/" on the entry name is accepted.
    r = RunCli({"unhide", "tree/", work / "back"}, With("pw\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Snapshot compares the restored tree with the one taken before hiding.
    EXPECT_EQ(testing::Snapshot(work / "back"), before);
    EXPECT_EQ(RunCli({"list"}, With()).out, "");
}

// A FIFO in the tree: refused with a hint, hidden without it when asked.
TEST_F(CliStore, SpecialFilesAreLeftOutOnlyWhenAsked) {
    fs::create_directories(work / "tree/sub");
    WriteAll(work / "tree/sub/a.txt", "a");
    ASSERT_EQ(::mkfifo((work / "tree/sub/pipe").c_str(), 0600), 0);
    // The FIFO makes the hide fail with status 1. The error names the FIFO by its path inside the
    // tree and points to --skip-special.
    Outcome r = RunCli({"hide", work / "tree", "--no-lock"}, With());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sub/pipe"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give --skip-special"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(work / "tree/sub/a.txt"), "a");
    r = RunCli({"hide", work / "tree", "--no-lock", "--skip-special"}, With());
    ASSERT_EQ(r.status, 0) << r.err;
    // The FIFO is left where it was, and it is not part of the entry.
    EXPECT_TRUE(fs::is_fifo(work / "tree/sub/pipe"));
    ASSERT_EQ(RunCli({"unhide", "tree", work / "back"}, With()).status, 0);
    EXPECT_EQ(ReadAll(work / "back/sub/a.txt"), "a");
    // Only the regular file comes back.
    EXPECT_FALSE(fs::exists(work / "back/sub/pipe"));
}

// Stopped or killed while a folder is restored: the entry stays, and no
// temporary folder stays beside the target (a kill's is removed when the
// store is next opened).
TEST_F(CliStore, AnInterruptedFolderRestoreLeavesNoTemporaryFolder) {
    fs::create_directories(work / "tree");
    {
        const std::string block = RandomBytes(1 << 20, 12);
        // A 300 MiB file keeps the restore running long enough to be interrupted.
        platform::AtomicFile out(work / "tree/big.bin", platform::Replace::Yes);
        for (int i = 0; i < 300; ++i) out.Write(block.data(), block.size());
        out.Commit();
    }
    ASSERT_EQ(RunCli({"hide", work / "tree", "--no-lock", "--no-wipe"}, With()).status, 0);
    fs::create_directory(work / "out");
    // This is true while work/out holds an entry starting with ".cloakbox-folder-", the temporary
    // folder a restore builds.
    const auto building = [&] {
        for (const auto& e : fs::directory_iterator(work / "out"))
            if (e.path().filename().string().rfind(".cloakbox-folder-", 0) == 0) return true;
        return false;
    };
    // SIGTERM can be caught and cleaned up by the program itself. SIGKILL cannot, so that folder
    // is only removed when the store is next opened.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Child child({"unhide", "tree", work / "out/tree"}, With());
        bool ended = false;
        while (!building())
            if ((ended = child.Ended())) break;
        if (!ended) ::kill(child.Pid(), signal);
        const Outcome r = child.Wait();
        // If the child ended first, there was no restore to interrupt, and the test skips.
        if (ended) GTEST_SKIP() << "the restore finished before it could be stopped (status " << r.status << ")";
        if (signal == SIGTERM) {
            // Only SIGTERM has an exit status to check. A killed child ends by signal.
            EXPECT_EQ(r.status, 143) << r.err;
        }
        // This list call also opens the store, which is what clears a temporary folder left by
        // SIGKILL before the checks below.
        EXPECT_EQ(RunCli({"list"}, With()).out, "tree/\n");
        EXPECT_FALSE(building());
        EXPECT_TRUE(fs::is_empty(work / "out"));
    }
    ASSERT_EQ(RunCli({"unhide", "tree", work / "out/tree"}, With()).status, 0);
    // 300u << 20 is 300 MiB, that is 314572800 bytes, the size written above.
    EXPECT_EQ(fs::file_size(work / "out/tree/big.bin"), 300u << 20);
}

}  // namespace
}  // namespace cloakbox
