// SPDX-License-Identifier: GPL-3.0-or-later
// The strong lock: round trips, the password rules, and every kind of bad
// input against a locked file frozen in the repository.
//
// Each key derivation takes about half a second, so the cases below derive
// only where the password matters; the rest fail before deriving.
#include "engine/HSCrypt.hpp"
#include "engine/StrongLock.hpp"
#include "platform/Files.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace cloakbox {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;
using testing::Exists;
using testing::RandomBytes;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
using Failure = TStrongLock::Failure;

// The layout as docs/STRONG_LOCK.md gives it, written out again here so
// that a change of the format fails these tests.
constexpr std::size_t kVersionAt = 12;
// After the 12-byte magic and the version byte at 12 comes the pass count: eight bytes,
// little-endian, as Le64 reads it.
constexpr std::size_t kOpsAt = 13;
// The memory size is eight bytes, little-endian, counted in bytes. The messages below show it must
// be a whole number of KiB.
constexpr std::size_t kMemAt = 21;
// Sixteen bytes of salt, fresh each time a file is locked.
constexpr std::size_t kSaltAt = 29;
// A 24-byte stream header, also fresh on each lock.
constexpr std::size_t kStreamAt = 45;
// A 32-byte key check, ending where the header check starts.
constexpr std::size_t kKeyCheckAt = 69;
// 32 bytes: an unkeyed hash of every byte before it, as Reseal computes it.
constexpr std::size_t kHeaderCheckAt = 101;
// 101 + 32 = 133. The sealed chunks start here.
constexpr std::size_t kHeader = 133;
// Plain bytes per chunk. Only the last chunk may be shorter.
constexpr std::size_t kChunk = 65536;
// Every sealed chunk is 17 bytes longer than its plain bytes. SealedSize and chunkAt both rely on
// this.
constexpr std::size_t kSealedChunk = kChunk + 17;
// One MiB, which is also exactly sixteen chunks.
constexpr std::size_t kMiB = 1 << 20;

// Twelve bytes, split into two literals because a hex escape keeps taking hex digits, and the C
// would otherwise join \x89. The explicit length keeps every byte.
const std::string kMagic("\x89" "CBSTRONG\r\n\x1a", 12);

// The frozen fixture: written once by DISABLED_WriteFixture below.
const std::string kData = CLOAKBOX_STRONG_DATA;
// "ä" precomposed (U+00E4).
const std::string kFixturePassword = "Fixture p\xC3\xA4ssword, every character counts";
// 150,000 plain bytes make two full chunks of 65,536 and a third of 18,928.
constexpr std::size_t kFixtureChunks = 3;

// The fixture's plain bytes: numbered lines of text, 150,000 bytes, so
// three chunks, the last one short.
std::string FixturePlain() {
    std::string s;
    // Lines are added until there are at least 150,000 bytes, then the string is cut, so the last
    // line ends partway. The bytes depend only on the line numbers, so the text can be rebuilt
    // here and compared with fixture.plain.
    for (int line = 1; s.size() < 150000; ++line) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%06d the quick brown fox jumps over the lazy dog %d\n", line, line * 7919 % 10007);
        s += buf;
    }
    s.resize(150000);
    return s;
}

