// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Files.hpp"
#include "platform/Secret.hpp"
#include "platform/Attributes.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <cerrno>
#include <clocale>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace cloakbox::platform {
namespace {

using testing::Exists;
using testing::RandomBytes;
using testing::ReadAll;
using testing::TempDir;

// Names of the temporary files AtomicFile left in folder.
std::vector<std::string> TempFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    // rfind with position 0 tests only whether the name starts with kTempPrefix.
    for (const auto& e : ListFolder(folder))
        if (e.name.rfind(kTempPrefix, 0) == 0) found.push_back(e.name);
    return found;
}

// Runs f and returns the code of an Error it throws, or 0 if nothing is thrown; any other
// exception type passes through.
template <typename F>
int ErrorCodeOf(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.Code();
    }
    return 0;
}

class FilesTest : public ::testing::Test {
protected:
    // Clears injected faults after every test, so a failing or leaking setting cannot affect the
    // next test.
    void TearDown() override { faults::Reset(); }
    TempDir dir;
};

// AtomicFile both ways: through an unnamed file, and through the named
// temporary file it falls back to where the file system refuses those.
class AtomicFileTest : public FilesTest, public ::testing::WithParamInterface<bool> {
protected:
    // Before each test, unnamed files are refused or not, according to the parameter, which forces
    // the named-temporary-file path.
    void SetUp() override { faults::RefuseUnnamedFiles(Named()); }
    bool Named() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Ways, AtomicFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Named" : "Unnamed"; });

TEST_P(AtomicFileTest, AppearsOnlyOnCommit) {
    const std::string target = dir / "out.bin";
    const std::string bytes = RandomBytes(100000);
    AtomicFile out(target, Replace::No);
    // The file is unnamed exactly when unnamed files were not refused.
    EXPECT_EQ(out.Unnamed(), !Named());
    if (Named()) {
        EXPECT_EQ(FolderOf(out.TempPath()), dir.Path());
    } else {
        EXPECT_TRUE(ListFolder(dir.Path()).empty()) << "an unnamed file has no name in its folder";
    }
    out.Write(bytes.data(), bytes.size());
    // Nothing appears under the target name until Commit.
    EXPECT_FALSE(Exists(target));
    out.Commit();
    EXPECT_EQ(ReadAll(target), bytes);
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

TEST_P(AtomicFileTest, ReplaceYesReplacesAndReplaceNoRefuses) {
    const std::string target = dir / "t";
    testing::WriteAll(target, "old");
    {
        AtomicFile out(target, Replace::No);
        out.Write("new", 3);
        // Replace::No refuses an existing target with EEXIST at commit; leaving the scope must
        // then remove the temporary file.
        EXPECT_EQ(ErrorCodeOf([&] { out.Commit(); }), EEXIST);
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());

    AtomicFile out(target, Replace::Yes);
    out.Write("new", 3);
    out.Commit();
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

TEST_P(AtomicFileTest, UncommittedWriteLeavesNothing) {
    const std::string target = dir / "t";
    {
        AtomicFile out(target, Replace::Yes);
        out.Write("abc", 3);
        // Only the named way leaves a visible temporary file while writing.
        EXPECT_EQ(TempFilesIn(dir.Path()).size(), Named() ? 1u : 0u);
    }
    // Destroying an uncommitted AtomicFile removes its named temporary file.
    EXPECT_TRUE(ListFolder(dir.Path()).empty());
    AtomicFile out(target, Replace::Yes);
    out.Write("abc", 3);
    out.Abandon();
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    EXPECT_FALSE(Exists(target));
    // After Abandon, a Commit throws and still creates no target.
    EXPECT_THROW(out.Commit(), Error);
    EXPECT_FALSE(Exists(target));
}

TEST_P(AtomicFileTest, TempFolderElsewhereAndBareName) {
    TempDir other;
    const std::string target = dir / "t";
    AtomicFile out(target, Replace::No, other.Path());
    // An unnamed file is always made in the target's own folder.
    EXPECT_EQ(FolderOf(out.TempPath()), Named() ? other.Path() : "");
    out.Write("x", 1);
    out.Commit();
    EXPECT_EQ(ReadAll(target), "x");
    EXPECT_TRUE(TempFilesIn(other.Path()).empty());

    // A bare name is relative to the working folder.
    char cwd[4096];
    // The working folder is saved so it can be restored after chdir.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        AtomicFile bare("bare", Replace::No);
        // The folder of a named temporary file for a bare target is ".".
        EXPECT_EQ(FolderOf(bare.TempPath()), Named() ? "." : "");
        bare.Commit();
    }
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(FileExists(dir / "bare"));
}

// Every byte position at which writing can fail, and the final sync: the old
// file stays as it was and no temporary file is left.
TEST_P(AtomicFileTest, FailureAtAnyPointKeepsOldTarget) {
    const std::string target = dir / "t";
    testing::WriteAll(target, "old contents");
    const std::string bytes = RandomBytes(10000, 7);
    // The failure points cover the first byte, the second byte, each side of a 4096-byte write and
    // the final byte.
    for (std::int64_t failAt : {0, 1, 4095, 4096, 4097, 9999}) {
        SCOPED_TRACE(failAt);
        int code = 0;
        try {
            AtomicFile out(target, Replace::Yes);
            // Armed after the constructor, so only the writes of this pass can fail.
            faults::FailWritesAfter(failAt);
            for (std::size_t at = 0; at < bytes.size(); at += 4096)
                out.Write(bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
            out.Commit();
        } catch (const Error& e) {
            code = e.Code();
        }
        // -1 disarms the fault before the checks and the next pass.
        faults::FailWritesAfter(-1);
        EXPECT_EQ(code, EIO);
        EXPECT_EQ(ReadAll(target), "old contents");
        EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    }

    // A failed final sync must also abort the commit with EIO.
    faults::FailSync(true);
    AtomicFile out(target, Replace::Yes);
    out.Write(bytes.data(), bytes.size());
    EXPECT_EQ(ErrorCodeOf([&] { out.Commit(); }), EIO);
    EXPECT_EQ(ReadAll(target), "old contents");
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

TEST_F(FilesTest, WriteFaultWritesUpToTheLimit) {
    testing::WriteAll(dir / "f", "");
    File f = File::OpenReadWrite(dir / "f");
    faults::FailWritesAfter(5);
    // Limit 5: "abc" uses 3 bytes; of "defg" only "de" fits, so the call fails with EIO after
    // writing exactly 5 bytes.
    f.WriteAll("abc", 3);
    EXPECT_EQ(ErrorCodeOf([&] { f.WriteAll("defg", 4); }), EIO);
    EXPECT_EQ(ReadAll(dir / "f"), "abcde");
}

TEST_F(FilesTest, ReadStopsAtEndAndFaultsPastTheLimit) {
    testing::WriteAll(dir / "f", "0123456789");
    File f = File::OpenRead(dir / "f");
    char buf[32];
    // The first read returns the whole 10-byte file; the next returns 0 at the end, not an error.
    EXPECT_EQ(f.Read(buf, sizeof buf), 10u);
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    f.Seek(0);
    faults::FailReadsAfter(6);
    // Limit 6: the first 4 bytes pass, and the next read of 4 would cross 6, so it fails with EIO.
    EXPECT_EQ(f.Read(buf, 4), 4u);
    EXPECT_EQ(ErrorCodeOf([&] { f.Read(buf, 4); }), EIO);
}

TEST_P(AtomicFileTest, TempFileIsOwnerOnlyWhateverTheUmask) {
    // A zero umask shows that mode 0600 is set by the code itself, not left by the process mask.
    const mode_t old = umask(0);
    const std::string target = dir / "t";
    {
        AtomicFile out(target, Replace::No);
        struct stat st {};
        ASSERT_EQ(fstat(out.Out().Fd(), &st), 0);
        // Masking with 07777 keeps the permission, set-id and sticky bits, so none may be set
        // beyond owner read and write.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        out.Commit();
    }
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FilesTest, LocksConflict) {
    const std::string path = dir / "f";
    testing::WriteAll(path, "x");
    {
        File a = File::OpenRead(path, {.lock = Lock::Exclusive});
        // Locks are taken without waiting: a conflict fails at once with EWOULDBLOCK, and even a
        // shared lock is refused while an exclusive one is held.
        EXPECT_EQ(ErrorCodeOf([&] { File::OpenRead(path, {.lock = Lock::Exclusive}); }), EWOULDBLOCK);
        EXPECT_EQ(ErrorCodeOf([&] { File::OpenReadWrite(path, {.lock = Lock::Shared}); }), EWOULDBLOCK);
        // Close releases the lock, which lets the shared opens below succeed.
        a.Close();
        EXPECT_FALSE(a.IsOpen());
        File b = File::OpenRead(path, {.lock = Lock::Shared});
        // Two shared locks coexist, but together they still block an exclusive one.
        File c = File::OpenRead(path, {.lock = Lock::Shared});
        EXPECT_EQ(ErrorCodeOf([&] { File::OpenRead(path, {.lock = Lock::Exclusive}); }), EWOULDBLOCK);
    }
    // A named temporary file is held under an exclusive lock until it is committed.
    faults::RefuseUnnamedFiles(true);
    AtomicFile out(dir / "t", Replace::No);
    // The named temporary file is held under an exclusive lock until it is committed.
    EXPECT_EQ(ErrorCodeOf([&] { File::OpenRead(out.TempPath(), {.lock = Lock::Shared}); }), EWOULDBLOCK);
}

TEST_F(FilesTest, OpenOptionsRefuseLinksFoldersAndFifos) {
    testing::WriteAll(dir / "f", "x");
    ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // noFollow makes a symlink fail with ELOOP; by default the link is followed.
    EXPECT_EQ(ErrorCodeOf([&] { File::OpenRead(dir / "link", {.noFollow = true}); }), ELOOP);
    EXPECT_EQ(ErrorCodeOf([&] { File::OpenRead(dir / "link"); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { File::OpenRead(dir.Path(), {.regularOnly = true}); }), EISDIR);
    // regularOnly refuses a folder with EISDIR and a FIFO with EINVAL.
    EXPECT_EQ(ErrorCodeOf([&] { File::OpenRead(dir / "fifo", {.regularOnly = true}); }), EINVAL);
    EXPECT_EQ(ErrorCodeOf([&] { File::OpenReadWrite(dir / "missing"); }), ENOENT);
    // OpenReadWrite does not create a missing file.
    EXPECT_FALSE(Exists(dir / "missing"));
    try {
        File::OpenRead(dir / "missing");
        FAIL();
    } catch (const Error& e) {
        // The message reads "open <path>: " followed by the system's text, and Path() returns the
        // path separately.
        EXPECT_STREQ(e.what(), ("open " + (dir / "missing") + ": No such file or directory").c_str());
        EXPECT_EQ(e.Path(), dir / "missing");
    }
}

TEST_P(AtomicFileTest, FileSizeLimitIsAnErrorAndLeavesNoTempFile) {
    const std::string target = dir / "big";
    // The file size limit is set in a forked child, so it never applies to the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{4096, 4096};
        // Distinct exit codes show in the parent's status which step failed.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        // Without this, exceeding RLIMIT_FSIZE would send a signal and end the child; the parent
        // asserts a normal exit.
        IgnoreFileSizeSignal();
        int code = 0;
        try {
            AtomicFile out(target, Replace::No);
            const std::string bytes(8192, 'x');
            out.Write(bytes.data(), bytes.size());
            out.Commit();
        } catch (const Error& e) {
            code = e.Code();
        }
        // Only an Error carrying EFBIG counts as success.
        _exit(code == EFBIG ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After the child fails, neither the target nor any temporary file remains.
    EXPECT_FALSE(Exists(target));
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

TEST_F(FilesTest, ListFolderGivesEntriesWithSizes) {
    testing::WriteAll(dir / "a.txt", "12345");
    ASSERT_TRUE(CreateFolder(dir / "sub"));
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    auto entries = ListFolder(dir.Path());
    // Sorted by name, so the checks do not depend on listing order.
    std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) { return x.name < y.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].size, 5);
    EXPECT_EQ(entries[0].attributes & faDirectory, 0u);
    EXPECT_EQ(entries[1].name, "dangling");
    // A dangling symlink is still listed, with size 0.
    EXPECT_EQ(entries[1].size, 0);
    EXPECT_EQ(entries[2].name, "sub");
    EXPECT_NE(entries[2].attributes & faDirectory, 0u);
    // A missing folder lists as empty instead of throwing.
    EXPECT_TRUE(ListFolder(dir / "missing").empty());
}

TEST_F(FilesTest, FolderHelpers) {
    EXPECT_TRUE(CreateFolders(dir / "a/b/c"));
    EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
    // CreateFolders succeeds on folders that already exist, while CreateFolder returns false for
    // an existing one.
    EXPECT_TRUE(CreateFolders(dir / "a/b/c"));
    EXPECT_FALSE(CreateFolder(dir / "a"));
    EXPECT_FALSE(FileExists(dir / "a"));
    testing::WriteAll(dir / "a/f", "xy");
    // Creation fails when a path component is a file, and the file is kept.
    EXPECT_FALSE(CreateFolders(dir / "a/f/g"));
    EXPECT_TRUE(FileExists(dir / "a/f"));
    EXPECT_EQ(FileSize(dir / "a/f"), 2);
    // SameFile compares the files reached, so a path through ".." still matches.
    EXPECT_TRUE(SameFile(dir / "a/f", dir / "a/b/../f"));
    EXPECT_FALSE(SameFile(dir / "a/f", dir / "a"));
    // DeleteFile refuses a folder.
    EXPECT_FALSE(DeleteFile(dir / "a/b"));
    EXPECT_TRUE(DeleteFile(dir / "a/f"));
    EXPECT_FALSE(FileExists(dir / "a/f"));
}

// A failed system call tells its kind from the errno, so that callers
// decide by kind; anything else thrown becomes an Error of kind Other,
// and a stop stays a stop.
TEST(ErrorTest, KindsFromTheErrnoAndFromWhateverWasThrown) {
    const struct {
        int code;
        ErrorKind kind;
    } cases[] = {
        {ENOENT, ErrorKind::NotFound},  {ENOTDIR, ErrorKind::NotFound}, {EWOULDBLOCK, ErrorKind::InUse},
        {ETXTBSY, ErrorKind::InUse},    {ENOSPC, ErrorKind::NoSpace},   {EDQUOT, ErrorKind::NoSpace},
        {EACCES, ErrorKind::Other},     {EIO, ErrorKind::Other},
    };
    for (const auto& c : cases) {
        const Error e("write", "/x", c.code);
        EXPECT_EQ(e.Kind(), c.kind) << c.code;
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.Path(), "/x");
    }
    EXPECT_EQ(Error::Reason(EWOULDBLOCK), "it is in use by another program");

    // Turns whatever the lambda throws into an Error through Error::Current, from inside the catch
    // block where the exception is current.
    const auto current = [](auto thrown) {
        try {
            thrown();
        } catch (...) {
            return Error::Current();
        }
        return Error(ErrorKind::Other, "nothing thrown");
    };
    const Error stop = current([] { throw Error(ErrorKind::Stopped, "stopped"); });
    EXPECT_EQ(stop.Kind(), ErrorKind::Stopped);
    // An Error that is already a stop keeps its kind and message.
    EXPECT_STREQ(stop.what(), "stopped");
    const Error memory = current([] { throw std::bad_alloc(); });
    EXPECT_EQ(memory.Kind(), ErrorKind::Other);
    EXPECT_STREQ(memory.what(), "out of memory");
    EXPECT_STREQ(current([] { throw std::runtime_error("odd"); }).what(), "odd");
    // A thrown value that is not an exception gets a fixed message.
    EXPECT_STREQ(current([] { throw 1; }).what(), "unexpected failure");
}

// Our sentences are English; the system's words inside them must be too,
// whatever language the user's locale speaks.
TEST(ErrnoTextTest, EnglishInEveryLocale) {
    // The current locale is saved as a string, because later setlocale calls may overwrite the
    // returned buffer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    bool tried = false;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "C.UTF-8"}) {
        // Locales missing on the machine are skipped.
        if (!std::setlocale(LC_ALL, name)) continue;
        tried = true;
        EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory") << name;
        EXPECT_EQ(ErrnoText(ENOSPC), "No space left on device") << name;
        EXPECT_EQ(Error("open", "/x", EACCES).what(), std::string("open /x: Permission denied")) << name;
    }
    // The locale is restored before a possible skip, so no later test sees a changed locale.
    std::setlocale(LC_ALL, before.c_str());
    if (!tried) GTEST_SKIP() << "no locale to try";
}

TEST(PathTest, SplitAndJoin) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    for (const Case& c : {Case{"/a/b", "/a", "b"}, Case{"/b", "/", "b"}, Case{"b", "", "b"},
                          Case{"a//b", "a", "b"}, Case{"/a/b/", "/a/b", ""}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderOf(c.path), c.folder);
        EXPECT_EQ(BareName(c.path), c.name);
    }
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/", "b"), "/b");
    // An empty folder leaves the name bare, without a leading slash.
    EXPECT_EQ(JoinPath("", "b"), "b");
}

// A named temporary file (where unnamed ones are refused) does not
// outlive a process ended by SIGINT, SIGTERM or SIGHUP; the signal still
// ends it as it would have.
TEST_F(FilesTest, NamedTemporaryFilesGoWhenASignalEndsTheProcess) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Inside the child: unnamed files are refused so the temporary file has a name, and
            // cleanup on signals is installed before the file exists.
            faults::RefuseUnnamedFiles(true);
            RemoveTemporaryFilesOnSignals();
            AtomicFile out(dir / "target", Replace::Yes);
            out.Write("partial plain bytes", 19);
            // Exit 3 means there was not exactly one temporary file to remove.
            if (TempFilesIn(dir.Path()).size() != 1) _exit(3);
            raise(signal);
            // Reached only if the signal did not end the process.
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die by the same signal, not exit, so the removal keeps the signal's usual
        // effect.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(ListFolder(dir.Path()).empty());
    }
}

