// SPDX-License-Identifier: GPL-3.0-or-later
// The wipe and copy commands, run as the real binary with standard input
// that is not a terminal.
#include "platform/Files.hpp"
#include "tests/cli/RunCli.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cloakbox {
namespace {

using testing::Exists;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Runs the real binary through cli_test::RunCli for the copy and wipe commands, then checks exit
// status, standard error and the files left on disk. The fixture gives each test a fresh temporary
// folder. Run passes only the arguments, so standard input is not a terminal and any question the
// program asks is answered No. Status 0 means done, 1 means refused or failed, and 2 means the
// arguments were wrong.
class CliTest : public ::testing::Test {
protected:
    cli_test::Outcome Run(const std::vector<std::string>& args) { return cli_test::RunCli(args); }

    // Fresh for every test; its / operator builds the absolute paths used below.
    TempDir dir;
};

// The steps run in order. dst is made by the first copy and compared again at the end, after src
// itself has been moved away.
TEST_F(CliTest, CopyExitStatus) {
    const std::string src = dir / "src";
    WriteAll(src, testing::RandomBytes(20000));

    auto r = Run({"copy", src, dir / "dst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(dir / "dst"), ReadAll(src));

    // No terminal: the folder question is answered No.
    r = Run({"copy", src, dir / "missing/deeper/dst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Destination Directory " + dir.Path() + "/missing/deeper/ doesn't exists..."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Process Aborted"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "missing"));

    // A missing source fails with a message and no destination file is created.
    r = Run({"copy", dir / "nothing", dir / "dst2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(Exists(dir / "dst2"));

    // Copying a file onto itself is refused with status 1.
    r = Run({"copy", src, src});
    EXPECT_EQ(r.status, 1);

    // A missing destination and an unknown option are both usage errors, status 2, not failures of
    // the copy.
    EXPECT_EQ(Run({"copy", src}).status, 2);
    EXPECT_EQ(Run({"copy", src, dir / "x", "--bogus"}).status, 2);

    // --move removes the source once it is copied, so the result is checked against dst, which
    // still holds the same bytes.
    r = Run({"copy", src, dir / "moved", "--move", "--no-time"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(ReadAll(dir / "moved"), ReadAll(dir / "dst"));
}

TEST_F(CliTest, WipeRound) {
    const std::string file = dir / "file";
    // 98305 bytes is one more than 3 × 32768. The wiped file comes back as 131072 bytes (4 ×
    // 32768), so the length is rounded up to whole blocks.
    WriteAll(file, std::string(98305, 'x'));
    auto r = Run({"wipe", file, "--multiplier", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string after = ReadAll(file);
    ASSERT_EQ(after.size(), 131072u);
    // Every byte of the overwritten content must lie in 1..240.
    for (unsigned char c : after) ASSERT_TRUE(c >= 1 && c <= 240);

    // A second wipe of the same file, without --multiplier, also succeeds.
    EXPECT_EQ(Run({"wipe", file}).status, 0);

    // A missing file is reported by name, and the wipe does not create it.
    r = Run({"wipe", dir / "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot access " + dir / "missing"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "missing"));

    // 10 was accepted above. 12, a negative number, a word and an empty value are all usage
    // errors, as is wipe with no file at all.
    for (const char* bad : {"12", "-1", "two", ""}) EXPECT_EQ(Run({"wipe", file, "--multiplier", bad}).status, 2) << bad;
    EXPECT_EQ(Run({"wipe"}).status, 2);

    // Help goes to standard output with status 0.
    r = Run({"wipe", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("copy-on-write"), std::string::npos);
}

// A FIFO would never end, /dev/zero would fill the disk, a folder is no
// file: all refused at once. After "--" a name that looks like an option
// is a file.
TEST_F(CliTest, CopyTakesRegularFilesAndDoubleDashEndsTheOptions) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // dir.Path() as a source is the temporary folder itself.
    for (const std::string& source : {dir / "fifo", std::string("/dev/zero"), dir.Path()}) {
        const auto r = Run({"copy", source, dir / "dst"});
        EXPECT_EQ(r.status, 1) << source;
        // Only "not" is looked for in the message, so its exact wording is free.
        EXPECT_NE(r.err.find("not"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "dst")) << source;
    }

    WriteAll(dir / "-h", "a file named like an option");
    // The working directory is switched so that "-h" and "--move" are plain relative names. It is
    // set back right after the two runs.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // After "--", "-h" is the source and "--move" the destination name, so neither is an option
    // and no help is printed.
    const auto copied = Run({"copy", "--", "-h", "--move"});
    const bool copiedWhole = ReadAll(dir / "--move") == "a file named like an option";
    // wipe likewise takes "--move" as a file. The 27-byte copy becomes 32768 bytes, one whole
    // block.
    const auto wiped = Run({"wipe", "--", "--move"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, "") << "no help printed";
    EXPECT_TRUE(copiedWhole);
    EXPECT_EQ(wiped.status, 0) << wiped.err;
    EXPECT_EQ(ReadAll(dir / "--move").size(), 32768u) << "overwritten in whole blocks";
}

}  // namespace
}  // namespace cloakbox
