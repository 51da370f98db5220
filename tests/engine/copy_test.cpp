// SPDX-License-Identifier: GPL-3.0-or-later
// The copier: progress, the time transfer, the destination folder
// question, moves, a copy onto itself, and failures at every point, which
// must never leave a partial destination or lose a source.
#include "engine/CopyFile.hpp"

#include "platform/Files.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cloakbox {
namespace {

using testing::Exists;
using testing::ReadAll;
using testing::ScriptedPrompt;
using testing::TempDir;
using testing::WriteAll;

// Gives only the whole seconds of the modification time, or -1 when stat fails, so a missing file
// never equals a real time and fails any EXPECT_GE against a current time.
std::time_t MtimeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

void SetMtime(const std::string& path, std::time_t t) {
    // Access and modification times are both set to t with zero nanoseconds. An ASSERT inside a
    // void helper returns only from this helper, not from the calling test.
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using testing::LocalTime;

// Names in the folder that the copier's temporary files would have.
std::vector<std::string> TempFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // A rfind at position 0 is a prefix test: only names that begin with kTempPrefix are
        // counted, so ordinary files such as src and dst never appear here.
        if (name.rfind(platform::kTempPrefix, 0) == 0) found.push_back(name);
    }
    return found;
}

// Each test gets a fresh TempDir, prompt and copier, and src and dst are fixed names inside that
// folder.
class CopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every question the copier asks goes to the scripted prompt. The prompt records it in
        // prompt.shown and answers from prompt.answers in order.
        copier.prompt = &prompt;
        src = dir / "src";
        dst = dir / "dst";
    }
    // Disarms any injected read, write or sync fault. gtest runs TearDown even after a failed
    // assertion, so an armed fault cannot reach the next test.
    void TearDown() override { platform::faults::Reset(); }

    // The copier's fields stay set between calls. Options set earlier in a test, such as Movefile,
    // TransferTimeDate, writeOptions or prompt, apply to every later Copy in the same test.
    void Copy(const std::string& from, const std::string& to) {
        copier.CopyFrom = from;
        copier.CopyTo = to;
        copier.Execute();
    }

    TempDir dir;
    ScriptedPrompt prompt;
    TCopyFile copier;
    std::string src;
    std::string dst;
};