std::uint64_t Le64(const std::string& s, std::size_t at) {
    std::uint64_t v = 0;
    // Starts from the highest byte at at + 7, so the byte at at ends up lowest. Bytes 01 00 00 00
    // 00 00 00 00 read as 1.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

void PutLe64(std::string& s, std::size_t at, std::uint64_t v) {
    // Writes v lowest byte first, the order Le64 reads it back in.
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Recomputes the unkeyed header check, as a file written with other
// parameters would carry.
void Reseal(std::string& s) {
    auto* p = reinterpret_cast<unsigned char*>(s.data());
    // Hashes the first kHeaderCheckAt bytes with no key and writes the 32-byte result at
    // kHeaderCheckAt. An edited field then passes the header check, and the test reaches the
    // parameter rules behind it.
    crypto_generichash(p + kHeaderCheckAt, 32, p, kHeaderCheckAt, nullptr, 0);
}

std::size_t SealedSize(std::size_t plain) {
    // An empty file still gets one sealed chunk. For 150,000 bytes, (150,000 + 65,535) / 65,536 =
    // 3 chunks, so the file is 133 + 150,000 + 51 = 150,184 bytes; for 0 bytes it is 133 + 17 =
    // 150.
    const std::size_t chunks = plain == 0 ? 1 : (plain + kChunk - 1) / kChunk;
    return kHeader + plain + 17 * chunks;
}

std::string Flip(std::string s, std::size_t at) {
    // XOR with 0x20 changes a single bit. at throws on an offset past the end, so a wrong offset
    // stops the test instead of editing some other byte.
    s.at(at) = static_cast<char>(s.at(at) ^ 0x20);
    return s;
}

// Names in a folder, sorted: shows temporary files left behind.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Sorted, so the fixed lists below compare whatever order the directory gives.
    std::sort(names.begin(), names.end());
    return names;
}

// What a call leaves on its TStrongLock, read right after the call.
struct Outcome {
    bool ok;
    Failure kind;
    std::string error;
    bool passwordWiped;
};

Outcome Lock(const std::string& password, const std::string& src, const std::string& dst,
             const WriteOptions& o = {}) {
    TStrongLock lock;
    lock.Password = password;
    const bool ok = lock.EncryptFile(src, dst, o);
    // Password is read after the call, so tests can check it was wiped whether the call succeeded
    // or failed.
    return {ok, lock.LastFailure, lock.LastError, lock.Password.empty()};
}

Outcome Unlock(const std::string& password, const std::string& src, const std::string& dst,
               const WriteOptions& o = {}) {
    TStrongLock lock;
    lock.Password = password;
    const bool ok = lock.DecryptFile(src, dst, o);
    return {ok, lock.LastFailure, lock.LastError, lock.Password.empty()};
}

WriteOptions Collecting(std::string& seen) {
    WriteOptions o;
    // seen is captured by reference, so the string must outlive every call that uses these
    // options.
    o.onPlain = [&seen](const std::uint8_t* p, std::size_t n) { seen.append(reinterpret_cast<const char*>(p), n); };
    return o;
}

TEST(StrongLock, RoundTripKeepsEveryByte) {
    // An empty file, chunk ends, and files of a block and more that go
    // through the second thread, one ending on a block end.
    TempDir dir;
    // An empty file (one sealed chunk), exactly two chunks, three chunks plus 5 bytes, one MiB
    // (sixteen chunks), and over three MiB ending partway through a chunk.
    for (std::size_t size : {std::size_t{0}, 2 * kChunk, 3 * kChunk + 5, kMiB, 3 * kMiB + 4567}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size) + 1);
        WriteAll(dir / "plain", plain);
        std::string seen;
        auto o = Lock("correct horse", dir / "plain", dir / "locked", Collecting(seen));
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.kind, Failure::None);
        EXPECT_TRUE(o.passwordWiped);
        EXPECT_EQ(seen, plain);

        const std::string locked = ReadAll(dir / "locked");
        ASSERT_EQ(locked.size(), SealedSize(size));
        EXPECT_EQ(locked.substr(0, 12), kMagic);
        EXPECT_TRUE(TStrongLock::IsStrongMagic(locked.data(), locked.size()));
        // Version 1, and both cost fields equal the shipped constants when read as little-endian
        // numbers.
        EXPECT_EQ(locked[kVersionAt], 1);
        EXPECT_EQ(Le64(locked, kOpsAt), kStrongOpsLimit);  // the shipped cost
        EXPECT_EQ(Le64(locked, kMemAt), kStrongMemLimit);
        if (size >= 64) {
            // Thirty-two bytes from the middle of the plain text must not appear anywhere in the
            // locked file, so the body is not a plain copy.
            EXPECT_EQ(locked.find(plain.substr(size / 2, 32)), std::string::npos);
        }

        seen.clear();
        o = Unlock("correct horse", dir / "locked", dir / "back", Collecting(seen));
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.kind, Failure::None);
        EXPECT_TRUE(o.error.empty());
        EXPECT_EQ(ReadAll(dir / "back"), plain);
        EXPECT_EQ(seen, plain);

        // After a full final chunk, any byte more is one too many.
        if (size != 0 && size % kChunk == 0) {
            // Only 2 × kChunk and kMiB reach this point. Their last chunk is full, so it opens and
            // carries the final tag, and the 100 bytes appended from chunk 1 are noticed only
            // after it.
            WriteAll(dir / "extended", locked + locked.substr(kHeader, 100));
            o = Unlock("correct horse", dir / "extended", dir / "back");
            EXPECT_EQ(o.kind, Failure::Damaged);
            EXPECT_EQ(o.error, dir / "extended" + ": the locked file is damaged (bytes follow its last chunk)");
            // back still holds plain from the unlock above, because the failed call left it alone.
            EXPECT_EQ(ReadAll(dir / "back"), plain);
            fs::remove(dir / "extended");
        }
    }
    // extended has been removed, and no temporary file remains.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"back", "locked", "plain"}));
}

