// SPDX-License-Identifier: GPL-3.0-or-later
// Store names, opening the store's folders, the listing and the clean-up.
#include "engine/StrongLock.hpp"
#include "platform/Attributes.hpp"
#include "platform/Files.hpp"
#include "tests/store/StoreFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cloakbox::store {
namespace {

using testing::Exists;
using testing::ReadAll;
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

// A fixed seed of 7 draws the same 20000 names on every run, so a failing name comes back on the
// next run too.
TEST(ReverseName, IsItsOwnInverseForAnyBytes) {
    std::mt19937 gen(7);
    // Bytes drawn mostly from the ranges that make or break UTF-8 sequences.
    const std::string alphabet = "ab.\x80\xBF\xC2\xC3\xC0\xE2\x82\xAC\xED\xA0\xF0\x9F\x98\xF4\x90\xFF";
    for (int round = 0; round < 20000; ++round) {
        // gen() % 12 gives 0 to 11, and adding one makes every name 1 to 12 bytes long, so the
        // empty name is never drawn.
        std::string name(1 + gen() % 12, '\0');
        for (auto& c : name) c = alphabet[gen() % alphabet.size()];
        // ASSERT rather than EXPECT stops the test at the first name that fails, instead of
        // reporting thousands of rounds.
        ASSERT_EQ(ReverseName(ReverseName(name)), name);
        // The size must stay the same because reversal only reorders bytes; an invalid byte is
        // moved, never replaced or dropped.
        ASSERT_EQ(ReverseName(name).size(), name.size());
    }
}

// Only "crc32:" followed by exactly eight hex digits parses, in upper or lower case; seven digits,
// a non-hex digit, another prefix or a ninth digit each give nullopt.
TEST(Checksum, OnlyItsOwnFormParses) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> table = {
        {"crc32:0123abcd", 0x0123abcdu}, {"crc32:FFFFFFFF", 0xFFFFFFFFu}, {"crc32:0123abc", std::nullopt},
        {"crc32:0123abcg", std::nullopt}, {"md5:0123abcd00", std::nullopt}, {"crc32:0123abcd0", std::nullopt},
    };
    // The parser is handed the text's data with an explicit size, so each row is checked at
    // exactly its own length.
    for (const auto& [text, value] : table) EXPECT_EQ(ParseChecksum(text.data(), text.size()), value) << text;
}

// An empty subclass gives these tests their own suite name while each still gets the fixture's
// private data folder.
class StoreFolders : public StoreFixture {};

// lstat reports a link's own mode rather than its target's, and the 07777 mask drops the file type
// bits. That leaves the permission, setuid, setgid and sticky bits, so 0700 compares exactly.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(StoreFolders, OpenMakesPrivateHiddenFoldersUnderTheDataFolder) {
    // The fixture points XDG_DATA_HOME at home/xdg, and both store folders are derived from it:
    // "cloakbox" below it, then "cb" below that.
    EXPECT_EQ(GetWindowsDir(), home / "xdg/cloakbox");
    EXPECT_EQ(StoreFolder(), home / "xdg/cloakbox/cb");

    // Open(false) reports a store that is not there as Missing, and its check must not create any
    // of the folders on the way.
    const Store::Opened missing = Store::Open(false);
    EXPECT_FALSE(missing.store);
    EXPECT_EQ(missing.error, Store::OpenError::Missing);
    EXPECT_FALSE(Exists(GetWindowsDir())) << "listing a store that is not there makes nothing";

    // With the process umask at 0, a folder mode of 0700 can only come from Open setting it, not
    // from the mask clearing bits. The old mask is put back at once.
    const mode_t old = ::umask(0);
    Store::Opened opened = Store::Open(true);
    ::umask(old);
    ASSERT_TRUE(opened.store) << opened.message;
    EXPECT_EQ(opened.notice, "");
    EXPECT_EQ(opened.store->Folder(), StoreFolder());
    EXPECT_EQ(ModeOf(StoreFolder()), 0700u);
    EXPECT_EQ(ModeOf(GetWindowsDir()), 0700u);
    // The hidden attribute is only checked where the file system under home supports user extended
    // attributes.
    if (platform::UserXattrsSupported(home.Path())) {
        EXPECT_TRUE(*platform::GetAttributes(StoreFolder()) & platform::faHidden);
    }
    EXPECT_TRUE(opened.store->ListHiddenNames().empty());
    EXPECT_TRUE(Exists(StoreFolder() + "/" + kLayoutMark)) << "a new store is in this version's layout at once";
    EXPECT_TRUE(Store::Open(false).store);
}