// What a killed run left under a temporary name goes with the next write
// that replaces a file in that folder; what a running copy holds, what only
// looks similar, and links stay.
TEST_F(FilesTest, AReplacingWriteRemovesWhatKilledRunsLeft) {
    const std::string dead = dir / (std::string(kTempPrefix) + "dead01");
    const std::string held = dir / (std::string(kTempPrefix) + "held01");
    const std::string mine = dir / (std::string(kTempPrefix) + "not-ours.txt");
    const std::string link = dir / (std::string(kTempPrefix) + "link01");
    for (const auto& p : {dead, held, mine}) testing::WriteAll(p, "left");
    ASSERT_EQ(symlink(held.c_str(), link.c_str()), 0);
    // The exclusive lock marks this file as held by a running copy.
    File holder = File::OpenRead(held, {.lock = Lock::Exclusive});

    AtomicFile out(dir / "target", Replace::Yes);
    out.Write("x", 1);
    // Committing with Replace::Yes is what runs the cleanup of leftover temporary files in the
    // folder.
    out.Commit();
    EXPECT_FALSE(Exists(dead));
    EXPECT_TRUE(Exists(held));
    EXPECT_TRUE(Exists(mine));
    struct stat st {};
    // The link itself is left in place; lstat does not follow it.
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    holder.Close();
    // Once the lock is released, the same cleanup removes the file too.
    RemoveDeadTemporaryFiles(File::OpenFolder(dir.Path()).Fd());
    EXPECT_FALSE(Exists(held));
}

// A password in memory of its own: copies are copies, a move leaves
// nothing behind, burning empties it, and a line read into reserved room
// stops at the room's end.
TEST(Secret, HoldsCopiesMovesAndBurns) {
    Secret a = std::string("pass word");
    Secret b = a;
    EXPECT_TRUE(a == b);
    // A copy has its own buffer.
    EXPECT_NE(a.data(), b.data());
    Secret c = std::move(a);
    // A move leaves the source empty.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(c.View(), "pass word");
    Burn(b);
    EXPECT_TRUE(b.empty());
    EXPECT_FALSE(b == c);

    Secret line;
    // Push returns false once the reserved room is full; at least the 3 asked for must fit.
    ASSERT_TRUE(line.Reserve(3));
    std::size_t pushed = 0;
    while (line.Push('x')) ++pushed;
    EXPECT_GE(pushed, 3u);
    EXPECT_EQ(line.size(), pushed);
    // Pop removes one character.
    line.Pop();
    EXPECT_EQ(line.size(), pushed - 1);
}

}  // namespace
}  // namespace cloakbox::platform