TEST(StrongLock, TheWholePasswordCounts) {
    TempDir dir;
    WriteAll(dir / "plain", "the whole password");
    ASSERT_TRUE(Lock("abcdefgh-1", dir / "plain", dir / "locked").ok);
    // The classic lock would take both of these: they share its four characters.
    for (const std::string wrong : {"abcdefgh-2", "abcd"}) {
        SCOPED_TRACE(wrong);
        const auto o = Unlock(wrong, dir / "locked", dir / "back");
        EXPECT_FALSE(o.ok);
        // Even "abcd", which only the classic lock would take, fails as a wrong password rather
        // than as unusable, and no back is written.
        EXPECT_EQ(o.kind, Failure::WrongPassword);
        EXPECT_EQ(o.error, dir / "locked" + ": wrong password");
        EXPECT_TRUE(o.passwordWiped);
        EXPECT_FALSE(Exists(dir / "back"));
    }
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"locked", "plain"}));
}

TEST(StrongLock, PasswordIsNormalisedToNfc) {
    // "é" typed as one character (U+00E9) or as e and a combining accent
    // (U+0301) is the same password.
    TempDir dir;
    WriteAll(dir / "plain", "caf\xC3\xA9");
    // The decomposed spelling locks and the precomposed one unlocks, so both must reach the same
    // key.
    ASSERT_TRUE(Lock("caf" "e\xCC\x81", dir / "plain", dir / "locked").ok);
    const auto o = Unlock("caf\xC3\xA9", dir / "locked", dir / "back");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(ReadAll(dir / "back"), "caf\xC3\xA9");

    // The frozen fixture was locked with "ä" precomposed; "a" + U+0308 opens it.
    std::string decomposed = kFixturePassword;
    // Replaces the two-byte precomposed letter with "a" followed by the two-byte combining mark.
    decomposed.replace(decomposed.find("\xC3\xA4"), 2, "a\xCC\x88");
    const auto f = Unlock(decomposed, dir.Fixture(kData + "/fixture.locked"), dir / "fixture");
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(ReadAll(dir / "fixture"), FixturePlain());
}

TEST(StrongLock, UnusablePasswordIsRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    struct Case {
        std::string password;
        std::string why;
    };
    // Four unusable passwords: an empty one, bytes that are not UTF-8, Windows-1252 bytes (also
    // not UTF-8), and a zero byte inside the password, which a C string would cut after "ab".
    const Case cases[] = {
        {"", "the password is empty"},
        {"\xFF\xFE", "the password is not valid UTF-8"},
        {"caf\xE9", "the password is not valid UTF-8"},          // Windows-1252 bytes
        {std::string("ab\0cd", 5), "the password is not valid UTF-8"},  // would end early
    };
    // The source does not even exist: the password is the first thing looked at.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto o = Lock(c.password, dir / "missing", dir / "out");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.kind, Failure::UnusablePassword);
        // The message begins "cannot lock" with the source path, even though the source is never
        // opened.
        EXPECT_EQ(o.error, "cannot lock " + dir / "missing" + ": " + c.why);
        EXPECT_TRUE(o.passwordWiped);
        o = Unlock(c.password, dir / "missing", dir / "out");
        EXPECT_EQ(o.kind, Failure::UnusablePassword);
        EXPECT_EQ(o.error, "cannot unlock " + dir / "missing" + ": " + c.why);
    }
    // Neither out nor any temporary file was made.
    EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(StrongLock, RecognisesItsMagicOnly) {
    const std::string classic = "HSCRYPT32", older = "ARCRYPT30";
    EXPECT_TRUE(TStrongLock::IsStrongMagic(kMagic.data(), 12));
    // Bytes after the magic are allowed. Eleven bytes, a null pointer, or a change in the last
    // byte are not.
    EXPECT_TRUE(TStrongLock::IsStrongMagic((kMagic + "more").data(), 16));
    EXPECT_FALSE(TStrongLock::IsStrongMagic(kMagic.data(), 11));
    EXPECT_FALSE(TStrongLock::IsStrongMagic(nullptr, 12));
    EXPECT_FALSE(TStrongLock::IsStrongMagic(Flip(kMagic, 11).data(), 12));
    // The classic magics, padded with three bytes to twelve, are not taken for the strong magic.
    EXPECT_FALSE(TStrongLock::IsStrongMagic((classic + "xyz").data(), 12));
    EXPECT_FALSE(TStrongLock::IsStrongMagic((older + "xyz").data(), 12));
    EXPECT_FALSE(IsLockedMagic(kMagic.data(), 12));  // and the classic lock does not take ours
}