// A folder of the user's with access for others is made private (and the
// user told); one that is a link, or another user's, is refused.
TEST_F(StoreFolders, FoldersOpenToOthersAreMadePrivateAndForeignOnesRefused) {
    ASSERT_TRUE(OpenStore());
    // For each folder and each mode that lets others in, Open(true) must put the mode back to 0700
    // and name the folder in its notice. An Open right after then gives an empty notice, because
    // the folder is already private.
    for (const std::string& folder : {GetWindowsDir(), StoreFolder()}) {
        for (const mode_t mode : {0755, 0777, 0711}) {
            SCOPED_TRACE(folder + " " + std::to_string(mode));
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
            const Store::Opened opened = Store::Open(true);
            ASSERT_TRUE(opened.store) << opened.message;
            EXPECT_NE(opened.notice.find(folder + " could be used by other users"), std::string::npos)
                << opened.notice;
            EXPECT_EQ(ModeOf(folder), 0700u);
            EXPECT_EQ(Store::Open(true).notice, "") << "told once";
        }
    }

    // The store folder is moved aside and a directory link is put in its place. Afterwards the
    // link is removed and the folder moved back, so the ownership cases below meet a real folder.
    fs::rename(StoreFolder(), home / "elsewhere");
    fs::create_directory_symlink(home / "elsewhere", StoreFolder());
    Store::Opened linked = Store::Open(true);
    EXPECT_FALSE(linked.store);
    EXPECT_EQ(linked.error, Store::OpenError::Unsafe);
    EXPECT_EQ(linked.message,
              "The store folder " + StoreFolder() + " is a symbolic link; Cloakbox will not work in it.");
    fs::remove(StoreFolder());
    fs::rename(home / "elsewhere", StoreFolder());

    // Only root can chown a folder to another user id, so these cases run only as root. Ownership
    // goes back to 0 after each case, so each Open meets exactly one foreign folder.
    if (::geteuid() == 0) {
        for (const std::string& folder : {StoreFolder(), GetWindowsDir()}) {
            ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
            const Store::Opened foreign = Store::Open(true);
            EXPECT_FALSE(foreign.store);
            EXPECT_NE(foreign.message.find(folder + " belongs to another user"), std::string::npos) << foreign.message;
            ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        }
    }
}

TEST_F(StoreFolders, AStoreThatCannotBeCreatedSaysSo) {
    // A regular file at home/xdg makes every folder below it impossible to create, so Open must
    // fail with CannotCreate and a message.
    WriteAll(home / "xdg", "a file where the folder should be");
    const Store::Opened opened = Store::Open(true);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error, Store::OpenError::CannotCreate);
    EXPECT_NE(opened.message, "");
}

// The partial folder replaced by a link to the user's own files: nothing
// there is touched and the store is refused.
TEST_F(StoreFolders, APartialFolderThatIsALinkIsRefusedAndNothingBehindItTouched) {
    ASSERT_TRUE(OpenStore());
    fs::create_directory(work / "docs");
    // The bait's name starts with the temporary prefix, the same form clean-up deletes in the
    // partial folder. A clean-up that followed the link would therefore remove the user's file.
    const std::string bait = work / ("docs/" + std::string(platform::kTempPrefix) + "mine");
    WriteAll(bait, "the user's file");
    fs::remove_all(PartialFolder());
    fs::create_directory_symlink(work / "docs", PartialFolder());
    const Store::Opened opened = Store::Open(true);
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.message.find("is a symbolic link"), std::string::npos) << opened.message;
    EXPECT_EQ(ReadAll(bait), "the user's file");
}

