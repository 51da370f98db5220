// SPDX-License-Identifier: GPL-3.0-or-later
// The finder on real folders with real attributes.
#include "engine/FindFile.hpp"
#include "platform/Attributes.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cloakbox {
namespace {

using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// Writes size 'x' bytes, creating or replacing the file.
void Touch(const std::string& path, std::size_t size = 0) { WriteAll(path, std::string(size, 'x')); }

// Strips the folder and its slash from each path, checking that the prefix is there. The finder's
// order is kept, so comparisons below also test the order.
std::vector<std::string> Names(const ThhFindFile& f, const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& p : f.Files) {
        EXPECT_EQ(p.rfind(folder + "/", 0), 0u) << p;
        names.push_back(p.substr(folder.size() + 1));
    }
    return names;
}

// One folder with a plain file, a file hidden by user.DOSATTRIB, one hidden
// by its leading ".", a read-only file and a subfolder.
class FinderFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // c.dat is hidden through an extended attribute. Where the file system refuses those, the
        // hidden cases cannot be built, and SetUp skips the whole test.
        if (!platform::UserXattrsSupported(dir.Path()))
            GTEST_SKIP() << "the file system of " << dir.Path() << " refuses user extended attributes";
        // Sizes are 10, 20, 1 and 300, so all four files total 331. Only sub/inner.txt lies below
        // the top folder, and it never appears because Recurse is not set.
        Touch(dir / "b.txt", 10);
        Touch(dir / "c.dat", 20);
        ASSERT_TRUE(platform::SetAttributes(dir / "c.dat", platform::faHidden));
        Touch(dir / ".a", 1);
        Touch(dir / "d.txt", 300);
        ASSERT_EQ(::chmod((dir / "d.txt").c_str(), 0444), 0);
        fs::create_directory(dir / "sub");
        Touch(dir / "sub/inner.txt", 5);
    }
    TempDir dir;
};

struct AttrCase {
    const char* label;
    TAttrOptions attributes;
    bool strictRO;
    std::vector<std::string> names;
    int files, dirs;
    std::int64_t bytes;
};