TEST(StrongLock, FrozenFixtureUnlocksToItsKnownBytes) {
    const std::string locked = ReadAll(kData + "/fixture.locked");
    const std::string plain = ReadAll(kData + "/fixture.plain");
    ASSERT_EQ(plain, FixturePlain());
    // Written with the cost that ships.
    ASSERT_EQ(locked.size(), SealedSize(plain.size()));
    // The fixture's magic and cost fields are checked directly, so a format change shows up here
    // as well as in the unlock.
    EXPECT_EQ(locked.substr(0, 12), kMagic);
    EXPECT_EQ(Le64(locked, kOpsAt), kStrongOpsLimit);
    EXPECT_EQ(Le64(locked, kMemAt), kStrongMemLimit);

    TempDir dir;
    std::string seen;
    const auto o = Unlock(kFixturePassword, dir.Fixture(kData + "/fixture.locked"), dir / "back", Collecting(seen));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(ReadAll(dir / "back"), plain);
    EXPECT_EQ(seen, plain);

    // Locking the same bytes again: same layout, fresh salt and nonce.
    ASSERT_TRUE(Lock(kFixturePassword, dir.Fixture(kData + "/fixture.plain"), dir / "again").ok);
    const std::string again = ReadAll(dir / "again");
    ASSERT_EQ(again.size(), locked.size());
    // The first 29 bytes (magic, version and cost) stay the same. The salt, the stream header and
    // every chunk change.
    EXPECT_EQ(again.substr(0, kSaltAt), locked.substr(0, kSaltAt));
    EXPECT_NE(again.substr(kSaltAt, 16), locked.substr(kSaltAt, 16));
    EXPECT_NE(again.substr(kStreamAt, 24), locked.substr(kStreamAt, 24));
    EXPECT_NE(again.substr(kHeader), locked.substr(kHeader));
}

