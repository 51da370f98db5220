// Store names, folder, attributes, dates, leftovers and the listing.
#include "platform/Attributes.hpp"
#include "platform/DataFolder.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "tests/store/StoreFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace cloakbox::store {
namespace {

using testing::Exists;
using testing::WriteAll;
namespace fs = std::filesystem;

TEST(ReverseName, ReversesCharactersNotBytes) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"report.txt", "txt.troper"},
        {"a", "a"},
        {"abba", "abba"},
        {"Notes 2.doc", "cod.2 setoN"},
        {"r\xC3\xA9sum\xC3\xA9.txt", "txt.\xC3\xA9mus\xC3\xA9r"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", "x\xF0\x9F\x98\x80\xE2\x82\xAC"},
        {"a\xFF" "b", "b\xFF" "a"},
        // Invalid bytes move as one run: reversed one by one they would
        // form the valid character \xC3\x80, which reverses to itself.
        {"\x80\xC3", "\x80\xC3"},
        {"x\x80\xC3y", "y\x80\xC3x"},
        {"\xC0\xAF.txt", "txt.\xC0\xAF"},   // overlong "/" is not a character
    };
    for (const auto& [name, reversed] : table) {
        EXPECT_EQ(ReverseName(name), reversed) << name;
        EXPECT_EQ(ReverseName(reversed), name) << name;
    }
}

TEST(ReverseName, IsItsOwnInverseForAnyBytes) {
    std::mt19937 gen(7);
    // Bytes drawn mostly from the ranges that make or break UTF-8 sequences.
    const std::string alphabet = "ab.\x80\xBF\xC2\xC3\xC0\xE2\x82\xAC\xED\xA0\xF0\x9F\x98\xF4\x90\xFF";
    for (int round = 0; round < 20000; ++round) {
        std::string name(1 + gen() % 12, '\0');
        for (auto& c : name) c = alphabet[gen() % alphabet.size()];
        ASSERT_EQ(ReverseName(ReverseName(name)), name);
        ASSERT_EQ(ReverseName(name).size(), name.size());
    }
}

class StoreFolders : public StoreFixture {};

TEST_F(StoreFolders, PathsFollowTheDataFolder) {
    EXPECT_EQ(GetWindowsDir(), home / "xdg/cloakbox");
    EXPECT_EQ(StoreFolder(), home / "xdg/cloakbox/cb");
    EXPECT_EQ(StorePath("/some/where/report.txt"), home / "xdg/cloakbox/cb/txt.troper");
    EXPECT_EQ(PartialFolder().rfind(StoreFolder() + "/", 0), 0u);
}

TEST_F(StoreFolders, CreateStoreMakesPrivateHiddenFolders) {
    const mode_t old = ::umask(0);
    const bool created = CreateStore();
    ::umask(old);
    ASSERT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(::stat(StoreFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(GetWindowsDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(CheckStoreFolder(), "");
    EXPECT_TRUE(CreateStore());
    if (platform::UserXattrsSupported(home.Path())) {
        EXPECT_TRUE(*platform::GetAttributes(StoreFolder()) & platform::faHidden);
    }
}

TEST_F(StoreFolders, CheckStoreFolderRefusesUnsafeFolders) {
    EXPECT_NE(CheckStoreFolder(), "") << "a missing store folder cannot be used";
    ASSERT_TRUE(CreateStore());

    ASSERT_EQ(::chmod(StoreFolder().c_str(), 0770), 0);
    EXPECT_EQ(CheckStoreFolder(),
              "The store folder " + StoreFolder() +
                  " is writable by other users (group or others); Cloakbox will not work in it.");
    ASSERT_EQ(::chmod(StoreFolder().c_str(), 0702), 0);
    EXPECT_NE(CheckStoreFolder(), "");
    ASSERT_EQ(::chmod(StoreFolder().c_str(), 0700), 0);

    fs::rename(StoreFolder(), home / "elsewhere");
    fs::create_directory_symlink(home / "elsewhere", StoreFolder());
    EXPECT_EQ(CheckStoreFolder(),
              "The store folder " + StoreFolder() + " is a symbolic link; Cloakbox will not work in it.");
    fs::remove(StoreFolder());
    fs::rename(home / "elsewhere", StoreFolder());

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(StoreFolder().c_str(), 54321, 54321), 0);
        EXPECT_NE(CheckStoreFolder().find("belongs to another user"), std::string::npos);
    }
}

TEST_F(StoreFolders, MakeHiddenAddsTheHiddenBitAndKeepsTheRest) {
    if (!platform::UserXattrsSupported(work.Path()))
        GTEST_SKIP() << "the file system of " << work.Path() << " refuses user extended attributes";
    WriteAll(work / "f", "x");
    ASSERT_EQ(::chmod((work / "f").c_str(), 0400), 0);
    MakeHidden(work / "f");
    const auto attributes = platform::GetAttributes(work / "f");
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(*attributes & platform::faHidden);
    EXPECT_TRUE(*attributes & platform::faReadOnly);
    MakeHidden(work / "missing");   // silent
}

using testing::LocalTime;

struct Times {
    std::time_t access, write;
};
Times TimesOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return {st.st_atim.tv_sec, st.st_mtim.tv_sec};
}

