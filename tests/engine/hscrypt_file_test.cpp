// SPDX-License-Identifier: GPL-3.0-or-later
// The locked-file container: EncryptFile and DecryptFile on real files.
#include "engine/HSCrypt.hpp"
#include "platform/Files.hpp"
#include "tests/engine/hscrypt_reference.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace cloakbox {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;
using testing::Exists;
using testing::ReadAll;
using testing::RandomBytes;
using testing::ReferenceCrypt;
using testing::RegisterOf;
using testing::TempDir;
using testing::WriteAll;

// The magic every classic locked file starts with. It is built with an explicit length, so exactly
// kMagicSize bytes are taken. Expected and the size checks below add or skip that many bytes.
const std::string kMagic(kLockedMagic, kMagicSize);

// What a locked file must hold: the magic, then the plain bytes enciphered
// in one piece by the bit-by-bit rule.
std::string Expected(const std::string& plain, const std::string& key4) {
    // RegisterOf reads only the first four bytes of key4, so callers pass at least four
    // characters. One register runs through the whole plain text, so the keystream never restarts
    // anywhere in the file.
    return kMagic + ReferenceCrypt(plain, RegisterOf(key4));
}

// A fresh THSCrypt for each call, so no Key, register or LastError carries over from an earlier
// one. Only the success flag comes back, which is why tests that inspect LastError or Register
// build their own cipher.
bool Lock(const std::string& key, const std::string& src, const std::string& dst, const WriteOptions& o = {}) {
    THSCrypt cipher;
    cipher.Key = key;
    return cipher.EncryptFile(src, dst, o);
}

// The mirror of Lock for DecryptFile, with the same fresh cipher and the same flag-only result.
bool Unlock(const std::string& key, const std::string& src, const std::string& dst, const WriteOptions& o = {}) {
    THSCrypt cipher;
    cipher.Key = key;
    return cipher.DecryptFile(src, dst, o);
}

// Names of the temporary files left in a folder.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // An rfind starting at position 0 can only match at the start, so this is a starts-with
        // test on the platform's temporary prefix. An empty result means every temporary file was
        // renamed or removed.
        if (name.rfind(platform::kTempPrefix, 0) == 0) names.push_back(name);
    }
    return names;
}