TEST_F(CopyTest, ProcessedFollowsEachChunk) {
    struct Case {
        std::size_t size;
        std::vector<std::int32_t> steps;
    };
    // Chunks are 8192 bytes, and steps records Processed() as each chunk reaches onPlain, so
    // progress already includes that chunk. For example, 20000 bytes gives 8192/20000 = 40.96 ->
    // 41, then 16384/20000 = 81.92 -> 82, then 100. A source of 8192 or fewer bytes is one chunk
    // at 100.
    const std::vector<Case> cases = {
        {20000, {41, 82, 100}},
        {8192, {100}},
        {8193, {100, 100}},        // 99.99 rounds up
        {16384 + 8192 / 2, {40, 80, 100}},   // 8192/20480 = 40 exactly
        {1000, {100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = testing::RandomBytes(c.size, 7);
        WriteAll(src, bytes);
        std::vector<std::int32_t> steps;
        std::string seen;
        // This is reassigned for each case and captures that case's vectors. seen also proves that
        // onPlain is handed exactly the source bytes, in order.
        copier.writeOptions.onPlain = [&](const std::uint8_t* p, std::size_t n) {
            steps.push_back(copier.Processed());
            seen.append(reinterpret_cast<const char*>(p), n);
        };
        Copy(src, dst);
        EXPECT_TRUE(copier.Finished());
        EXPECT_TRUE(copier.LastError().empty());
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(seen, bytes);
        EXPECT_EQ(ReadAll(dst), bytes);
        EXPECT_EQ(copier.Processed(), 100);
    }
    // The destination folder exists in every case, so no question may be asked, and no temporary
    // file may outlive any of the copies.
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_TRUE(TempFiles(dir.Path()).empty());
}

TEST_F(CopyTest, HalfPercentRoundsToEven) {
    // Chunks of 8192 out of 327680 bytes: 2.5 -> 2, 5, 7.5 -> 8, 10, 12.5 -> 12.
    WriteAll(src, std::string(327680, 'a'));
    std::vector<std::int32_t> steps;
    copier.writeOptions.onPlain = [&](const std::uint8_t*, std::size_t) { steps.push_back(copier.Processed()); };
    Copy(src, dst);
    // 327680 / 8192 = 40 chunks. The fourth step is 10 exactly and is not checked.
    ASSERT_EQ(steps.size(), 40u);
    EXPECT_EQ(steps[0], 2);
    EXPECT_EQ(steps[1], 5);
    EXPECT_EQ(steps[2], 8);
    EXPECT_EQ(steps[4], 12);
}

TEST_F(CopyTest, LargeFileArrivesWhole) {
    // Past a few of the 2 MiB steps at which write-out is started early.
    const std::string bytes = testing::RandomBytes((5 << 20) + 3, 9);
    WriteAll(src, bytes);
    Copy(src, dst);
    EXPECT_TRUE(copier.Finished());
    EXPECT_EQ(copier.Processed(), 100);
    EXPECT_EQ(ReadAll(dst), bytes);
}

TEST_F(CopyTest, EmptySourceGivesEmptyCopyWithItsTime) {
    WriteAll(src, "");
    // 31 seconds is odd. TransferTimeDate is left as it stands here, and the copy still gets the
    // time rounded down to 30, which is why the check uses t - 1.
    const std::time_t t = LocalTime(2021, 6, 15, 10, 20, 31);
    SetMtime(src, t);
    Copy(src, dst);
    EXPECT_TRUE(copier.Finished());
    EXPECT_EQ(ReadAll(dst), "");
    EXPECT_EQ(copier.Processed(), 0);
    EXPECT_EQ(MtimeOf(dst), t - 1);

    // Processed keeps the latest copy that read something.
    WriteAll(src, "abc");
    Copy(src, dst);
    WriteAll(src, "");
    Copy(src, dst);
    // Copying the empty source again leaves Processed at the 100 of the earlier "abc" copy. An
    // empty source never moves it.
    EXPECT_EQ(copier.Processed(), 100);
}

TEST_F(CopyTest, TimeIsTransferredToAnEvenSecondOrNotAtAll) {
    WriteAll(src, "dated");
    for (const std::time_t t : {LocalTime(2021, 6, 15, 10, 20, 31), LocalTime(1999, 12, 31, 23, 59, 58)}) {
        SetMtime(src, t);
        copier.TransferTimeDate = true;
        Copy(src, dst);
        // Only odd seconds drop by one: 31 becomes 30, while 58 stays 58.
        EXPECT_EQ(MtimeOf(dst), t - (t % 2 != 0 ? 1 : 0));
    }
    // This is taken before the copy, so a copy that keeps its own fresh time has an mtime at or
    // after it.
    const std::time_t before = std::time(nullptr);
    copier.TransferTimeDate = false;
    Copy(src, dst);
    EXPECT_TRUE(copier.Finished());
    EXPECT_GE(MtimeOf(dst), before);

    // A time the packed form cannot hold leaves the copy's own time.
    SetMtime(src, LocalTime(1975, 1, 1, 12, 0, 0));
    copier.TransferTimeDate = true;
    Copy(src, dst);
    EXPECT_TRUE(copier.Finished());
    EXPECT_GE(MtimeOf(dst), before);
}

TEST_F(CopyTest, ExistingDestinationIsReplacedWithoutQuestion) {
    WriteAll(src, "new");
    // The old destination is longer than the new bytes, so equality afterwards shows it was
    // replaced whole, with no old tail left.
    WriteAll(dst, "old and longer");
    Copy(src, dst);
    EXPECT_TRUE(copier.Finished());
    EXPECT_EQ(ReadAll(dst), "new");
    EXPECT_TRUE(prompt.shown.empty());

    // The store asks never to replace: an existing file stays, the copy fails.
    copier.writeOptions.replace = platform::Replace::No;
    WriteAll(src, "newer");
    // Refusing raises and also records LastError. The existing file and the folder keep no trace
    // of the attempt.
    EXPECT_THROW(Copy(src, dst), platform::Error);
    EXPECT_FALSE(copier.Finished());
    EXPECT_FALSE(copier.LastError().empty());
    EXPECT_EQ(ReadAll(dst), "new");
    EXPECT_TRUE(TempFiles(dir.Path()).empty());
}

TEST_F(CopyTest, MissingFolderIsCreatedOnlyWhenTheUserAgrees) {
    WriteAll(src, "payload");
    const std::string folder = dir / "a/b/";
    // The text must match exactly, including the "\r\r" breaks and the trailing slash of the
    // folder.
    const std::string question = "Confirm|Destination Directory " + folder +
                                 " doesn't exists...\r\rDo you want to create the directory ?";

    // No: the warning, nothing created.
    prompt.answers = {false};
    Copy(src, folder + "file");
    // Answering No shows the question and then the abort warning, and creates neither level.
    EXPECT_EQ(prompt.shown, (std::vector<std::string>{question, "Warning|Process Aborted"}));
    EXPECT_FALSE(copier.Finished());
    EXPECT_FALSE(Exists(dir / "a"));

    // No prompt: the answer is No.
    copier.prompt = nullptr;
    // With no prompt, no question can be recorded, and the copy behaves as if the user answered
    // No.
    Copy(src, folder + "file");
    EXPECT_FALSE(copier.Finished());
    EXPECT_FALSE(Exists(dir / "a"));

    // Yes: both levels are made and the file is copied.
    copier.prompt = &prompt;
    // shown is cleared so that the next check sees only this run's questions.
    prompt.shown.clear();
    prompt.answers = {true};
    Copy(src, folder + "file");
    EXPECT_EQ(prompt.shown, std::vector<std::string>{question});
    EXPECT_TRUE(copier.Finished());
    EXPECT_EQ(ReadAll(folder + "file"), "payload");
}

TEST_F(CopyTest, MissingSourceOrDestinationDoesNothing) {
    // Neither the source nor the folder x/y exists. No question is asked, so the source is checked
    // before the destination folder.
    Copy(dir / "missing", dir / "x/y/dst");
    EXPECT_TRUE(prompt.shown.empty()) << "no question for a source that is not there";
    EXPECT_FALSE(copier.Finished());
    EXPECT_FALSE(copier.LastError().empty());
    EXPECT_FALSE(Exists(dir / "x"));

    WriteAll(src, "payload");
    // An empty destination name fails without a question and without raising.
    Copy(src, "");
    EXPECT_FALSE(copier.Finished());
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(CopyTest, BareDestinationNameIsInTheCurrentFolder) {
    WriteAll(src, "payload");
    const auto old = std::filesystem::current_path();
    // Relative names resolve against the current folder. A destination with no folder part needs
    // no folder question.
    std::filesystem::current_path(dir.Path());
    Copy("src", "bare");
    std::filesystem::current_path(old);
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_TRUE(copier.Finished());
    EXPECT_EQ(ReadAll(dir / "bare"), "payload");
}

// Three moves: one aborted by a No to the folder question, one onto itself, and one real. Only the
// last may delete the source.
TEST_F(CopyTest, MoveDeletesTheSourceOnlyAfterAFinishedCopy) {
    copier.Movefile = true;
    WriteAll(src, "moving");

    prompt.answers = {false};
    Copy(src, dir / "missing/dst");
    EXPECT_EQ(ReadAll(src), "moving") << "aborted";

    Copy(src, src);
    EXPECT_EQ(ReadAll(src), "moving") << "onto itself";

    Copy(src, dst);
    EXPECT_TRUE(copier.Finished());
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(ReadAll(dst), "moving");
}

TEST_F(CopyTest, CopyOntoItselfLeavesTheFileAlone) {
    const std::string bytes = testing::RandomBytes(20000);
    WriteAll(src, bytes);
    const std::string hard = dir / "hard";
    ASSERT_EQ(::link(src.c_str(), hard.c_str()), 0);
    const std::string soft = dir / "soft";
    ASSERT_EQ(::symlink(src.c_str(), soft.c_str()), 0);
    // A hard link, a symlink and a path with "/./" all differ from src as strings but name the
    // same file. Each must be refused without raising and without touching the file's bytes.
    for (const std::string& to : {src, hard, soft, dir.Path() + "/./src"}) {
        SCOPED_TRACE(to);
        EXPECT_NO_THROW(Copy(src, to));
        EXPECT_FALSE(copier.Finished());
        EXPECT_FALSE(copier.LastError().empty());
        EXPECT_EQ(ReadAll(src), bytes);
    }
    // The symlink is still a link, not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(soft));
    EXPECT_TRUE(TempFiles(dir.Path()).empty());
}

TEST_F(CopyTest, HookCanRefuseTheCopy) {
    WriteAll(src, "checked");
    WriteAll(dst, "standing");
    std::string inTemp;
    // The hook gets the temporary file before it is committed. Reading it through /proc/self/fd
    // shows the bytes already written. Returning false refuses the commit: nothing is raised, the
    // old destination stays and the temporary file is removed.
    copier.writeOptions.beforeCommit = [&](platform::AtomicFile& file) {
        inTemp = ReadAll("/proc/self/fd/" + std::to_string(file.Out().Fd()));
        return false;
    };
    EXPECT_NO_THROW(Copy(src, dst));
    EXPECT_EQ(inTemp, "checked");
    EXPECT_FALSE(copier.Finished());
    EXPECT_FALSE(copier.LastError().empty());
    EXPECT_EQ(ReadAll(dst), "standing");
    EXPECT_TRUE(TempFiles(dir.Path()).empty());
}

// Every failure point of a 20000-byte move onto a file that stands there:
// raised, not finished, the old destination intact, the source kept.
TEST_F(CopyTest, FailureAnywhereLeavesNothingBehind) {
    const std::string bytes = testing::RandomBytes(20000);
    copier.Movefile = true;
    struct Fault {
        const char* what;
        std::int64_t after;
    };
    std::vector<Fault> faults;
    // Write faults sit on and around the 8192-byte chunk edges, and up to the last byte of 20000.
    // Read faults come before the first, second and third chunk and before the last byte.
    for (std::int64_t n : {0, 1, 8191, 8192, 8193, 16384, 19999}) faults.push_back({"write", n});
    for (std::int64_t n : {0, 8192, 16384, 19999}) faults.push_back({"read", n});
    faults.push_back({"sync", 0});
    // Each fault runs once with an existing destination and once without one.
    for (const bool standing : {true, false}) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(f.what) + " " + std::to_string(f.after) + (standing ? " standing" : ""));
            WriteAll(src, bytes);
            if (standing) WriteAll(dst, "standing");
            // what is a const char*, so it is compared as a std::string, not by pointer.
            if (std::string(f.what) == "write") platform::faults::FailWritesAfter(f.after);
            if (std::string(f.what) == "read") platform::faults::FailReadsAfter(f.after);
            if (std::string(f.what) == "sync") platform::faults::FailSync(true);
            EXPECT_THROW(Copy(src, dst), platform::Error);
            // Disarmed straight after the copy, so the fault cannot reach the next case.
            platform::faults::Reset();
            EXPECT_FALSE(copier.Finished());
            EXPECT_FALSE(copier.LastError().empty());
            EXPECT_EQ(ReadAll(src), bytes);
            if (standing)
                EXPECT_EQ(ReadAll(dst), "standing");
            else
                EXPECT_FALSE(Exists(dst));
            EXPECT_TRUE(TempFiles(dir.Path()).empty());
            // This clears dst for the next case. std::filesystem::remove of a missing file returns
            // false rather than throwing.
            std::filesystem::remove(dst);
        }
    }
}