TEST_F(StoreFolders, ListingShowsRegularFilesOnlyInTheListOrder) {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    const std::string s = StoreFolder() + "/";
    // The store holds names in reversed form, and the listing must show them turned back. The
    // expected order puts "a" before "Notes 2.doc" and "README" before "readme", so it is not
    // plain byte order.
    for (const char* n : {"txt.troper", "a", "cod.2 setoN", "EMDAER", "emdaer"}) WriteAll(s + n, "x");
    // A read-only store file is still a regular file and must still be listed.
    ASSERT_EQ(::chmod((s + "a").c_str(), 0400), 0);
    // A subfolder, a fifo, a link leading out of the store, a link to a store file and a temporary
    // file in the partial folder must all stay out of the listing.
    fs::create_directory(s + "sub");
    WriteAll(s + "sub/eman", "x");
    ASSERT_EQ(::mkfifo((s + "ofif").c_str(), 0600), 0);
    fs::create_symlink("/etc/hostname", s + "knil");
    fs::create_symlink(s + "a", s + "knil2");
    fs::create_directory(PartialFolder());
    WriteAll(PartialFolder() + "/" + platform::kTempPrefix + "x", "partial");

    EXPECT_EQ(store->ListHiddenNames(),
              (std::vector<std::string>{"a", "Notes 2.doc", "README", "readme", "report.txt"}));
    // IsStored takes the user's name and finds its reversed entry, so "fifo" counts as stored even
    // though it is not a regular file. For a full path, only the last part is looked up.
    for (const char* n : {"a", "report.txt", "fifo"}) EXPECT_TRUE(store->IsStored(n)) << n;
    EXPECT_FALSE(store->IsStored("sub2"));
    EXPECT_TRUE(store->IsStored("/any/folder/report.txt"));
    // FormOf reads a form only from a regular file reached without a link; the fifo and the link
    // both give no form.
    EXPECT_EQ(store->FormOf("a"), StoredForm::Plain);
    EXPECT_FALSE(store->FormOf("fifo")) << "not a regular file";
    EXPECT_FALSE(store->FormOf("link")) << "never through a link";
}

// A store file's form comes from its first bytes: the strong magic whole,
// either classic magic whole, anything else (a magic cut short included)
// is a plain copy. Every form has its row, and only the locks take a
// password.
TEST(StoredForms, EachFormIsToldByItsFirstBytes) {
    // The strong magic is built from its pointer and its size, so any zero bytes inside it are
    // kept.
    const std::string strong(kStrongMagic, kStrongMagicSize);
    const struct {
        std::string head;
        StoredForm form;
    } cases[] = {
        {strong, StoredForm::StrongLocked},
        {strong + "more", StoredForm::StrongLocked},
        {strong.substr(0, kStrongMagicSize - 1), StoredForm::Plain},
        {"HSCRYPT32", StoredForm::Locked},
        {"ARCRYPT30 and the body", StoredForm::Locked},
        {"HSCRYPT3", StoredForm::Plain},
        {"hscrypt32", StoredForm::Plain},
        {"", StoredForm::Plain},
        {"plain text", StoredForm::Plain},
    };
    // FormOfHead sees only the given head bytes. A head one byte short of the strong magic, a
    // classic magic cut short, or one in lower case all read as Plain.
    for (const auto& c : cases) EXPECT_EQ(FormOfHead(c.head.data(), c.head.size()), c.form) << c.head;
    for (const StoredForm form : {StoredForm::Plain, StoredForm::Locked, StoredForm::StrongLocked}) {
        EXPECT_EQ(RowOf(form).form, form);
        EXPECT_EQ(RowOf(form).locks, form != StoredForm::Plain);
        EXPECT_EQ(RowOf(form).provesItself, form == StoredForm::StrongLocked);
    }
}

