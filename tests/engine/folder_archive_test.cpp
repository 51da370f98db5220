// SPDX-License-Identifier: GPL-3.0-or-later
// A folder's tree to a pax archive and back: the tree comes back exactly,
// special files are asked about, files that change while read are told,
// and archives crafted to write outside their folder write nothing.
#include "engine/FolderArchive.hpp"
#include "platform/Files.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Trees.hpp"
#include "tests/support/Unprivileged.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cloakbox::folder {
namespace {

using testing::MakeFile;
using testing::MakeFolder;
using testing::Seen;
using testing::SetTime;
using testing::Snapshot;
using testing::TempDir;

// The archive's bytes and the writer's list of the files it stored.
struct Packed {
    std::string bytes;
    std::vector<StoredFile> stored;
};

Packed Pack(const std::string& folder, const WriteFolderOptions& options = {}) {
    // The open folder is surveyed first, and that survey is handed to the writer, which appends
    // every block it produces to packed.bytes.
    platform::File open = platform::File::OpenFolder(folder, true);
    const Survey survey = SurveyFolder(open.Fd(), folder);
    Packed packed;
    packed.stored = WriteFolderArchive(
        open.Fd(), folder, survey,
        [&](const std::byte* data, std::size_t n) { packed.bytes.append(reinterpret_cast<const char*>(data), n); },
        options);
    return packed;
}

// The read position lives in a shared_ptr, so copies of the source share it. bytes is captured by
// reference and must outlive the source. Once everything has been given, each call returns 0.
// read, when given, totals what was handed out, which lets a test prove nothing was read.
ByteSource SourceOf(const std::string& bytes, std::size_t* read = nullptr) {
    auto at = std::make_shared<std::size_t>(0);
    return [&bytes, at, read](std::byte* out, std::size_t n) {
        const std::size_t take = std::min(n, bytes.size() - *at);
        std::memcpy(out, bytes.data() + *at, take);
        *at += take;
        if (read) *read += take;
        return take;
    };
}

// Restores the archive as `name` inside `parent`. "the entry" is only the label that messages use.
Extracted Unpack(const std::string& bytes, const std::string& parent, const std::string& name,
                 const ExtractOptions& options = {}) {
    platform::File folder = platform::File::OpenFolder(parent, true);
    return ExtractFolderArchive(SourceOf(bytes), folder.Fd(), name, "the entry", options);
}

// Sorted names without "." and "..". A missing folder gives an empty list, the same as an empty
// one.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* d = ::readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

using platform::ErrorKind;

// Runs `body` and gives the kind of platform::Error it threw (and its
// errno, when asked).
template <typename Body>
std::optional<ErrorKind> FailureOf(Body&& body, std::string* message = nullptr, int* code = nullptr) {
    try {
        body();
    } catch (const platform::Error& e) {
        if (message) *message = e.what();
        if (code) *code = e.Code();
        return e.Kind();
    }
    return std::nullopt;
}

class FolderArchiveTest : public ::testing::Test {
protected:
    // A fixed umask of 022 makes the restored modes independent of the runner's umask. The old
    // umask is put back in TearDown.
    void SetUp() override { oldMask_ = ::umask(022); }
    void TearDown() override { ::umask(oldMask_); }

    std::string MakeTree() { return testing::MakeTree(dir_.Path()); }