TEST(HSCryptFile, LockAndUnlockAcrossBlockSizes) {
    // Sizes around the 2048-byte blocks of the format's description and the
    // larger blocks used here: the keystream runs on across every block end.
    TempDir dir;
    // Each size seeds RandomBytes with itself, so every size gets its own reproducible bytes. Size
    // 0 checks that a locked empty file is the bare magic.
    for (std::size_t size : {0u, 1u, 9u, 2047u, 2048u, 2049u, 4096u, 65535u, 65536u, 65537u, 200000u}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size));
        WriteAll(dir / "plain", plain);
        ASSERT_TRUE(Lock("word", dir / "plain", dir / "locked"));
        const std::string locked = ReadAll(dir / "locked");
        // The locked size is exactly the plain size plus the magic: the classic format adds no
        // padding, length or check field.
        ASSERT_EQ(locked.size(), size + kMagicSize);
        ASSERT_EQ(locked, Expected(plain, "word"));

        THSCrypt cipher;
        cipher.Key = "word";
        // The test uses its own cipher rather than Unlock, so LastError can be read after a
        // successful call.
        ASSERT_TRUE(cipher.DecryptFile(dir / "locked", dir / "back"));
        EXPECT_TRUE(cipher.LastError.empty());
        EXPECT_EQ(ReadAll(dir / "back"), plain);
    }
    // plain, locked and back were reused as destinations by every size, each call replacing the
    // file before it, and still no temporary file stayed behind.
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(HSCryptFile, LargeFilesMatchTheBitRule) {
    // Files of a megabyte and more are enciphered on a second thread, a few
    // megabytes at a time: more blocks than are ever in flight, ending on
    // a block end and just after one.
    constexpr std::size_t kMiB = 1 << 20;
    TempDir dir;
    for (std::size_t size : {kMiB, 6 * kMiB, 6 * kMiB + 4567}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size));
        WriteAll(dir / "plain", plain);
        std::string seen;
        WriteOptions o;
        // The hook gets every plain byte in order: on lock the bytes read, on unlock the bytes
        // produced. Both must add up to plain.
        o.onPlain = [&](const std::uint8_t* p, std::size_t n) { seen.append(reinterpret_cast<const char*>(p), n); };

        THSCrypt cipher;
        cipher.Key = "word";
        ASSERT_TRUE(cipher.EncryptFile(dir / "plain", dir / "locked", o));
        // r is passed by reference into ReferenceKeyByte, which steps it eight times per byte, so
        // after the loop it holds the register as it stands after the last byte. Because one
        // register spans the whole file, the threaded cipher must hand the register on from one
        // block to the next.
        std::uint32_t r = RegisterOf("word");
        std::string expected = kMagic + plain;
        for (std::size_t i = kMagicSize; i < expected.size(); ++i)
            expected[i] = static_cast<char>(static_cast<std::uint8_t>(expected[i]) ^ testing::ReferenceKeyByte(r));
        ASSERT_EQ(ReadAll(dir / "locked"), expected);
        EXPECT_EQ(cipher.Register(), r);  // left where the bit rule leaves it
        EXPECT_EQ(seen, plain);

        seen.clear();
        // The same options again: on unlock the hook must see the deciphered bytes, not the locked
        // ones.
        ASSERT_TRUE(Unlock("word", dir / "locked", dir / "back", o));
        EXPECT_EQ(ReadAll(dir / "back"), plain);
        EXPECT_EQ(seen, plain);
    }
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(HSCryptFile, MatchesFilesOfTheIndependentWriter) {
    // Written by data/make_locked.py from the format's description alone.
    struct Fixture {
        std::string name;
        std::string key;
        std::string magic;
    };
    // The four files cover three key lengths. "\xE9t\xE9" is three bytes, fewer than RegisterOf
    // reads, so only these files check how the cipher loads it. The five-byte key uses an explicit
    // length so that its zero byte and the bytes after it are kept.
    const Fixture fixtures[] = {
        {"empty", "secret", "HSCRYPT32"},
        {"text", "pw", "HSCRYPT32"},
        {"binary", "\xE9t\xE9", "ARCRYPT30"},
        {"exact2048", std::string("\x80\xFF\x00\x7F!", 5), "HSCRYPT32"},
    };
    // The folder of these files comes from the build as CLOAKBOX_HSCRYPT_DATA.
    const std::string data = CLOAKBOX_HSCRYPT_DATA;
    TempDir dir;
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string plain = ReadAll(data + "/" + f.name + ".plain");
        const std::string theirs = ReadAll(data + "/" + f.name + ".locked");
        // This confirms each file carries the magic it is meant to. The binary case therefore
        // shows that unlocking accepts ARCRYPT30 as well as the current magic.
        ASSERT_EQ(theirs.substr(0, kMagicSize), f.magic);

        ASSERT_TRUE(Unlock(f.key, dir.Fixture(data + "/" + f.name + ".locked"), dir / "back"));
        EXPECT_EQ(ReadAll(dir / "back"), plain);

        // Ours always carries the current magic; the body is the same.
        ASSERT_TRUE(Lock(f.key, dir.Fixture(data + "/" + f.name + ".plain"), dir / "ours"));
        // Locking always writes kMagic, so a file read with ARCRYPT30 comes out with a different
        // first kMagicSize bytes. Everything after them must match byte for byte.
        EXPECT_EQ(ReadAll(dir / "ours"), kMagic + theirs.substr(kMagicSize));
    }
}

