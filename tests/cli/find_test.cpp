// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli find: paths, the summary line and the exit status.
#include "tests/cli/RunCli.hpp"

#include <filesystem>

namespace cloakbox {
namespace {

using cli_test::RunCli;
using testing::TempDir;
using testing::WriteAll;

// Without --recurse only the top folder is listed, and "*.txt" also takes b.TXT, so the filter
// ignores case; c.dat and Sub/z.txt are left out and the summary counts 1 + 5 = 6 bytes.
TEST(CliFind, ListsPathsAndTheSummary) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Sub");
    WriteAll(dir / "b.TXT", "12345");
    WriteAll(dir / "a.txt", "1");
    WriteAll(dir / "c.dat", "1");
    WriteAll(dir / "Sub/z.txt", "1234");

    auto r = RunCli({"find", dir.Path(), "--filter", "*.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir / "a.txt\n" + dir / "b.TXT\n" + "files 2 dirs 0 bytes 6\n");

    // With --recurse and all four attribute letters the folder Sub is listed too, after the top
    // folder's files and before its own file; bytes are 1 + 5 + 1 + 4 = 11 and dirs counts Sub.
    r = RunCli({"find", dir.Path(), "--recurse", "--attributes", "rhsd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir / "a.txt\n" + dir / "b.TXT\n" + dir / "c.dat\n" + dir / "Sub\n" + dir / "Sub/z.txt\n" +
                         "files 4 dirs 1 bytes 11\n");
}

// Usage mistakes exit with 2 and a folder that does not exist exits with 1; in every case
// something goes to standard error and nothing to standard output.
TEST(CliFind, ReportsUsageErrorsAndMissingFolders) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const auto& c : std::vector<Case>{
             {{"find"}, 2},
             {{"find", dir.Path(), "--attributes", "q"}, 2},
             {{"find", dir.Path(), "--filter"}, 2},
             {{"find", dir.Path(), dir.Path()}, 2},
             {{"find", dir / "missing"}, 1},
         }) {
        const auto r = RunCli(c.args);
        // The last argument tells the cases apart in the failure message.
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
}  // namespace cloakbox