// Every way the fixture can be wrong, each refused with its kind and a
// message naming the file, leaving the destination and the source as they
// were and no temporary file.
TEST(StrongLock, BadInputIsRefusedWithItsKind) {
    const std::string good = ReadAll(kData + "/fixture.locked");
    ASSERT_EQ(good.size(), SealedSize(150000));
    // chunkAt counts chunks from 0, while messages count from 1. chunkAt(1) = 133 + 65,553 =
    // 65,686 is where "chunk 2" starts.
    const auto chunkAt = [](std::size_t i) { return kHeader + i * kSealedChunk; };  // 0-based
    const std::size_t end = good.size();

    // withMem, withOps and withVersion each edit one field and reseal. The header check then
    // holds, and the refusal must come from the field's own rule.
    const auto withMem = [&](std::uint64_t mem) {
        std::string s = good;
        PutLe64(s, kMemAt, mem);
        Reseal(s);
        return s;
    };
    const auto withOps = [&](std::uint64_t ops) {
        std::string s = good;
        PutLe64(s, kOpsAt, ops);
        Reseal(s);
        return s;
    };
    const auto withVersion = [&](char v) {
        std::string s = good;
        s[kVersionAt] = v;
        Reseal(s);
        return s;
    };
    // Swaps two whole sealed chunks of kSealedChunk bytes each, so both must be full-size chunks.
    const auto swapChunks = [&](std::size_t a, std::size_t b) {
        std::string s = good;
        std::swap_ranges(s.begin() + chunkAt(a), s.begin() + chunkAt(a) + kSealedChunk, s.begin() + chunkAt(b));
        return s;
    };

    struct Case {
        std::string name;
        std::string content;
        std::string password;
        Failure kind;
        std::string why;  // the message after "<src>: "; "*" for the messages that start elsewhere
    };
    const std::string pw = kFixturePassword;
    // The messages are built from these pieces. The memory cases below are shown in different
    // units: 512 MiB in MiB, 256 MiB + 1024 bytes as 262,145 KiB, and both 0 and 128 MiB + 1 in
    // bytes.
    const std::string dmg = "the locked file is damaged (";
    const std::string cutShort = dmg + "it ends before its last chunk)";
    const std::string badHeader = dmg + "its header fails its check)";
    // Flipping the byte at chunkAt(1) - 1 hits the last byte of chunk 1, its MAC. chunkAt(2) is
    // the first byte of chunk 3, where the final tag lies. Swapping chunks 0 and 1 makes the first
    // position fail. Leaving chunk 2 out moves chunk 3 into second place, so "chunk 2" fails.
    std::vector<Case> cases = {
        // The password.
        {"one character short", good, pw.substr(0, pw.size() - 1), Failure::WrongPassword, "wrong password"},
        {"empty password", good, "", Failure::UnusablePassword, "*cannot unlock SRC: the password is empty"},
        // Cut short: in the header, then at every chunk end, then inside the last chunk.
        {"cut in the magic", good.substr(0, 5), pw, Failure::Damaged, dmg + "it ends within its header)"},
        {"cut after the version", good.substr(0, 13), pw, Failure::Damaged, dmg + "it ends within its header)"},
        {"cut in the header", good.substr(0, kHeader - 1), pw, Failure::Damaged, dmg + "it ends within its header)"},
        {"cut in the last chunk", good.substr(0, end - 1), pw, Failure::Damaged, dmg + "chunk 3 fails its check)"},
        // Chunks are told apart by their size alone: a byte more makes the last one fail.
        {"extended", good + '\0', pw, Failure::Damaged, dmg + "chunk 3 fails its check)"},
        // One byte changed: the header's fields and checks, a chunk's body and MAC,
        // the enciphered tag that marks the last chunk.
        {"flip in the cost", Flip(good, kOpsAt), pw, Failure::Damaged, badHeader},
        {"flip in the salt", Flip(good, kSaltAt + 3), pw, Failure::Damaged, badHeader},
        {"flip in the stream header", Flip(good, kStreamAt + 5), pw, Failure::Damaged, badHeader},
        {"flip in the key check", Flip(good, kKeyCheckAt), pw, Failure::Damaged, badHeader},
        {"flip in the header check", Flip(good, kHeaderCheckAt + 7), pw, Failure::Damaged, badHeader},
        {"flip in chunk 2", Flip(good, chunkAt(1) + 1000), pw, Failure::Damaged, dmg + "chunk 2 fails its check)"},
        {"flip in a MAC", Flip(good, chunkAt(1) - 1), pw, Failure::Damaged, dmg + "chunk 1 fails its check)"},
        {"flip in the final tag", Flip(good, chunkAt(2)), pw, Failure::Damaged, dmg + "chunk 3 fails its check)"},
        {"chunks swapped", swapChunks(0, 1), pw, Failure::Damaged, dmg + "chunk 1 fails its check)"},
        {"a chunk left out", good.substr(0, chunkAt(1)) + good.substr(chunkAt(2)), pw, Failure::Damaged,
         dmg + "chunk 2 fails its check)"},
        // Parameters beyond the limits, in a header whose own check holds.
        {"unknown version", withVersion(2), pw, Failure::Unsupported,
         "the locked file has format version 2, which this version of Cloakbox cannot read"},
        {"version 0", withVersion(0), pw, Failure::Unsupported,
         "the locked file has format version 0, which this version of Cloakbox cannot read"},
        {"zero passes", withOps(0), pw, Failure::Unsupported,
         "the locked file asks for 0 passes of its key derivation; 1 to 64 are allowed"},
        {"absurd passes", withOps(1u << 31), pw, Failure::Unsupported,
         "the locked file asks for 2147483648 passes of its key derivation; 1 to 64 are allowed"},
        {"memory beyond the limit", withMem(512 * kMiB), pw, Failure::Unsupported,
         "the locked file asks for 512 MiB of memory for its key derivation; a whole number of KiB from 8 KiB to "
         "256 MiB is allowed"},
        {"memory just beyond", withMem(256 * kMiB + 1024), pw, Failure::Unsupported,
         "the locked file asks for 262145 KiB of memory for its key derivation; a whole number of KiB from 8 KiB "
         "to 256 MiB is allowed"},
        {"no memory", withMem(0), pw, Failure::Unsupported,
         "the locked file asks for 0 bytes of memory for its key derivation; a whole number of KiB from 8 KiB to "
         "256 MiB is allowed"},
        {"memory in bytes", withMem(128 * kMiB + 1), pw, Failure::Unsupported,
         "the locked file asks for 134217729 bytes of memory for its key derivation; a whole number of KiB from "
         "8 KiB to 256 MiB is allowed"},
        // The same absurd memory without a matching check is damage.
        {"memory changed unsealed", [&] {
             // The memory field is changed without Reseal, so the header check fails first and the
             // case counts as damage rather than as unsupported.
             std::string s = good;
             PutLe64(s, kMemAt, 512 * kMiB);
             return s;
         }(),
         pw, Failure::Damaged, badHeader},
        // Not ours at all.
        {"a classic locked file", "HSCRYPT32" + good.substr(9), pw, Failure::Other, "*SRC is not a strong locked file"},
        {"an empty file", "", pw, Failure::Other, "*SRC is not a strong locked file"},
    };
    // Cut at every chunk end: nothing after the header, after chunk 1, after chunk 2.
    for (std::size_t i = 0; i < kFixtureChunks; ++i)
        cases.push_back({"cut after chunk " + std::to_string(i), good.substr(0, chunkAt(i)), pw, Failure::Damaged, cutShort});

    TempDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    // Each case gets a fresh source and an old destination, so the checks below can tell whether
    // either was touched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(src, c.content);
        WriteAll(dst, "old contents");
        std::string seen;
        const auto o = Unlock(c.password, src, dst, Collecting(seen));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.kind, c.kind);
        // A leading "*" marks a whole message. Otherwise "SRC: " goes in front. SRC is then
        // replaced by the real path.
        std::string expected = c.why[0] == '*' ? c.why.substr(1) : "SRC: " + c.why;
        expected.replace(expected.find("SRC"), 3, src);
        EXPECT_EQ(o.error, expected);
        // The password is wiped on every refusal, whether it came before the derivation or after
        // it.
        EXPECT_TRUE(o.passwordWiped);
        EXPECT_EQ(ReadAll(dst), "old contents");
        EXPECT_EQ(ReadAll(src), c.content);
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"dst", "src"}));
        // Bytes that passed their check may have been seen; never more.
        EXPECT_EQ(seen, FixturePlain().substr(0, seen.size()));
    }
}