TEST(HSCryptFile, UnrecognisedHeaderIsRefusedAndTheDestinationKept) {
    TempDir dir;
    const std::string body = RandomBytes(100, 3);
    // Seven headers that must all be refused: lowercase, a wrong last digit, ARCRYPT with the
    // current digits, the magic shifted by one byte, a header cut to eight bytes, an empty file,
    // and a zero byte in place of the magic's last character. A comparison that stopped at a zero
    // byte would let that last one through.
    const std::string heads[] = {
        "hscrypt32" + body, "HSCRYPT33" + body, "ARCRYPT32" + body, "XHSCRYPT32" + body,
        "HSCRYPT3", "", std::string("HSCRYPT32").replace(8, 1, 1, '\0') + body,
    };
    for (const auto& content : heads) {
        // The first ten bytes name the case in the failure output.
        SCOPED_TRACE(content.substr(0, 10));
        WriteAll(dir / "src", content);
        THSCrypt cipher;
        cipher.Key = "word";
        // The refusal comes before any destination is created: no new file appears, and the
        // message names the source.
        EXPECT_FALSE(cipher.DecryptFile(dir / "src", dir / "new"));
        EXPECT_FALSE(Exists(dir / "new"));
        EXPECT_EQ(cipher.LastError, dir / "src" + " is not a locked file");

        // When a destination already exists, a refused unlock leaves its contents untouched.
        WriteAll(dir / "old", "keep me");
        EXPECT_FALSE(Unlock("word", dir / "src", dir / "old"));
        EXPECT_EQ(ReadAll(dir / "old"), "keep me");
    }
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(HSCryptFile, WrongPasswordUnlocksToGarbageWithoutComplaint) {
    TempDir dir;
    const std::string plain = RandomBytes(5000, 9);
    WriteAll(dir / "plain", plain);
    ASSERT_TRUE(Lock("right", dir / "plain", dir / "locked"));
    // The classic format holds nothing that checks the key. A wrong key therefore unlocks without
    // error to bytes of the same length.
    ASSERT_TRUE(Unlock("wrong", dir / "locked", dir / "back"));
    const std::string back = ReadAll(dir / "back");
    EXPECT_EQ(back.size(), plain.size());
    EXPECT_NE(back, plain);
    // Only the first four characters count.
    ASSERT_TRUE(Unlock("righteous", dir / "locked", dir / "back"));
    EXPECT_EQ(ReadAll(dir / "back"), plain);
}

TEST(HSCryptFile, KeyIsConsumedEvenWhenTheCallFails) {
    TempDir dir;
    THSCrypt cipher;
    cipher.Key = "abcd";
    // The source does not exist, yet the key is still taken: Key is emptied and the register
    // loaded from "abcd" before the open fails.
    EXPECT_FALSE(cipher.EncryptFile(dir / "missing", dir / "out"));
    EXPECT_TRUE(cipher.Key.empty());
    EXPECT_EQ(cipher.Register(), RegisterOf("abcd"));
    // After the path, the message carries the system's error text.
    EXPECT_EQ(cipher.LastError, "cannot open " + dir / "missing" + ": No such file or directory");
    EXPECT_FALSE(Exists(dir / "out"));

    cipher.Key = "abcd";
    // A folder as the source fails as well, and Key is emptied again.
    EXPECT_FALSE(cipher.DecryptFile(dir.Path(), dir / "out"));  // a folder is no file
    EXPECT_TRUE(cipher.Key.empty());
    EXPECT_FALSE(Exists(dir / "out"));

    // The next call without a new Key runs with the default key.
    WriteAll(dir / "plain", "some text");
    // Expected builds its register from four kDefaultKeyChar bytes. The written body therefore
    // shows that neither "abcd" nor the register left by the failed calls was used.
    ASSERT_TRUE(cipher.EncryptFile(dir / "plain", dir / "out"));
    EXPECT_TRUE(cipher.LastError.empty());
    EXPECT_EQ(ReadAll(dir / "out"), Expected("some text", std::string(4, kDefaultKeyChar)));
}

TEST(HSCryptFile, RefusesToWriteAFileOntoItself) {
    TempDir dir;
    const std::string plain = RandomBytes(3000, 4);
    WriteAll(dir / "a", plain);
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "a", dir / "link");
    fs::create_hard_link(dir / "a", dir / "hard");
    // Five spellings of one file: its path, a symbolic link, a hard link, a path through sub and
    // back, and a doubled slash. The refusal must come from comparing the files themselves, not
    // the strings.
    const std::string same[] = {dir / "a", dir / "link", dir / "hard", dir / "sub/../a", dir.Path() + "//a"};
    for (const auto& dst : same) {
        SCOPED_TRACE(dst);
        THSCrypt cipher;
        cipher.Key = "word";
        EXPECT_FALSE(cipher.EncryptFile(dir / "a", dst));
        EXPECT_NE(cipher.LastError.find("same file"), std::string::npos) << cipher.LastError;
        EXPECT_EQ(ReadAll(dir / "a"), plain);
        // The link must still be a link. A rename onto its name would have replaced it with a
        // regular file.
        EXPECT_TRUE(fs::is_symlink(dir / "link"));
        // And the other way round: the source given through the link.
        EXPECT_FALSE(Lock("word", dst, dir / "a"));
        EXPECT_EQ(ReadAll(dir / "a"), plain);
    }

    ASSERT_TRUE(Lock("word", dir / "a", dir / "locked"));
    const std::string locked = ReadAll(dir / "locked");
    fs::create_symlink(dir / "locked", dir / "locked-link");
    // Unlocking is refused the same way, through a link and by the same name, and locked stays
    // byte for byte as it was.
    EXPECT_FALSE(Unlock("word", dir / "locked", dir / "locked-link"));
    EXPECT_FALSE(Unlock("word", dir / "locked", dir / "locked"));
    EXPECT_EQ(ReadAll(dir / "locked"), locked);
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(HSCryptFile, SourceHeldByAnotherProgramIsRefused) {
    TempDir dir;
    WriteAll(dir / "a", "busy");
    platform::OpenOptions held;
    // The exclusive lock is held through a second handle for as long as other lives.
    held.lock = platform::Lock::Exclusive;
    {
        auto other = platform::File::OpenRead(dir / "a", held);
        THSCrypt cipher;
        cipher.Key = "word";
        EXPECT_FALSE(cipher.EncryptFile(dir / "a", dir / "out"));
        EXPECT_EQ(cipher.LastError, "cannot open " + dir / "a" + ": it is in use by another program");
        EXPECT_FALSE(Exists(dir / "out"));
    }
    // other was closed at the end of the block, which released its lock, so the same call now
    // succeeds.
    EXPECT_TRUE(Lock("word", dir / "a", dir / "out"));
}

TEST(HSCryptFile, DestinationThatCannotBeWritten) {
    TempDir dir;
    WriteAll(dir / "a", "text");
    fs::create_directory(dir / "folder");
    struct Case {
        std::string dst;
        WriteOptions options;
    };
    WriteOptions noReplace;
    noReplace.replace = platform::Replace::No;
    WriteAll(dir / "taken", "already here");
    // Three destinations that cannot be written: a parent folder that does not exist, an existing
    // folder, and an existing file with replacing turned off.
    const Case cases[] = {
        {dir / "no/such/folder/out", {}},
        {dir / "folder", {}},
        {dir / "taken", noReplace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dst);
        THSCrypt cipher;
        cipher.Key = "word";
        EXPECT_FALSE(cipher.EncryptFile(dir / "a", c.dst, c.options));
        // rfind at position 0 checks only that the message begins with the prefix, since the
        // system's reason after it varies.
        EXPECT_EQ(cipher.LastError.rfind("cannot write " + c.dst + ": ", 0), 0u) << cipher.LastError;
    }
    EXPECT_EQ(ReadAll(dir / "taken"), "already here");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(HSCryptFile, OptionsSeePlainBytesAndCanCallOffTheWrite) {
    TempDir dir;
    fs::create_directory(dir / "temp");
    const std::string plain = RandomBytes(150000, 5);
    WriteAll(dir / "plain", plain);

    std::string seen;
    std::string tempSeen;
    std::int64_t tempSize = -1;
    // The temporary folder is for the named temporary file.
    platform::faults::RefuseUnnamedFiles(true);
    // Undo resets every fault switch whenever the test ends, including an early return from a
    // failed ASSERT, so RefuseUnnamedFiles cannot leak into other tests.
    struct Undo {
        ~Undo() { platform::faults::Reset(); }
    } undo;
    WriteOptions o;
    o.tempFolder = dir / "temp";
    o.onPlain = [&](const std::uint8_t* p, std::size_t n) { seen.append(reinterpret_cast<const char*>(p), n); };
    // beforeCommit runs while the output is still a temporary file. It records where that file is
    // and how large it has grown, and returning true lets the commit go ahead.
    o.beforeCommit = [&](platform::AtomicFile& f) {
        tempSeen = f.TempPath();
        tempSize = f.Out().Size();
        return true;
    };
    ASSERT_TRUE(Lock("word", dir / "plain", dir / "locked", o));
    EXPECT_EQ(seen, plain);
    EXPECT_EQ(platform::FolderOf(tempSeen), dir / "temp");
    EXPECT_EQ(tempSize, static_cast<std::int64_t>(plain.size() + kMagicSize));  // every byte is in
    seen.clear();
    ASSERT_TRUE(Unlock("word", dir / "locked", dir / "back", o));
    EXPECT_EQ(seen, plain);
    // On unlock, the finished temporary file holds the plain bytes alone, with no magic.
    EXPECT_EQ(tempSize, static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(ReadAll(dir / "back"), plain);

    // beforeCommit says no: nothing is left, a file already there is kept.
    o.beforeCommit = [](platform::AtomicFile&) { return false; };
    // A false from beforeCommit makes the call fail, and the name fresh never appears.
    EXPECT_FALSE(Lock("word", dir / "plain", dir / "fresh", o));
    EXPECT_FALSE(Exists(dir / "fresh"));
    // back keeps the plain bytes from the earlier successful unlock.
    EXPECT_FALSE(Unlock("word", dir / "locked", dir / "back", o));
    EXPECT_EQ(ReadAll(dir / "back"), plain);
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
    // Both folders are searched, because the temporary file was placed in temp.
    EXPECT_TRUE(Leftovers(dir / "temp").empty());
}

class HSCryptFaults : public ::testing::Test {
protected:
    // Resets every fault switch after each test, even one stopped by a failed ASSERT, so no armed
    // fault reaches the next test.
    void TearDown() override { faults::Reset(); }
};

// Fails every read, then every write, after each possible number of bytes:
// every failure returns false, leaves no destination (or the old one
// intact) and no temporary file, until the budget covers the whole file.
TEST_F(HSCryptFaults, EveryFailurePointLeavesNothingBehind) {
    TempDir dir;
    const std::string plain = RandomBytes(700, 11);
    WriteAll(dir / "plain", plain);
    ASSERT_TRUE(Lock("word", dir / "plain", dir / "locked"));
    const std::string locked = ReadAll(dir / "locked");

    struct Op {
        const char* name;
        bool unlock;
        std::string src;
        // A reference to locked or plain. Both outlive ops.
        const std::string& out;
    };
    const Op ops[] = {{"lock", false, dir / "plain", locked}, {"unlock", true, dir / "locked", plain}};
    // Index 0 arms read failures and index 1 write failures, each after the given number of bytes.
    const std::function<void(std::int64_t)> seams[] = {faults::FailReadsAfter, faults::FailWritesAfter};
    for (const auto& op : ops) {
        for (int seam = 0; seam < 2; ++seam) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(std::string(op.name) + (seam ? " writes" : " reads") + (existing ? " over old" : ""));
                const std::string dst = dir / "dst";
                std::int64_t n = 0;
                // n counts up from zero. Each pass starts from a clean destination, arms the seam
                // for n bytes, runs one call and disarms the seam before checking.
                for (;; ++n) {
                    ::unlink(dst.c_str());
                    if (existing) WriteAll(dst, "old contents");
                    seams[seam](n);
                    THSCrypt cipher;
                    cipher.Key = "word";
                    const bool ok = op.unlock ? cipher.DecryptFile(op.src, dst) : cipher.EncryptFile(op.src, dst);
                    faults::Reset();
                    // Checked on every pass, whether it failed or not: no temporary file may
                    // remain.
                    ASSERT_TRUE(Leftovers(dir.Path()).empty()) << n;
                    if (ok) break;
                    ASSERT_FALSE(cipher.LastError.empty());
                    if (existing) {
                        ASSERT_EQ(ReadAll(dst), "old contents") << n;
                    } else {
                        ASSERT_FALSE(Exists(dst)) << n;
                    }
                    // Guards against an endless loop. By the time the budget is the whole plain
                    // file plus the magic plus one, every byte fits and the call must succeed.
                    ASSERT_LE(n, static_cast<std::int64_t>(plain.size() + kMagicSize + 1)) << "never succeeds";
                }
                // Success needs every byte through the seam.
                // (lock reads the plain file and writes the magic too; unlock the other way round).
                EXPECT_GE(n, static_cast<std::int64_t>(op.unlock == (seam == 0) ? locked.size() : plain.size()));
                // The classic cipher has no random part, so locking with "word" reproduces locked
                // exactly.
                EXPECT_EQ(ReadAll(dst), op.out);
            }
        }
    }

    // A failed flush before the rename.
    faults::FailSync(true);
    WriteAll(dir / "dst", "old contents");
    THSCrypt cipher;
    cipher.Key = "word";
    EXPECT_FALSE(cipher.EncryptFile(dir / "plain", dir / "dst"));
    // The flush failure is reported with the destination's name and the system's I/O error text.
    EXPECT_EQ(cipher.LastError, "cannot write " + dir / "dst" + ": Input/output error");
    EXPECT_EQ(ReadAll(dir / "dst"), "old contents");
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

// Failures while the second thread works on a large file: a read or write
// fault in the first block, at a block end, in the middle and at the last
// byte, a hook that throws, and beforeCommit saying no. Each one stops the
// thread, leaves the old destination and no temporary file.
TEST_F(HSCryptFaults, LargeFileFailuresLeaveNothingBehind) {
    // Here kMiB is signed, to match the fault budgets and total.
    constexpr std::int64_t kMiB = 1 << 20;
    TempDir dir;
    const std::string plain = RandomBytes(5 * kMiB + 300, 12);
    WriteAll(dir / "plain", plain);
    ASSERT_TRUE(Lock("word", dir / "plain", dir / "locked"));
    const auto total = static_cast<std::int64_t>(plain.size());

    struct Case {
        const char* name;
        std::function<void(std::int64_t)> seam;  // null: no fault
        std::int64_t after;
        bool throwingHook;
        bool refuseCommit;
    };
    // Four points per seam: 100 bytes into the first block, at or just past one MiB, in the
    // middle, and one byte before the plain size. On unlock the locked file is kMagicSize bytes
    // longer, so total - 1 still falls before its end.
    const Case cases[] = {
        {"read", faults::FailReadsAfter, 100, false, false},
        {"read", faults::FailReadsAfter, kMiB, false, false},
        {"read", faults::FailReadsAfter, 3 * kMiB + 17, false, false},
        {"read", faults::FailReadsAfter, total - 1, false, false},
        {"write", faults::FailWritesAfter, 100, false, false},
        {"write", faults::FailWritesAfter, kMiB + 9, false, false},
        {"write", faults::FailWritesAfter, 3 * kMiB + 17, false, false},
        {"write", faults::FailWritesAfter, total - 1, false, false},
        {"hook throws", nullptr, 2 * kMiB + 5, true, false},
        {"commit refused", nullptr, 0, false, true},
    };
    for (bool unlock : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(unlock ? "unlock, " : "lock, ") + c.name + " " + std::to_string(c.after));
            WriteAll(dir / "dst", "old contents");
            WriteOptions o;
            std::int64_t seen = 0;
            // The hook counts the plain bytes handed to it and throws once it has seen more than
            // after. For the 2 MiB + 5 case, that is partway through the third MiB.
            if (c.throwingHook) {
                o.onPlain = [&](const std::uint8_t*, std::size_t n) {
                    seen += static_cast<std::int64_t>(n);
                    if (seen > c.after) throw std::runtime_error("hook failed");
                };
            }
            if (c.refuseCommit) o.beforeCommit = [](platform::AtomicFile&) { return false; };
            // The fault is armed only now, after WriteAll, and disarmed right after the call, so
            // only the cipher's own reads or writes can hit it.
            if (c.seam) c.seam(c.after);
            THSCrypt cipher;
            cipher.Key = "word";
            const bool ok = unlock ? cipher.DecryptFile(dir / "locked", dir / "dst", o)
                                   : cipher.EncryptFile(dir / "plain", dir / "dst", o);
            faults::Reset();
            EXPECT_FALSE(ok);
            // Each fault, the thrown hook and the refused commit all end as a false return with a
            // message.
            EXPECT_FALSE(cipher.LastError.empty());
            EXPECT_EQ(ReadAll(dir / "dst"), "old contents");
            EXPECT_TRUE(Leftovers(dir.Path()).empty());
        }
    }
}

}  // namespace
}  // namespace cloakbox