// What a crashed run leaves in the partial folder: its temporary files go
// unless a running copy holds them; claimed store files go back.
TEST_F(StoreFolders, CleanUpRemovesDeadTemporaryFilesAndGivesClaimsBack) {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    fs::create_directory(PartialFolder());
    const std::string crashed = PartialFolder() + "/" + platform::kTempPrefix + "crash1";
    const std::string busy = PartialFolder() + "/" + platform::kTempPrefix + "busy01";
    const std::string other = PartialFolder() + "/not-ours";
    for (const auto& p : {crashed, busy, other}) WriteAll(p, "partial");
    // An exclusive, non-blocking flock on the busy file stands for a running copy that holds it.
    // Clean-up must leave a held temporary file alone, and it must leave "not-ours" because that
    // name lacks the prefix.
    const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // A restore that died holding its claim, one still running, and one
    // whose name was hidden anew meanwhile.
    const std::string dead = PartialFolder() + "/claim-dead00";
    // The dead claim holds a store file and its record. Clean-up should move the file back into
    // the store and the record into the sums folder under the file's name.
    const std::string running = PartialFolder() + "/claim-live00";
    const std::string taken = PartialFolder() + "/claim-taken0";
    for (const auto& c : {dead, running, taken}) fs::create_directory(c);
    WriteAll(dead + "/txt.troper", "hidden bytes");
    WriteAll(dead + "/.cloakbox-sum", "its record");
    WriteAll(running + "/cod.retal", "being restored");
    // The taken claim's "a" clashes with a newer "a" already in the store, so both must stay as
    // they are.
    WriteAll(taken + "/a", "older a");
    WriteAll(StoreFolder() + "/a", "newer a");
    // The running claim's folder is opened and flocked the same way, so clean-up treats that
    // restore as still in progress.
    const int live = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

    store->RemoveLeftovers();
    EXPECT_FALSE(Exists(crashed));
    EXPECT_TRUE(Exists(busy));
    EXPECT_TRUE(Exists(other));
    EXPECT_EQ(ReadAll(StoreFolder() + "/txt.troper"), "hidden bytes");
    EXPECT_EQ(ReadAll(StoreFolder() + "/.cloakbox-sums/txt.troper"), "its record");
    EXPECT_FALSE(Exists(dead));
    EXPECT_TRUE(Exists(running + "/cod.retal"));
    EXPECT_EQ(ReadAll(taken + "/a"), "older a") << "never over the newer file, never deleted";
    EXPECT_EQ(ReadAll(StoreFolder() + "/a"), "newer a");

    ::close(held);
    ::close(live);
    // With both locks released, a second pass now deletes the busy temporary file and gives the
    // running claim's file back to the store.
    store->RemoveLeftovers();
    EXPECT_FALSE(Exists(busy));
    EXPECT_EQ(ReadAll(StoreFolder() + "/cod.retal"), "being restored");
}

// Inside the store by where it really is, whatever the path says.
TEST_F(StoreFolders, ContainsGoesByTheFoldersNotTheText) {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    WriteAll(StoreFolder() + "/a", "x");
    fs::create_directory(PartialFolder());
    fs::create_directory_symlink(StoreFolder(), work / "link-to-store");
    fs::create_hard_link(StoreFolder() + "/a", work / "hard-a");
    WriteAll(work / "twin", "x");
    fs::create_hard_link(work / "twin", work / "twin2");   // two names, neither in the store
    // Contains goes by where a path really leads. A link to the store, a ".." through it, a hard
    // link to a store file and paths below the store that do not exist yet all count as inside. A
    // hard-linked pair outside the store and a folder beside the store do not.
    const std::vector<std::pair<std::string, bool>> table = {
        {StoreFolder(), true},
        {StoreFolder() + "/a", true},
        {StoreFolder() + "/new-file", true},
        {StoreFolder() + "/not/yet/made/file", true},
        {PartialFolder() + "/x", true},
        {work / "link-to-store/x", true},
        {home / "xdg/cloakbox/cb/../cb/b", true},
        {work / "hard-a", true},
        {work / "twin2", false},
        {GetWindowsDir() + "/beside-the-store", false},
        {work / "file", false},
        {work.Path(), false},
        {"/", false},
    };
    for (const auto& [path, inside] : table) EXPECT_EQ(store->Contains(path), inside) << path;
}

}  // namespace
}  // namespace cloakbox::store