TEST_F(FinderFolder, EntryTestFollowsAttributesAndStrictRO) {
    // With every attribute allowed, all four files count: 1+10+20+300 = 331. The empty set drops
    // .a (hidden by its dot) and c.dat (hidden by attribute), leaving 10+300 = 310. StrictRO then
    // also drops read-only d.txt, leaving 10. With ffHidden alone and StrictRO, the total is
    // 1+10+20 = 31. sub is listed and counted in DirCount only with ffDirectory, and it adds no
    // bytes.
    const std::vector<AttrCase> cases = {
        {"defaults", {ffReadOnly, ffHidden, ffSysFile}, false, {".a", "b.txt", "c.dat", "d.txt"}, 4, 0, 331},
        {"defaults, strict", {ffReadOnly, ffHidden, ffSysFile}, true, {".a", "b.txt", "c.dat", "d.txt"}, 4, 0, 331},
        {"with folders", {ffReadOnly, ffHidden, ffSysFile, ffDirectory}, false,
         {".a", "b.txt", "c.dat", "d.txt", "sub"}, 4, 1, 331},
        {"empty set", {}, false, {"b.txt", "d.txt"}, 2, 0, 310},
        {"empty set, strict", {}, true, {"b.txt"}, 1, 0, 10},
        {"hidden only, strict", {ffHidden}, true, {".a", "b.txt", "c.dat"}, 3, 0, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh finder for each case, so no count or list carries over between cases.
        ThhFindFile f;
        f.Directory = dir.Path();
        f.Attributes = c.attributes;
        f.StrictRO = c.strictRO;
        f.Execute();
        EXPECT_EQ(Names(f, dir.Path()), c.names);
        EXPECT_EQ(f.FileCount, c.files);
        EXPECT_EQ(f.DirCount, c.dirs);
        EXPECT_EQ(f.TotalSize, c.bytes);
    }
}

TEST_F(FinderFolder, TrailingSlashGivesTheSamePaths) {
    std::vector<std::string> seen;
    ThhFindFile f;
    f.OnNewPath = [&](ThhFindFile&, const std::string& p, bool&) { seen.push_back(p); };
    f.Directory = dir.Path();
    f.Execute();
    const auto without = f.Files;
    f.Directory = dir.Path() + "/";
    f.Execute();
    EXPECT_EQ(f.Files, without);
    // The folder reaches OnNewPath with exactly one trailing slash whether or not Directory had
    // one, and the file paths are identical.
    EXPECT_EQ(seen, (std::vector<std::string>{dir.Path() + "/", dir.Path() + "/"}));
}

TEST(FindFile, EmptyDirectorySearchesNothingButFiresBothEvents) {
    std::vector<std::string> calls;
    ThhFindFile f;
    f.Files = {"stale"};
    f.FileCount = 7;
    f.BeforeExecute = [&](ThhFindFile& s) {
        EXPECT_EQ(&s, &f);
        calls.push_back("before");
    };
    f.AfterExecute = [&](ThhFindFile&) { calls.push_back("after"); };
    f.OnNewPath = [&](ThhFindFile&, const std::string&, bool&) { calls.push_back("path"); };
    // With no Directory set, no folder is searched, but both events fire. The stale Files list and
    // counts from before are cleared rather than kept.
    f.Execute();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
    EXPECT_TRUE(f.Files.empty());
    EXPECT_EQ(f.FileCount, 0);
    EXPECT_EQ(f.DirCount, 0);
    EXPECT_EQ(f.TotalSize, 0);
}

TEST(FindFile, MissingFolderListsNothing) {
    TempDir dir;
    ThhFindFile f;
    f.Directory = dir / "nothing-here";
    f.Recurse = true;
    // A folder that does not exist lists nothing and does not raise, even with Recurse set.
    f.Execute();
    EXPECT_TRUE(f.Files.empty());
    EXPECT_EQ(f.FileCount, 0);
}

// Folders B, A and A/Z made in that order, a matching file in each, and
// folder names that the filter does not match.
class FinderTree : public ::testing::Test {
protected:
    void SetUp() override {
        // B is made before A, so the creation order differs from name order, and only a real sort
        // puts A first. Folder names do not match "*.txt" but are walked anyway. skip.dat is
        // excluded by the filter.
        fs::create_directory(dir / "B");
        fs::create_directory(dir / "A");
        fs::create_directory(dir / "A/Z");
        for (const char* p : {"t.txt", "B/b.txt", "A/a.txt", "A/Z/z.txt", "A/skip.dat"}) Touch(dir / p);
    }
    TempDir dir;
};

TEST_F(FinderTree, SortedWalkIsDepthFirstByName) {
    std::vector<std::string> seen;
    ThhFindFile f;
    f.Directory = dir.Path();
    f.Filter = "*.txt";
    f.Recurse = true;
    f.OnNewPath = [&](ThhFindFile&, const std::string& p, bool&) { seen.push_back(p.substr(dir.Path().size())); };
    f.Execute();
    // A's subfolder Z is visited before sibling B, so the walk is depth-first. Each folder's files
    // are listed before those of its subfolders.
    EXPECT_EQ(seen, (std::vector<std::string>{"/", "/A/", "/A/Z/", "/B/"}));
    EXPECT_EQ(Names(f, dir.Path()), (std::vector<std::string>{"t.txt", "A/a.txt", "A/Z/z.txt", "B/b.txt"}));
    EXPECT_EQ(f.FileCount, 4);
    // DirCount stays 0 because the default attributes leave out ffDirectory.
    EXPECT_EQ(f.DirCount, 0);
}

TEST_F(FinderTree, UnsortedWalkIsBreadthFirst) {
    std::vector<std::string> seen;
    ThhFindFile f;
    f.Directory = dir.Path();
    f.Filter = "*.txt";
    f.Recurse = true;
    f.Sorted = false;
    f.OnNewPath = [&](ThhFindFile&, const std::string& p, bool&) { seen.push_back(p.substr(dir.Path().size())); };
    f.Execute();
    ASSERT_EQ(seen.size(), 4u);
    // Sibling order follows the folder's own listing, so only the ends are fixed: the top comes
    // first, and Z, the only second-level folder, comes last.
    EXPECT_EQ(seen.front(), "/");
    EXPECT_EQ(seen.back(), "/A/Z/");
    EXPECT_EQ(f.FileCount, 4);
}

TEST_F(FinderTree, AbortOnTheSecondFolderKeepsOnlyTheTopFolder) {
    int folders = 0;
    ThhFindFile f;
    f.Directory = dir.Path();
    f.Recurse = true;
    f.OnNewPath = [&](ThhFindFile&, const std::string&, bool& abort) {
        if (++folders == 2) abort = true;
    };
    f.Execute();
    // No further folder is announced after the abort, and the files of the aborting folder are not
    // kept; only the top folder's t.txt is.
    EXPECT_EQ(folders, 2);
    EXPECT_EQ(Names(f, dir.Path()), (std::vector<std::string>{"t.txt"}));
}

TEST_F(FinderTree, AbortInASingleFolderListsNothing) {
    ThhFindFile f;
    f.Directory = dir.Path();
    f.OnNewPath = [](ThhFindFile&, const std::string&, bool& abort) { abort = true; };
    f.Execute();
    // Abort is honoured before the folder's files are listed, so even the top folder's files are
    // dropped.
    EXPECT_TRUE(f.Files.empty());
    EXPECT_EQ(f.FileCount, 0);
}

TEST_F(FinderTree, LinkToAFolderAboveIsNotWalkedInto) {
    fs::create_directory_symlink(dir.Path(), dir / "A/up");
    int folders = 0;
    ThhFindFile f;
    f.Directory = dir.Path();
    f.Recurse = true;
    f.OnNewPath = [&](ThhFindFile&, const std::string&, bool&) { ++folders; };
    f.Execute();
    // The four folders are the top, A, A/Z and B. The link back up to the top is not entered,
    // which would otherwise loop.
    EXPECT_EQ(folders, 4);
}

TEST(FindFile, NamesDifferingOnlyInCaseAreBothListed) {
    TempDir dir;
    Touch(dir / "Readme", 1);
    Touch(dir / "README", 2);
    Touch(dir / "apple", 4);
    Touch(dir / "Banana", 8);
    ThhFindFile f;
    f.Directory = dir.Path();
    f.Execute();
    // The order is by name ignoring case, with ties broken by bytes: "README" comes before
    // "Readme" because 'E' is below 'e'. The total is 1+2+4+8 = 15.
    EXPECT_EQ(Names(f, dir.Path()), (std::vector<std::string>{"apple", "Banana", "README", "Readme"}));
    EXPECT_EQ(f.FileCount, 4);
    EXPECT_EQ(f.TotalSize, 15);
}

TEST(FindFile, FilterIsCaseInsensitiveForUtf8Names) {
    TempDir dir;
    Touch(dir / "r\xC3\xA9sum\xC3\xA9.txt");
    Touch(dir / "resume.txt");
    Touch(dir / "noext");
    ThhFindFile f;
    f.Directory = dir.Path();
    f.Filter = "R\xC3\x89SUM\xC3\x89.*";
    f.Execute();
    // Only the first name matches, although its letters differ from the filter's only in case,
    // including the non-ASCII ones. resume.txt differs in more than case and is left out.
    EXPECT_EQ(Names(f, dir.Path()), (std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9.txt"}));
    f.Filter = "*.*";
    f.Execute();
    // "*.*" also matches "noext", a name with no dot.
    EXPECT_EQ(f.FileCount, 3);
}

TEST(FindFile, TotalSizeIsSixtyFourBit) {
    TempDir dir;
    // 5 GiB does not fit in 32 bits. ftruncate makes the file sparse, so no disk space is needed;
    // a file system that refuses it skips the test.
    const std::int64_t big = 5LL << 30;
    {
        const int fd = ::open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, big) != 0) {
            ::close(fd);
            GTEST_SKIP() << "the file system will not hold a 5 GiB sparse file";
        }
        ::close(fd);
    }
    Touch(dir / "small", 3);
    ThhFindFile f;
    f.Directory = dir.Path();
    f.Execute();
    EXPECT_EQ(f.TotalSize, big + 3);
}

}  // namespace
}  // namespace cloakbox