TEST(StrongLock, StreamCallsReadFromThePositionAndLeaveTheCommitToTheCaller) {
    // How the store calls it: its own open source and its own output file.
    TempDir dir;
    const std::string plain = RandomBytes(200000, 7);
    WriteAll(dir / "plain", "prefix" + plain);

    std::string seen;
    const WriteOptions o = Collecting(seen);
    {
        // The test opens the source itself and moves past the six-byte "prefix". Encrypt starts
        // from the current position, so only plain is locked.
        platform::File source = platform::File::OpenRead(dir / "plain");
        source.Seek(6);
        // The caller makes the output, and nothing appears under its name until Commit.
        platform::AtomicFile out(dir / "locked", platform::Replace::No, {});
        TStrongLock lock;
        lock.Password = "store password";
        // Encrypt throws on failure instead of returning false. Here it must not throw.
        ASSERT_NO_THROW(lock.Encrypt(source, out, o));
        EXPECT_TRUE(lock.Password.empty());
        EXPECT_FALSE(Exists(dir / "locked"));
        // Every byte is already in the temporary file before the commit, at the size SealedSize
        // gives.
        EXPECT_EQ(out.Out().Size(), static_cast<std::int64_t>(SealedSize(plain.size())));
        out.Commit();
    }
    EXPECT_EQ(seen, plain);
    ASSERT_EQ(ReadAll(dir / "locked").size(), SealedSize(plain.size()));

    // The second password differs only in its last character, so it must fail as a wrong password,
    // not as damage.
    for (const std::string password : {"store password", "store passwore"}) {
        SCOPED_TRACE(password);
        const bool right = password == "store password";
        seen.clear();
        platform::File source = platform::File::OpenRead(dir / "locked");
        char head[kStrongMagicSize];
        // A caller can test the magic first, as the store does, but must then seek back to 0.
        ASSERT_EQ(source.Read(head, sizeof head), sizeof head);
        ASSERT_TRUE(TStrongLock::IsStrongMagic(head, sizeof head));
        source.Seek(0);  // the magic is part of what Decrypt reads
        const std::string target = dir / (right ? "back" : "refused");
        platform::AtomicFile out(target, platform::Replace::No, {});
        TStrongLock lock;
        lock.Password = password;
        std::optional<platform::Error> failure;
        try {
            lock.Decrypt(source, out, o);
        } catch (const platform::Error& e) {
            failure = e;
        }
        // A failure must come exactly when the password is wrong.
        EXPECT_EQ(!failure, right) << (failure ? failure->what() : "");
        // Decrypt leaves the commit to the caller either way, so the target does not exist yet.
        EXPECT_FALSE(Exists(target));
        if (right) {
            out.Commit();
            EXPECT_EQ(seen, plain);
            EXPECT_EQ(ReadAll(dir / "back"), plain);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->Kind(), platform::ErrorKind::WrongPassword);
            EXPECT_EQ(failure->what(), dir / "locked" + ": wrong password");
            // The refusal comes before any plain byte reaches the hook.
            EXPECT_TRUE(seen.empty());
            // Abandon drops the temporary file, so the Names check finds nothing left over.
            out.Abandon();
        }
    }
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"back", "locked", "plain"}));
}

// A file is read back with the keys it was locked with, whatever was
// locked after it; another file's keys refuse it.
TEST(StrongLock, EachWrittenKeyReadsBackItsOwnFile) {
    TempDir dir;
    const std::string plain[] = {RandomBytes(70000, 3), RandomBytes(1000, 4)};
    // The keys each Encrypt call returns. Each lock gets a fresh salt, so the same password gives
    // each file its own keys.
    std::vector<TStrongLock::WrittenKey> keys;
    for (int i = 0; i < 2; ++i) {
        WriteAll(dir / ("plain" + std::to_string(i)), plain[i]);
        platform::File source = platform::File::OpenRead(dir / ("plain" + std::to_string(i)));
        platform::AtomicFile out(dir / ("locked" + std::to_string(i)), platform::Replace::No, {});
        TStrongLock lock;
        lock.Password = "same password";
        keys.push_back(lock.Encrypt(source, out, {}));
        out.Commit();
    }
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(std::to_string(i) + " with the keys of " + std::to_string(k));
            platform::File locked = platform::File::OpenRead(dir / ("locked" + std::to_string(i)));
            std::string seen;
            const auto read = [&] {
                // Verify reads the locked file with keys already derived, so no password or
                // derivation is involved. It passes each checked plain block to the callback.
                TStrongLock::Verify(locked, keys[k], [&](const std::uint8_t* data, std::size_t n) {
                    seen.append(reinterpret_cast<const char*>(data), n);
                });
            };
            if (i == k) {
                ASSERT_NO_THROW(read());
                EXPECT_EQ(seen, plain[i]);
            } else {
                try {
                    read();
                    ADD_FAILURE() << "read back with another file's keys";
                } catch (const platform::Error& e) {
                    // Another file's keys show up as damage, not as a wrong password, and no byte
                    // reaches the callback.
                    EXPECT_EQ(e.Kind(), platform::ErrorKind::Damaged);
                }
                EXPECT_TRUE(seen.empty());
            }
        }
    }
}