TEST_F(StoreFolders, StampSetsBothTimesToTheEvenSecond) {
    const std::string path = work / "txt.troper";
    WriteAll(path, "abc");
    EXPECT_EQ(StampStoreFile(path, platform::PackDosDateTime(2002, 10, 18, 20, 26, 37)), 0);
    const Times t = TimesOf(path);
    EXPECT_EQ(t.write, LocalTime(2002, 10, 18, 20, 26, 36));
    EXPECT_EQ(t.access, LocalTime(2002, 10, 18, 20, 26, 36));
}

TEST_F(StoreFolders, StampOutsideThePackedRangeFailsAndLeavesTheTimes) {
    const std::string path = work / "f";
    WriteAll(path, "abc");
    ASSERT_EQ(StampStoreFile(path, platform::PackDosDateTime(2001, 1, 1, 0, 0, 0)), 0);
    const Times before = TimesOf(path);
    for (const int year : {1979, 2100}) {
        const std::uint32_t packed = platform::PackDosDateTime(year, 6, 1, 12, 0, 0);
        EXPECT_EQ(packed, 0u);
        EXPECT_NE(StampStoreFile(path, packed), 0) << year;
        EXPECT_EQ(TimesOf(path).write, before.write);
        EXPECT_EQ(TimesOf(path).access, before.access);
    }
    EXPECT_NE(StampStoreFile(work / "missing", platform::PackDosDateTime(2002, 1, 1, 0, 0, 0)), 0);
}

TEST_F(StoreFolders, StampNeverFollowsALink) {
    WriteAll(work / "target", "abc");
    ASSERT_EQ(StampStoreFile(work / "target", platform::PackDosDateTime(2001, 1, 1, 0, 0, 0)), 0);
    fs::create_symlink(work / "target", work / "link");
    EXPECT_NE(StampStoreFile(work / "link", platform::PackDosDateTime(2002, 10, 18, 20, 26, 36)), 0);
    EXPECT_EQ(TimesOf(work / "target").write, LocalTime(2001, 1, 1, 0, 0, 0));
}

TEST_F(StoreFolders, RemoveLeftoversSparesFilesStillBeingWritten) {
    ASSERT_TRUE(CreateStore());
    fs::create_directory(PartialFolder());
    const std::string crashed = PartialFolder() + "/" + platform::kTempPrefix + "crashed";
    const std::string busy = PartialFolder() + "/" + platform::kTempPrefix + "busy";
    const std::string other = PartialFolder() + "/not-ours";
    for (const auto& p : {crashed, busy, other}) WriteAll(p, "partial");
    const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    RemoveLeftovers();
    EXPECT_FALSE(Exists(crashed));
    EXPECT_TRUE(Exists(busy));
    EXPECT_TRUE(Exists(other));

    ::close(held);
    RemoveLeftovers();
    EXPECT_FALSE(Exists(busy));
}

TEST_F(StoreFolders, ListingGivesNamesBackAndSkipsFolders) {
    ASSERT_TRUE(CreateStore());
    const std::string s = StoreFolder() + "/";
    for (const char* n : {"txt.troper", "a", "cod.2 setoN", "EMDAER", "emdaer"}) WriteAll(s + n, "x");
    ASSERT_EQ(::chmod((s + "a").c_str(), 0400), 0);
    MakeHidden(s + "txt.troper");
    fs::create_directory(PartialFolder());
    WriteAll(PartialFolder() + "/" + platform::kTempPrefix + "x", "partial");
    fs::create_directory(s + "sub");
    WriteAll(s + "sub/eman", "x");

    auto names = ListHiddenNames();
    // The finder's order (case-insensitive, ties by bytes), last first.
    EXPECT_EQ(names, (std::vector<std::string>{"report.txt", "readme", "README", "Notes 2.doc", "a"}));
    for (const auto& n : names) EXPECT_TRUE(IsStored(n)) << n;
    EXPECT_FALSE(IsStored("sub2"));
    EXPECT_TRUE(IsStored("/any/folder/report.txt"));
}

TEST_F(StoreFolders, ListingOfAMissingStoreIsEmpty) { EXPECT_TRUE(ListHiddenNames().empty()); }

TEST_F(StoreFolders, ReadChecksumTakesOnlyItsOwnForm) {
    if (!platform::UserXattrsSupported(work.Path()))
        GTEST_SKIP() << "the file system of " << work.Path() << " refuses user extended attributes";
    const std::string path = work / "f";
    WriteAll(path, "x");
    EXPECT_FALSE(ReadChecksum(path));
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> table = {
        {"crc32:0123abcd", 0x0123abcdu}, {"crc32:FFFFFFFF", 0xFFFFFFFFu}, {"crc32:0123abc", std::nullopt},
        {"crc32:0123abcg", std::nullopt}, {"md5:0123abcd00", std::nullopt}, {"crc32:0123abcd0", std::nullopt},
    };
    for (const auto& [text, value] : table) {
        ASSERT_EQ(::setxattr(path.c_str(), kChecksumXattr, text.data(), text.size(), 0), 0);
        EXPECT_EQ(ReadChecksum(path), value) << text;
    }
}

}  // namespace
}  // namespace cloakbox::store