TEST_F(CopyTest, SourceHeldByAWriterIsNotCopied) {
    WriteAll(src, "busy");
    const int fd = ::open(src.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // An exclusive flock on the source makes the copier refuse it. It raises, creates no dst and,
    // although this is a move, keeps the source.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    copier.Movefile = true;
    EXPECT_THROW(Copy(src, dst), platform::Error);
    ::close(fd);
    EXPECT_FALSE(copier.Finished());
    EXPECT_FALSE(Exists(dst));
    EXPECT_EQ(ReadAll(src), "busy");
}

TEST_F(CopyTest, UnwritableFolderRaises) {
    WriteAll(src, "payload");
    const std::string folder = dir / "locked";
    std::filesystem::create_directory(folder);
    // 0500 gives the owner read and search but no write in the folder.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    copier.Movefile = true;
    // Root writes into a read-only folder; as root the move runs as nobody.
    const std::string cannot = testing::AsUnprivilegedUser(dir.Path(), [&] {
        EXPECT_THROW(Copy(src, folder + "/dst"), platform::Error);
        EXPECT_FALSE(copier.Finished());
        EXPECT_EQ(ReadAll(src), "payload");
        EXPECT_FALSE(Exists(folder + "/dst"));
    });
    // A non-empty result means the body could not be run as an unprivileged user. The test is then
    // skipped rather than passed.
    if (!cannot.empty()) GTEST_SKIP() << cannot;
}

// A real full disk: the child's file-size limit lies below the source's
// size, so the copy fails part-way; the move must keep its source.
TEST_F(CopyTest, MoveThatRunsOutOfSpaceKeepsItsSource) {
    const std::string bytes = testing::RandomBytes(20000);
    WriteAll(src, bytes);
    WriteAll(dst, "standing");
    // The limit is set in a child so that it binds only the child. The child reports back through
    // its exit code: 0 pass, 3 setrlimit failed, 4 no error raised, 5 a wrong error or a finished
    // copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going past RLIMIT_FSIZE sends SIGXFSZ. With that signal ignored, the write fails with
        // EFBIG instead of killing the child.
        platform::IgnoreFileSizeSignal();
        // 10000 bytes is half of the 20000-byte source, so the write fails part-way.
        const rlimit limit{10000, 10000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        TCopyFile move;
        move.CopyFrom = src;
        move.CopyTo = dst;
        move.Movefile = true;
        int code = 4;
        try {
            move.Execute();
        } catch (const platform::Error& e) {
            code = e.Code() == EFBIG && !move.Finished() ? 0 : 5;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(src), bytes);
    EXPECT_EQ(ReadAll(dst), "standing");
    EXPECT_TRUE(TempFiles(dir.Path()).empty());
}

}  // namespace
}  // namespace cloakbox