TEST(StrongLock, DestinationThatCannotBeWritten) {
    TempDir dir;
    WriteAll(dir / "plain", "text");
    fs::copy_file(kData + "/fixture.locked", dir / "locked");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "plain", dir / "plain-link");
    fs::create_symlink(dir / "locked", dir / "locked-link");
    WriteAll(dir / "taken", "already here");
    WriteOptions noReplace;
    noReplace.replace = platform::Replace::No;
    struct Case {
        bool unlock;
        std::string src, dst;
        WriteOptions options;
        std::string error;  // how the message begins
    };
    // A missing source and a folder as source, a missing parent folder and a folder as
    // destination, links back to the source for both lock and unlock, and a taken name with
    // replacing off. Every one is Failure::Other.
    const Case cases[] = {
        {false, dir / "missing", dir / "out", {}, "cannot open " + dir / "missing" + ": No such file or directory"},
        {false, dir / "folder", dir / "out", {}, "cannot open " + dir / "folder" + ": Is a directory"},
        {false, dir / "plain", dir / "no/such/folder/out", {}, "cannot write " + dir / "no/such/folder/out" + ": "},
        {false, dir / "plain", dir / "folder", {}, "cannot write " + dir / "folder" + ": Is a directory"},
        {false, dir / "plain", dir / "plain-link", {}, "cannot write " + dir / "plain-link" + ": it is the same file"},
        {true, dir / "locked", dir / "locked-link", {}, "cannot write " + dir / "locked-link" + ": it is the same file"},
        {true, dir / "locked", dir / "no/such/folder/out", {}, "cannot write " + dir / "no/such/folder/out" + ": "},
        // Only the rename finds the name taken, after the work is done.
        {false, dir / "plain", dir / "taken", noReplace, "cannot write " + dir / "taken" + ": File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src + " -> " + c.dst);
        // Unlock uses the fixture's own password, so no case can fail on the password.
        const auto o = c.unlock ? Unlock(kFixturePassword, c.src, c.dst, c.options)
                                : Lock("pw", c.src, c.dst, c.options);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.kind, Failure::Other);
        EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
    }
    EXPECT_EQ(ReadAll(dir / "plain"), "text");
    EXPECT_EQ(ReadAll(dir / "taken"), "already here");
    // The copy of the fixture is unchanged byte for byte.
    EXPECT_EQ(ReadAll(dir / "locked"), ReadAll(kData + "/fixture.locked"));
    // Both links are still there, and no temporary file remains.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "locked", "locked-link", "plain", "plain-link", "taken"}));
}

// A file of a few blocks, locked once for the tests that take it apart on
// the second thread.
class StrongLockLarge : public ::testing::Test {
protected:
    // Locks one file of 3 MiB + 300 bytes once for the whole suite, since every derivation is
    // slow. The objects are heap pointers, so they live from SetUpTestSuite to TearDownTestSuite
    // and every test here shares them.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        plain_ = new std::string(RandomBytes(3 * kMiB + 300, 12));
        WriteAll(*dir_ / "plain", *plain_);
        // Without the locked file no test here can run, so setup stops loudly.
        if (!Lock("large", *dir_ / "plain", *dir_ / "locked").ok) throw std::runtime_error("cannot lock");
        locked_ = new std::string(ReadAll(*dir_ / "locked"));
    }
    static void TearDownTestSuite() {
        delete locked_;
        delete plain_;
        delete dir_;
    }
    // Resets the faults after each test, so a fault armed by one case cannot reach the suite's
    // next test.
    void TearDown() override { faults::Reset(); }

    static TempDir* dir_;
    static std::string* plain_;
    static std::string* locked_;
};

TempDir* StrongLockLarge::dir_ = nullptr;
std::string* StrongLockLarge::plain_ = nullptr;
std::string* StrongLockLarge::locked_ = nullptr;