    TempDir dir_;
    mode_t oldMask_ = 022;
};

// The tree comes back exactly: types, bytes, permission bits, times to
// the nanosecond, links and hard links, names as bytes; under a UTF-8
// locale as under C, since no name is converted.
TEST_F(FolderArchiveTest, TreeComesBackExactlyUnderEveryLocale) {
    const std::string top = MakeTree();
    const auto before = Snapshot(top);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const std::string old = std::setlocale(LC_ALL, nullptr);
        // A locale the system lacks is skipped, not failed.
        if (!std::setlocale(LC_ALL, locale)) continue;
        const Packed packed = Pack(top);
        const std::string parent = dir_ / (std::string("back-") + locale);
        MakeFolder(parent);
        const Extracted got = Unpack(packed.bytes, parent, "tree");
        // The locale is restored before the checks, so a failing check cannot leave it changed.
        std::setlocale(LC_ALL, old.c_str());

        EXPECT_EQ(Snapshot(parent + "/tree"), before);
        EXPECT_EQ(Names(parent), std::vector<std::string>{"tree"});
        EXPECT_EQ(got.folders, 4);  // the top folder is the target itself
        EXPECT_EQ(got.files, 11);  // both names of the hard-linked file
        EXPECT_EQ(got.links, 3);
        // The sizes sum to 1048576 + 85 = 1048661 bytes.
        EXPECT_EQ(got.bytes, static_cast<std::int64_t>((1 << 20) + 5 + 18 + 5 + 24 + 8 + 5 + 10 + 10));
        // Names are stored as bytes, said so in the archive.
        EXPECT_NE(packed.bytes.find("hdrcharset=BINARY"), std::string::npos);
        EXPECT_NE(packed.bytes.find("caf\xe9 \xff\xfe"), std::string::npos);
        EXPECT_EQ(packed.bytes.find("not-in-the-tree"), std::string::npos);
    }
}

