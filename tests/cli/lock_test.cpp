// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli lock and unlock, run as a separate process.
#include "engine/HSCrypt.hpp"
#include "engine/StrongLock.hpp"
#include "tests/cli/RunCli.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cloakbox {
namespace {

using testing::Exists;
using testing::ReadAll;
using testing::RandomBytes;
using testing::TempDir;
using testing::WriteAll;

using cli_test::Outcome;

// Runs cloakbox-cli with `input` as its standard input (never a terminal).
Outcome Cli(const TempDir&, const std::vector<std::string>& args, const std::string& input) {
    // Only standard input is set: the child keeps this process's XDG_DATA_HOME, has no file-size
    // limit and runs as the same user.
    cli_test::RunOptions options;
    options.input = input;
    return cli_test::RunCli(args, options);
}

// The classic lock keeps the length and only puts the magic in front: 300000 bytes in, 300000 +
// kMagicSize bytes out.
TEST(CliLock, LockThenUnlockRestoresEveryByte) {
    TempDir dir;
    const std::string plain = RandomBytes(300000, 21);
    WriteAll(dir / "plain", plain);

    // The password arrives as UTF-8 on standard input, ended by "\n".
    auto o = Cli(dir, {"lock", dir / "plain", dir / "locked"}, "caf\xC3\xA9 au lait\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string locked = ReadAll(dir / "locked");
    EXPECT_EQ(locked.size(), plain.size() + kMagicSize);
    EXPECT_EQ(locked.substr(0, kMagicSize), "HSCRYPT32");

    // The password became Windows-1252 bytes, as the engine takes them;
    // a line ending of "\r\n" is no part of it.
    THSCrypt cipher;
    // A key of just four bytes, "caf" and 0xE9, opens the file, so " au lait" after the first four
    // characters changes nothing here, as the help text checked below says.
    cipher.Key = "caf\xE9";
    ASSERT_TRUE(cipher.DecryptFile(dir / "locked", dir / "direct"));
    EXPECT_EQ(ReadAll(dir / "direct"), plain);

    // Unlocking with the same words ended by "\r\n" gives back every byte.
    o = Cli(dir, {"unlock", dir / "locked", dir / "back"}, "caf\xC3\xA9 au lait\r\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadAll(dir / "back"), plain);
}

TEST(CliLock, StrongLockThenUnlockTellsAWrongPassword) {
    TempDir dir;
    const std::string plain = RandomBytes(300000, 22);
    WriteAll(dir / "plain", plain);

    // A strong lock is written when --strong is given, with nothing on standard error.
    auto o = Cli(dir, {"lock", "--strong", dir / "plain", dir / "locked"}, "caf\xC3\xA9 au lait\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string locked = ReadAll(dir / "locked");
    EXPECT_TRUE(TStrongLock::IsStrongMagic(locked.data(), locked.size()));

    // unlock finds the strong lock by itself; the accent typed the other way
    // (e + U+0301) is the same password.
    o = Cli(dir, {"unlock", dir / "locked", dir / "back"}, "cafe\xCC\x81 au lait\r\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadAll(dir / "back"), plain);

    struct Case {
        std::string content;
        std::string password;
        std::string message;
    };
    std::string damaged = locked;
    damaged[20] = static_cast<char>(damaged[20] ^ 1);  // in the header: found without the password
    // The first case drops the last letter of the password, which only a lock that uses every
    // character tells apart.
    const Case cases[] = {
        {locked, "caf\xC3\xA9 au lai\n", dir / "src" + ": wrong password"},  // the classic lock would take it
        {damaged, "caf\xC3\xA9 au lait\n", dir / "src" + ": the locked file is damaged (its header fails its check)"},
        {locked, "\n", "cannot unlock " + dir / "src" + ": the password is empty"},
    };
    // Each failing unlock must exit with 1, write exactly that one line to standard error, create
    // no output file and leave the source as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        WriteAll(dir / "src", c.content);
        o = Cli(dir, {"unlock", dir / "src", dir / "out"}, c.password);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "cloakbox-cli: " + c.message + "\n");
        EXPECT_FALSE(Exists(dir / "out"));
        EXPECT_EQ(ReadAll(dir / "src"), c.content);
    }
}

// Every failure exits with 1 and writes one line that begins with the program's name and contains
// the expected text.
TEST(CliLock, FailuresExitOneWithOneLine) {
    TempDir dir;
    WriteAll(dir / "plain", "not locked at all");
    WriteAll(dir / "old", "keep me");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // The "cannot write" case checks only the text up to ": ", since the system's error text
    // follows it; empty input means no password at all, unlike "\n" above, which gives an empty
    // password.
    const Case cases[] = {
        {{"unlock", dir / "plain", dir / "old"}, "pw\n", dir / "plain" + " is not a locked file"},
        {{"lock", dir / "missing", dir / "out"}, "pw\n", "cannot open " + dir / "missing" + ": No such file or directory"},
        {{"lock", dir / "plain", dir / "no/folder/out"}, "pw\n", "cannot write " + dir / "no/folder/out" + ": "},
        {{"lock", dir / "plain", dir / "plain"}, "pw\n", "same file"},
        {{"lock", dir / "plain", dir / "out"}, "", "no password given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const auto o = Cli(dir, c.args, c.input);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err.rfind("cloakbox-cli: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Exactly one newline: the message takes one line, never several.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // After all cases the unlock target "old" and the file locked onto itself are unchanged, and
    // "out" was never made.
    EXPECT_EQ(ReadAll(dir / "old"), "keep me");
    EXPECT_EQ(ReadAll(dir / "plain"), "not locked at all");
    EXPECT_FALSE(Exists(dir / "out"));
}

// Too few or too many operands and an option the command does not take all exit with 2 and print
// the usage line.
TEST(CliLock, UsageAndHelp) {
    TempDir dir;
    WriteAll(dir / "plain", "x");
    const std::vector<std::string> bad[] = {
        {"lock"}, {"lock", dir / "plain"}, {"unlock", dir / "plain", dir / "a", dir / "b"}, {"lock", "--force", dir / "plain", dir / "a"},
        {"unlock", "--strong", dir / "plain", dir / "a"},  // unlock tells the lock by itself
    };
    for (const auto& args : bad) {
        const auto o = Cli(dir, args, "pw\n");
        EXPECT_EQ(o.status, 2) << args.size();
        EXPECT_NE(o.err.find("usage: cloakbox-cli "), std::string::npos) << o.err;
    }
    // None of the rejected commands created its output file.
    EXPECT_FALSE(Exists(dir / "a"));

    // Help goes to standard output with status 0, for lock and unlock alike, and tells about the
    // classic and the strong lock.
    for (const char* name : {"lock", "unlock"}) {
        const auto o = Cli(dir, {name, "--help"}, "");
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.out.find("first four characters"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("standard input"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("Strong lock: every character of the password counts"), std::string::npos) << o.out;
    }
    // Only lock's help is required to name --strong.
    EXPECT_NE(Cli(dir, {"lock", "--help"}, "").out.find("--strong"), std::string::npos);
}

}  // namespace
}  // namespace cloakbox