TEST_F(StrongLockLarge, DamageIsFoundOnTheSecondThread) {
    const std::size_t block = 16 * kSealedChunk;  // chunks the second thread takes at a time
    struct Case {
        std::string name;
        std::string content;
        std::string why;
    };
    // 3 MiB + 300 bytes make 48 full chunks and one of 300, 49 in all. The flip lands in chunk
    // index 2 × 16 + 5 = 37, named chunk 38. Cutting at two blocks keeps 32 chunks. With a whole
    // chunk appended, chunk 49 is read at full size instead of its 317 bytes, so it fails.
    const Case cases[] = {
        {"flip in the third block", Flip(*locked_, kHeader + 2 * block + 5 * kSealedChunk + 9), "chunk 38 fails its check"},
        {"cut at a block end", locked_->substr(0, kHeader + 2 * block), "it ends before its last chunk"},
        {"extended by a chunk", *locked_ + locked_->substr(kHeader, kSealedChunk), "chunk 49 fails its check"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "src", c.content);
        WriteAll(dir / "dst", "old contents");
        std::string seen;
        // "large" is the password the suite's file was locked with.
        const auto o = Unlock("large", dir / "src", dir / "dst", Collecting(seen));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.kind, Failure::Damaged);
        EXPECT_EQ(o.error, dir / "src" + ": the locked file is damaged (" + c.why + ")");
        EXPECT_EQ(ReadAll(dir / "dst"), "old contents");
        // Only bytes from chunks that passed their check may have been handed out, so seen must be
        // a prefix of the plain text.
        EXPECT_EQ(seen, plain_->substr(0, seen.size()));
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"dst", "src"}));
    }
}

// Failures while the second thread works: a read or write fault, a hook
// that throws, beforeCommit saying no, a failed flush. Each stops the
// thread and leaves the old destination and no temporary file.
TEST_F(StrongLockLarge, FailuresLeaveNothingBehind) {
    const auto total = static_cast<std::int64_t>(plain_->size());
    struct Case {
        const char* name;
        bool unlock;
        std::function<void()> fault;
        bool throwingHook;
        bool refuseCommit;
        std::string error;
    };
    const std::string dst = *dir_ / "dst";
    // The read faults land past one and two MiB, inside a later block. On lock, a write fault at
    // total - 1 comes before the larger sealed output is finished. The hook throws after 2 MiB,
    // and its own text becomes the error.
    const Case cases[] = {
        {"read fault", false, [] { faults::FailReadsAfter(kMiB + 17); }, false, false,
         "cannot read " + *dir_ / "plain" + ": Input/output error"},
        {"read fault", true, [] { faults::FailReadsAfter(2 * kMiB); }, false, false,
         "cannot read " + *dir_ / "locked" + ": Input/output error"},
        {"write fault", false, [&] { faults::FailWritesAfter(total - 1); }, false, false,
         "cannot write " + dst + ": Input/output error"},
        {"write fault", true, [] { faults::FailWritesAfter(kMiB + 9); }, false, false,
         "cannot write " + dst + ": Input/output error"},
        {"hook throws", false, nullptr, true, false, "hook failed"},
        {"hook throws", true, nullptr, true, false, "hook failed"},
        {"commit refused", false, nullptr, false, true, "cannot write " + dst + ": the write was called off"},
        {"flush fails", true, [] { faults::FailSync(true); }, false, false,
         "cannot write " + dst + ": Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unlock ? "unlock, " : "lock, ") + c.name);
        WriteAll(dst, "old contents");
        WriteOptions o;
        std::int64_t seen = 0;
        if (c.throwingHook) {
            o.onPlain = [&](const std::uint8_t*, std::size_t n) {
                seen += static_cast<std::int64_t>(n);
                // The hook throws once it has been handed more than 2 MiB of plain bytes in all.
                if (seen > 2 * static_cast<std::int64_t>(kMiB)) throw std::runtime_error("hook failed");
            };
        }
        if (c.refuseCommit) o.beforeCommit = [](platform::AtomicFile&) { return false; };
        if (c.fault) c.fault();
        const auto out = c.unlock ? Unlock("large", *dir_ / "locked", dst, o) : Lock("large", *dir_ / "plain", dst, o);
        faults::Reset();
        EXPECT_FALSE(out.ok);
        // All of these count as Other, not as damage or a wrong password.
        EXPECT_EQ(out.kind, Failure::Other);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(ReadAll(dst), "old contents");
        // The suite's plain and locked files are still there, dst keeps its old contents, and no
        // temporary file remains.
        EXPECT_EQ(Names(dir_->Path()), (std::vector<std::string>{"dst", "locked", "plain"}));
    }
}

// Remakes the frozen fixture. Run it only to change the format on purpose:
//   strong_lock_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteFixture'
TEST(StrongLockFixture, DISABLED_WriteFixture) {
    // Writes into the data folder itself. Each lock draws a fresh salt and stream header, so
    // fixture.locked changes every time this runs.
    WriteAll(kData + "/fixture.plain", FixturePlain());
    const auto o = Lock(kFixturePassword, kData + "/fixture.plain", kData + "/fixture.locked");
    ASSERT_TRUE(o.ok) << o.error;
}

}  // namespace
}  // namespace cloakbox