// The list of what was stored: every regular file once, as it was read.
TEST_F(FolderArchiveTest, WriterListsEveryFileOnceWithItsIdentity) {
    const std::string top = MakeTree();
    Progress last;
    WriteFolderOptions options;
    options.onProgress = [&](const Progress& p) { last = p; };
    const Packed packed = Pack(top, options);
    EXPECT_EQ(last.entriesDone, last.entriesTotal);
    // 5 folders here count the top folder, which the restore's count of 4 leaves out; 5 + 11 files
    // + 3 links = 19.
    EXPECT_EQ(last.entriesTotal, 5 + 11 + 3);
    EXPECT_EQ(last.bytesDone, last.bytesTotal);
    std::map<std::string, StoredFile> byName;
    for (const auto& s : packed.stored) byName[s.name] = s;
    // There are 11 file names but 10 stored files. The hard-linked file is stored once, under the
    // first name met, and both its link counts are 2.
    EXPECT_EQ(packed.stored.size(), 10u);  // hard-a is docs/hard-b, met first
    ASSERT_EQ(byName.count("docs/hard-b"), 1u);
    EXPECT_EQ(byName.count("hard-a"), 0u);
    EXPECT_EQ(byName["docs/hard-b"].linkCount, 2u);
    EXPECT_EQ(byName["docs/hard-b"].linksInTree, 2u);
    // Each identity (device, inode, size, and modified and changed times in nanoseconds = seconds
    // * 10^9 + nanoseconds) must equal a fresh lstat, showing it was taken from the file as read.
    for (const auto& s : packed.stored) {
        SCOPED_TRACE(s.name);
        struct stat st {};
        ASSERT_EQ(::lstat((top + "/" + s.name).c_str(), &st), 0);
        EXPECT_FALSE(s.changed);
        EXPECT_EQ(s.device, st.st_dev);
        EXPECT_EQ(s.inode, st.st_ino);
        EXPECT_EQ(s.size, st.st_size);
        EXPECT_EQ(s.modifiedNs, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
        EXPECT_EQ(s.changedNs, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
    }
}

// Stored permission bits are limited by the umask of the one who restores.
TEST_F(FolderArchiveTest, RestoredModesAreLimitedByTheUmask) {
    const std::string top = MakeTree();
    const Packed packed = Pack(top);
    ::umask(077);
    MakeFolder(dir_ / "back");
    Unpack(packed.bytes, dir_ / "back", "tree");
    const auto after = Snapshot(dir_ / "back/tree");
    EXPECT_EQ(after.at("script.sh").mode, 0700u);
    EXPECT_EQ(after.at("readonly.txt").mode, 0400u);
    EXPECT_EQ(after.at("docs").mode, 0700u);
    // The key "" is the top folder itself.
    EXPECT_EQ(after.at("").mode, 0700u);
}

// Devices, FIFOs and sockets are listed by the survey; the writer refuses
// them unless told to leave them out.
TEST_F(FolderArchiveTest, SpecialFilesAreSurveyedThenRefusedOrSkipped) {
    const std::string top = dir_ / "tree";
    MakeFolder(top);
    MakeFolder(top + "/sub");
    MakeFile(top + "/plain", "plain\n");
    ASSERT_EQ(::mkfifo((top + "/sub/fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = top + "/sock";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // The socket file stays on disk after the socket is closed, which makes it a special file for
    // the survey.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    // Making a device node usually needs privilege, so the device case is optional.
    const bool device = ::mknod((top + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    platform::File open = platform::File::OpenFolder(top, true);
    const Survey survey = SurveyFolder(open.Fd(), top);
    std::map<std::string, SpecialKind> special;
    for (const auto& s : survey.special) special[s.name] = s.kind;
    std::map<std::string, SpecialKind> expected{{"sock", SpecialKind::Socket}, {"sub/fifo", SpecialKind::Fifo}};
    if (device) expected["null"] = SpecialKind::CharDevice;
    EXPECT_EQ(special, expected);
    // The survey counts one file and two folders, the top and sub. Special files are listed apart.
    EXPECT_EQ(survey.files, 1);
    EXPECT_EQ(survey.folders, 2);

    std::string message;
    EXPECT_EQ(FailureOf([&] { Pack(top); }, &message), ErrorKind::Unsupported);
    // The message names the special file that stopped the writer: "null" when the device could be
    // made, otherwise "sock".
    EXPECT_NE(message.find(device ? "null" : "sock"), std::string::npos) << message;

    WriteFolderOptions skip;
    skip.skipSpecial = true;
    const Packed packed = Pack(top, skip);
    MakeFolder(dir_ / "back");
    Unpack(packed.bytes, dir_ / "back", "tree");
    EXPECT_EQ(Names(dir_ / "back/tree"), (std::vector<std::string>{"plain", "sub"}));
    EXPECT_TRUE(Names(dir_ / "back/tree/sub").empty());
}

// A file that grows, shrinks or is rewritten while it is read is stored as
// read, at the size first seen, and marked changed; the others are not.
TEST_F(FolderArchiveTest, FileChangedWhileReadIsMarked) {
    const std::string original = testing::RandomBytes(3 << 20, 9);
    // Each change happens once, after the first bytes of "big" are read: append, truncate to 1000,
    // or overwrite the first byte.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes{
        {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        {"shrinks", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); }},
        {"rewritten", [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
             ::close(fd);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        const std::string top = dir_ / (std::string("tree-") + what);
        MakeFolder(top);
        MakeFile(top + "/big", original);
        MakeFile(top + "/small", "small\n");
        SetTime(top + "/big", 1'000'000'000, 0);
        bool changed = false;
        WriteFolderOptions options;
        options.onProgress = [&](const Progress& p) {
            if (!changed && p.current == "big" && p.bytesDone > 0) {
                changed = true;
                change(top + "/big");
            }
        };
        const Packed packed = Pack(top, options);
        ASSERT_TRUE(changed);
        ASSERT_EQ(packed.stored.size(), 2u);
        // "big" sorts before "small", so it is stored first. It is marked changed, and its size is
        // the 3 MiB seen before the change.
        EXPECT_EQ(packed.stored[0].name, "big");
        EXPECT_TRUE(packed.stored[0].changed);
        EXPECT_EQ(packed.stored[0].size, static_cast<std::int64_t>(original.size()));
        EXPECT_FALSE(packed.stored[1].changed);

        const std::string parent = dir_ / (std::string("back-") + what);
        MakeFolder(parent);
        Unpack(packed.bytes, parent, "t");
        // Even after a shrink, the restored file has the first-seen size.
        EXPECT_EQ(testing::ReadAll(parent + "/t/big").size(), original.size());
    }
}

// What is removed while the tree is read is no longer in it: left out,
// and the rest is stored.
TEST_F(FolderArchiveTest, EntriesRemovedWhileReadAreLeftOut) {
    const std::string top = dir_ / "tree";
    MakeFolder(top);
    MakeFile(top + "/a", "a\n");
    MakeFile(top + "/b", "b\n");
    MakeFolder(top + "/c");
    MakeFile(top + "/c/d", "d\n");
    WriteFolderOptions options;
    options.onProgress = [&](const Progress& p) {
        // When "a" is reached, "b" and the whole folder "c" are removed before the writer gets to
        // them. Neither raises, and only "a" is stored.
        if (p.current == "a") {
            ::unlink((top + "/b").c_str());
            ::unlink((top + "/c/d").c_str());
            ::rmdir((top + "/c").c_str());
        }
    };
    const Packed packed = Pack(top, options);
    ASSERT_EQ(packed.stored.size(), 1u);
    MakeFolder(dir_ / "back");
    Unpack(packed.bytes, dir_ / "back", "t");
    EXPECT_EQ(Names(dir_ / "back/t"), std::vector<std::string>{"a"});
}

// ---------------------------------------------------------------------------
// Archives made by someone else.

struct Item {
    // type takes an AE_IF* file type. bytes is a file's data or a link's target, and a non-empty
    // hardlink makes the entry a hard link.
    Item(std::string name, mode_t type, std::string bytes = {}, std::string hardlink = {}, unsigned perm = 0644)
        : name(std::move(name)), type(type), bytes(std::move(bytes)), hardlink(std::move(hardlink)), perm(perm) {}
    std::string name;
    mode_t type;
    std::string bytes;      // a file's bytes or a link's target
    std::string hardlink;
    unsigned perm;
};

// Builds a pax archive with libarchive, appending the output into `out` through the write
// callback. This makes archives that the project's own writer would never produce.
std::string Craft(const std::vector<Item>& items) {
    std::string out;
    struct archive* a = ::archive_write_new();
    ::archive_write_set_format_pax(a);
    ::archive_write_open(
        a, &out, nullptr,
        [](struct archive*, void* client, const void* data, size_t n) -> la_ssize_t {
            static_cast<std::string*>(client)->append(static_cast<const char*>(data), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& item : items) {
        archive_entry* e = ::archive_entry_new();
        ::archive_entry_copy_pathname(e, item.name.c_str());
        ::archive_entry_set_filetype(e, item.type);
        ::archive_entry_set_perm(e, item.perm);
        if (!item.hardlink.empty()) ::archive_entry_copy_hardlink(e, item.hardlink.c_str());
        if (item.type == AE_IFLNK) ::archive_entry_copy_symlink(e, item.bytes.c_str());
        if (item.type == AE_IFCHR || item.type == AE_IFBLK) ::archive_entry_set_rdev(e, makedev(1, 3));
        // Only regular files that are not hard links carry data. Every other entry has size 0.
        const bool data = item.type == AE_IFREG && item.hardlink.empty();
        ::archive_entry_set_size(e, data ? static_cast<la_int64_t>(item.bytes.size()) : 0);
        // A header that libarchive refuses is reported with the item's name, and building goes on.
        EXPECT_EQ(::archive_write_header(a, e), ARCHIVE_OK) << item.name << ": " << ::archive_error_string(a);
        if (data && !item.bytes.empty()) ::archive_write_data(a, item.bytes.data(), item.bytes.size());
        ::archive_entry_free(e);
    }
    ::archive_write_close(a);
    ::archive_write_free(a);
    return out;
}

// Every archive here tries to write outside its folder or to make what is
// never restored: each is refused, nothing in the test's folder changes,
// and no temporary folder stays.
TEST_F(FolderArchiveTest, HostileArchivesAreRefusedAndWriteNothing) {
    const std::string outside = dir_ / "outside";
    MakeFolder(outside);
    MakeFile(outside + "/file", "outside\n");
    const std::string parent = dir_ / "parent";
    MakeFolder(parent);
    // F, L, H and D make a file, a symlink, a hard link and a folder, in that order.
    const auto F = [](std::string name, std::string bytes = "evil\n") {
        return Item{std::move(name), AE_IFREG, std::move(bytes), {}, 0644};
    };
    const auto L = [](std::string name, std::string target) { return Item{std::move(name), AE_IFLNK, std::move(target)}; };
    const auto H = [](std::string name, std::string to) { return Item{std::move(name), AE_IFREG, {}, std::move(to)}; };
    const auto D = [](std::string name) { return Item{std::move(name), AE_IFDIR}; };
    const struct {
        const char* what;
        std::vector<Item> items;
    } cases[] = {
        {"absolute name", {F(outside + "/abs")}},
        {"dot-dot", {F("../x")}},
        {"dot-dot deeper", {D("a"), F("a/../../x")}},
        {"dot-dot as a folder", {D("../escape")}},
        {"file through a link out", {L("l", outside), F("l/x")}},
        {"file through a relative link out", {L("l", "../../outside"), F("l/x")}},
        {"file through a link inside", {D("d"), L("l", "d"), F("l/x")}},
        {"folder through a link", {L("l", outside), D("l/sub"), F("l/sub/x")}},
        {"hard link to /etc/passwd", {H("h", "/etc/passwd")}},
        {"hard link out by dot-dot", {H("h", "../../outside/file")}},
        {"hard link through a link", {L("l", outside), H("h", "l/file")}},
        {"hard link to a link", {L("s", outside + "/file"), H("h", "s")}},
        {"hard link to nothing", {H("h", "missing")}},
        {"hard link to a folder", {D("d"), H("h", "d")}},
        {"hard link to the top", {H("h", ".")}},
        {"character device", {Item{"null", AE_IFCHR}}},
        {"block device", {Item{"disk", AE_IFBLK}}},
        {"FIFO", {Item{"fifo", AE_IFIFO}}},
        {"same file twice", {F("a", "one\n"), F("a", "two\n")}},
        {"file over a link", {L("a", outside + "/file"), F("a")}},
        {"folder after a file", {F("a"), D("a")}},
        {"same folder twice", {D("d"), D("d")}},
        {"same folder twice after what it holds", {F("d/x"), D("d"), D("d")}},
        {"file inside a file", {F("a"), F("a/b")}},
        {"top folder as a file", {F(".")}},
    };
    // Each case must fail as Damaged with "nothing was restored". parent must stay empty, with no
    // target and no temporary folder. dir_ must hold only its two folders, and outside must be
    // unchanged byte for byte.
    const auto outsideBefore = Snapshot(outside);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = Craft(c.items);
        std::string message;
        EXPECT_EQ(FailureOf([&] { Unpack(bytes, parent, "target"); }, &message), ErrorKind::Damaged);
        EXPECT_NE(message.find("nothing was restored"), std::string::npos) << message;
        EXPECT_TRUE(Names(parent).empty());
        EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"outside", "parent"}));
        EXPECT_EQ(Snapshot(outside), outsideBefore);
    }
    struct stat st {};
    // No case may have written at /x.
    EXPECT_NE(::lstat("/x", &st), 0);
}

// What is harmless once neutralised is restored so: no set-ID or sticky
// bits, "." and empty name parts dropped, missing folders made.
TEST_F(FolderArchiveTest, ArchivesAreNeutralisedWhereHarmless) {
    // 07777 loses its set-ID and sticky bits. Under umask 022 that leaves 0777 & ~022 = 0755.
    const std::string bytes = Craft({
        Item{"setuid", AE_IFREG, "#!/bin/sh\n", {}, 07777},
        Item{"sticky", AE_IFDIR, {}, {}, 07777},
        Item{"./a/.//b", AE_IFREG, "b\n"},
        Item{"made/on/the/way", AE_IFREG, "way\n"},
        Item{"made/on", AE_IFDIR, {}, {}, 0700},  // listed after what it holds
    });
    const std::string parent = dir_ / "parent";
    MakeFolder(parent);
    Unpack(bytes, parent, "t");
    const auto after = Snapshot(parent + "/t");
    EXPECT_EQ(after.at("setuid").mode, 0755u);
    EXPECT_EQ(after.at("sticky").mode, 0755u);
    EXPECT_EQ(after.at("a/b").bytes, "b\n");
    EXPECT_EQ(after.at("made/on/the/way").bytes, "way\n");
    // The 0700 listed after the folder's contents still applies to the folder. made/on/the, made
    // only on the way, gets 0755 under the umask.
    EXPECT_EQ(after.at("made/on").mode, 0700u);
    EXPECT_EQ(after.at("made/on/the").mode, 0755u);
    EXPECT_EQ(Names(parent), std::vector<std::string>{"t"});
}

// Bytes that are not a whole archive, or an archive of nothing, leave
// nothing behind.
TEST_F(FolderArchiveTest, DamagedStreamsLeaveNothing) {
    const std::string top = MakeTree();
    const std::string whole = Pack(top).bytes;
    const std::string parent = dir_ / "parent";
    MakeFolder(parent);
    // The streams are random bytes, half an archive, text, nothing, the archive's first 512 bytes,
    // zero bytes, and a valid archive with no entries. Each must be Damaged and must leave parent
    // empty.
    for (const std::string& bytes :
         {testing::RandomBytes(20000, 3), whole.substr(0, whole.size() / 2), std::string(100, 'x'), std::string(),
          whole.substr(0, 512), std::string(10240, '\0'), Craft({})}) {
        EXPECT_EQ(FailureOf([&] { Unpack(bytes, parent, "t"); }), ErrorKind::Damaged);
        EXPECT_TRUE(Names(parent).empty());
    }
}

// An existing target is never merged into: refused before a byte is read,
// and refused at the rename when it appears meanwhile.
TEST_F(FolderArchiveTest, ExistingTargetIsRefused) {
    const std::string top = MakeTree();
    const std::string bytes = Pack(top).bytes;
    const std::string parent = dir_ / "parent";
    MakeFolder(parent);
    MakeFolder(parent + "/there");
    MakeFile(parent + "/there/own", "own\n");
    MakeFile(parent + "/file", "file\n");
    platform::File folder = platform::File::OpenFolder(parent, true);
    for (const char* name : {"there", "file"}) {
        std::size_t read = 0;
        int code = 0;
        // An existing folder or file as target gives EEXIST before the source is asked for a
        // single byte.
        EXPECT_EQ(FailureOf([&] { ExtractFolderArchive(SourceOf(bytes, &read), folder.Fd(), name, "e"); },
                            nullptr, &code),
                  ErrorKind::Other);
        EXPECT_EQ(code, EEXIST);
        EXPECT_EQ(read, 0u);
    }

    ExtractOptions options;
    // The target is made during the restore, and the final rename then refuses with EEXIST. The
    // folder made meanwhile keeps only its own file, and no temporary folder is left.
    options.onProgress = [&](const Progress&) {
        if (!platform::DirectoryExists(parent + "/late")) {
            MakeFolder(parent + "/late");
            MakeFile(parent + "/late/own", "own\n");
        }
    };
    int code = 0;
    EXPECT_EQ(FailureOf([&] { ExtractFolderArchive(SourceOf(bytes), folder.Fd(), "late", "e", options); },
                        nullptr, &code),
              ErrorKind::Other);
    EXPECT_EQ(code, EEXIST);
    EXPECT_EQ(Names(parent + "/late"), std::vector<std::string>{"own"});
    EXPECT_EQ(Names(parent), (std::vector<std::string>{"file", "late", "there"}));
    EXPECT_EQ(Names(parent + "/there"), std::vector<std::string>{"own"});
}

// A stop, an unproven stream or a failing source midway leaves nothing:
// no target and no temporary folder. The source's own error passes
// through as it was thrown.
TEST_F(FolderArchiveTest, StopOrFailureMidwayLeavesNothing) {
    const std::string top = MakeTree();
    const std::string bytes = Pack(top).bytes;
    const std::string parent = dir_ / "parent";
    MakeFolder(parent);
    platform::File folder = platform::File::OpenFolder(parent, true);

    int calls = 0;
    ExtractOptions stopping;
    // The stop check returns true on its ninth call, which ends the restore as Stopped.
    stopping.stop = [&] { return ++calls > 8; };
    EXPECT_EQ(FailureOf([&] { ExtractFolderArchive(SourceOf(bytes), folder.Fd(), "t", "e", stopping); }),
              ErrorKind::Stopped);
    EXPECT_TRUE(Names(parent).empty());

    ExtractOptions unproven;
    std::string tempName;
    unproven.beforeTemporaryFolder = [&](const std::string& name) { tempName = name; };
    // The temporary folder exists at this point. Returning false rejects the whole result as
    // Damaged, and the temporary folder is removed.
    unproven.beforeRename = [&] {
        EXPECT_TRUE(platform::DirectoryExists(parent + "/" + tempName));
        return false;
    };
    EXPECT_EQ(FailureOf([&] { ExtractFolderArchive(SourceOf(bytes), folder.Fd(), "t", "e", unproven); }),
              ErrorKind::Damaged);
    EXPECT_TRUE(IsTemporaryFolderName(tempName));
    EXPECT_TRUE(Names(parent).empty());

    std::size_t given = 0;
    const ByteSource failing = [&](std::byte* out, std::size_t n) -> std::size_t {
        // After half the bytes, the source throws. Its kind, errno and message reach the caller
        // unchanged.
        if (given > bytes.size() / 2) throw platform::Error("read", "the source's own entry", EIO);
        const std::size_t take = std::min(n, bytes.size() - given);
        std::memcpy(out, bytes.data() + given, take);
        given += take;
        return take;
    };
    std::string message;
    int code = 0;
    EXPECT_EQ(FailureOf([&] { ExtractFolderArchive(failing, folder.Fd(), "t", "e"); }, &message, &code),
              ErrorKind::Other);
    EXPECT_EQ(code, EIO);
    EXPECT_NE(message.find("the source's own entry"), std::string::npos) << message;
    EXPECT_TRUE(Names(parent).empty());

    // The writer stops between and within files too.
    int writerCalls = 0;
    WriteFolderOptions stopWriting;
    // The stop check returns true on its thirteenth call, and the writer ends as Stopped.
    stopWriting.stop = [&] { return ++writerCalls > 12; };
    EXPECT_EQ(FailureOf([&] { Pack(top, stopWriting); }), ErrorKind::Stopped);
}

// Read-only folders in a tree that is thrown away, or left by a killed
// run, go too (root would not notice: this runs as an ordinary user).
TEST_F(FolderArchiveTest, ReadOnlyFoldersDoNotKeepATreeFromGoing) {
    // These folders and this file have no write bit. Removing the tree needs more than unlinking
    // entries inside folders that cannot be written.
    const std::string bytes = Craft({
        Item{"ro", AE_IFDIR, {}, {}, 0500},
        Item{"ro/inner", AE_IFDIR, {}, {}, 0500},
        Item{"ro/inner/file", AE_IFREG, "x\n", {}, 0400},
    });
    const std::string parent = dir_ / "parent";
    // parent is 0777 so that the unprivileged user can create entries in it.
    MakeFolder(parent, 0777);
    const std::string cannot = testing::AsUnprivilegedUser(dir_.Path(), [&] {
        ExtractOptions unproven;
        unproven.beforeRename = [] { return false; };
        platform::File folder = platform::File::OpenFolder(parent, true);
        EXPECT_EQ(FailureOf([&] { ExtractFolderArchive(SourceOf(bytes), folder.Fd(), "t", "e", unproven); }),
                  ErrorKind::Damaged);
        EXPECT_TRUE(Names(parent).empty());

        // The same tree as a killed run leaves it.
        Unpack(bytes, parent, "t");
        const std::string dead = parent + "/" + kTemporaryFolderPrefix + "Dead00";
        // The finished tree is renamed to a temporary-folder name with no running copy holding it.
        // The clean-up must count it as dead and remove it.
        ASSERT_EQ(::rename((parent + "/t").c_str(), dead.c_str()), 0);
        ASSERT_EQ(::chmod(dead.c_str(), 0500), 0);
        EXPECT_EQ(RemoveDeadTemporaryFolders(folder.Fd()), 1);
        EXPECT_TRUE(Names(parent).empty());
    });
    if (!cannot.empty()) GTEST_SKIP() << cannot;
}

// A process killed while it builds a tree leaves no temporary folder: a
// signal's handler removes it; after SIGKILL the next clean-up does,
// leaving folders that a running copy holds and anything not its own.
TEST_F(FolderArchiveTest, TemporaryFoldersGoWhenTheProcessDies) {
    const std::string top = MakeTree();
    const std::string bytes = Pack(top).bytes;
    // Each signal is tried in its own child and its own parent folder.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const std::string parent = dir_ / ("parent-" + std::to_string(signal));
        MakeFolder(parent);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RemoveTemporaryFilesAndFoldersOnSignals();
            ExtractOptions options;
            int entries = 0;
            options.onProgress = [&](const Progress& p) {
                // The signal is raised once, after more than six entries, while the temporary tree
                // is being built. The counter stops it from being raised again.
                if (p.entriesDone > 6 && ++entries == 1) ::raise(signal);
            };
            try {
                Unpack(bytes, parent, "t", options);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        if (signal == SIGTERM) {
            // The handler removed the temporary folder, and the child still died by SIGTERM
            // itself.
            EXPECT_TRUE(Names(parent).empty());
            continue;
        }
        const auto left = Names(parent);
        // SIGKILL cannot be caught, so exactly one temporary folder is left, with entries in it.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(IsTemporaryFolderName(left[0]));
        EXPECT_FALSE(Names(parent + "/" + left[0]).empty());

        // One held by a running copy, a name not of ours, and a link named
        // like one that points at a folder with files.
        const std::string held = parent + "/" + kTemporaryFolderPrefix + "Held00";
        MakeFolder(held);
        MakeFile(held + "/inside", "held\n");
        platform::File heldFd = platform::File::OpenFolder(held, true);
        // The lock is held while heldFd stays open, to the end of this loop pass. That marks the
        // folder as belonging to a running copy.
        ASSERT_EQ(::flock(heldFd.Fd(), LOCK_EX | LOCK_NB), 0);
        MakeFolder(parent + "/.cloakbox-folder-notours");
        MakeFolder(dir_ / "victim");
        MakeFile(dir_ / "victim/file", "victim\n");
        ASSERT_EQ(::symlink((dir_ / "victim").c_str(), (parent + "/" + kTemporaryFolderPrefix + "Link00").c_str()), 0);

        // Removing over a read-only folder inside works too.
        ASSERT_EQ(::chmod((parent + "/" + left[0]).c_str(), 0500), 0);
        platform::File folder = platform::File::OpenFolder(parent, true);
        // Only the dead folder is removed, including its read-only top. The held folder, the other
        // name and the link stay, and the folder the link points to keeps its file.
        EXPECT_EQ(RemoveDeadTemporaryFolders(folder.Fd()), 1);
        EXPECT_EQ(Names(parent), (std::vector<std::string>{".cloakbox-folder-Held00", ".cloakbox-folder-Link00",
                                                            ".cloakbox-folder-notours"}));
        EXPECT_EQ(Names(held), std::vector<std::string>{"inside"});
        EXPECT_EQ(Names(dir_ / "victim"), std::vector<std::string>{"file"});
    }
}

}  // namespace
}  // namespace cloakbox::folder
