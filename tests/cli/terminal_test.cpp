// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli on a terminal and under signals: the first SIGINT, SIGTERM
// or SIGHUP stops the work cleanly, the prompt gives the terminal back its
// echo whatever ends it, and names are escaped on a terminal but raw in a
// pipe.
#include "platform/Files.hpp"
#include "tests/cli/RunCli.hpp"

#include <dirent.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <termios.h>

namespace cloakbox {
namespace {

using cli_test::Child;
using cli_test::Outcome;
using cli_test::RunCli;
using cli_test::RunOptions;
using cli_test::WritesUnnamedFileIn;
using testing::Exists;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// cloakbox-cli with a terminal of its own as standard input, output and
// error (its controlling terminal, so that ^C and ^\ reach it as they do
// from a keyboard).
class OnTerminal {
public:
    OnTerminal(const std::vector<std::string>& args, const std::string& dataHome) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            std::vector<char*> argv;
            std::string program = CLOAKBOX_CLI;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // Held open here, so that the terminal's settings can be read after
        // the program has gone.
        if (pid_ > 0) slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~OnTerminal() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool Started() const { return pid_ > 0 && slave_ >= 0; }
    pid_t Pid() const { return pid_; }

    // Reads what the program writes until `text` has come (true) or it
    // has ended (false).
    bool WaitFor(const std::string& text) {
        while (seen_.find(text) == std::string::npos)
            if (!ReadSome(200) && Ended()) return seen_.find(text) != std::string::npos;
        return true;
    }
    void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    bool Echo() const {
        termios now{};
        return ::tcgetattr(slave_, &now) == 0 && (now.c_lflag & ECHO) != 0;
    }
    // Waits for the end; everything written, without the terminal's \r.
    Outcome Wait() {
        while (!Ended()) ReadSome(200);
        while (ReadSome(0)) {
        }
        Outcome r;
        if (WIFEXITED(raw_)) r.status = WEXITSTATUS(raw_);
        if (WIFSIGNALED(raw_)) r.signal = WTERMSIG(raw_);
        for (const char c : seen_)
            if (c != '\r') r.out += c;
        return r;
    }

private:
    bool Ended() {
        if (!waited_ && ::waitpid(pid_, &raw_, WNOHANG) == pid_) waited_ = true;
        return waited_;
    }
    // Reads what is there, waiting at most `ms`; false when nothing came.
    // (The terminal stays open on this side, so its end never shows as
    // the end of input.)
    bool ReadSome(int ms) {
        pollfd in{master_, POLLIN, 0};
        if (::poll(&in, 1, ms) <= 0 || (in.revents & POLLIN) == 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    int raw_ = 0;
    bool waited_ = false;
    std::string seen_;
};

class CliTerminal : public ::testing::Test {
protected:
    RunOptions With(const std::string& input = "") const {
        RunOptions o;
        o.dataHome = home / "xdg";
        o.input = input;
        return o;
    }
    std::string Store() const { return home / "xdg/cloakbox/cb"; }
    std::string Partial() const { return Store() + "/.cloakbox-partial"; }
    // What is in the partial folder (claims, temporary files).
    std::vector<std::string> InPartial() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Partial(), ec)) found.push_back(e.path().filename().string());
        return found;
    }
    // A file large enough that a signal lands while it is being written.
    std::string Big(const std::string& name) const {
        const std::string path = work / name;
        const std::string block = testing::RandomBytes(1 << 20, 31);
        platform::AtomicFile out(path, platform::Replace::Yes);
        for (int i = 0; i < 256; ++i) out.Write(block.data(), block.size());
        out.Commit();
        return path;
    }

    TempDir home;
    TempDir work;
};

// The first stop signal during the work: it stops at its next check,
// nothing is left behind, the message says "stopped" and the exit status
// is 128 + the signal.
TEST_F(CliTerminal, AStopSignalStopsTheWorkAndLosesNothing) {
    const std::string big = Big("big.bin");
    const std::string size = std::to_string(fs::file_size(big));
    struct Case {
        const char* what;
        int signal;
        bool hide;
        bool strong;
    };
    const Case cases[] = {
        {"hide, SIGINT", SIGINT, true, false},
        {"unhide, SIGTERM", SIGTERM, false, false},
        {"strong unhide, SIGHUP", SIGHUP, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> hide{"hide", "--no-wipe", big};
        if (c.strong) hide.insert(hide.begin() + 1, "--strong");
        if (!c.hide) {
            ASSERT_EQ(RunCli(hide, With("pw\n")).status, 0);
        }
        const std::string back = work / "back.bin";
        Child child(c.hide ? hide : std::vector<std::string>{"unhide", "big.bin", back}, With("pw\n"));
        bool ended = false;
        while (!WritesUnnamedFileIn(child.Pid(), c.hide ? Store() : work.Path()))
            if ((ended = child.Ended())) break;
        if (!ended) ::kill(child.Pid(), c.signal);
        const Outcome r = child.Wait();
        if (ended) GTEST_SKIP() << "it finished before the signal could be sent (status " << r.status << ")";

        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
        EXPECT_EQ(std::to_string(fs::file_size(big)), size);
        EXPECT_FALSE(Exists(back));
        EXPECT_TRUE(InPartial().empty()) << "the claim was given back, nothing temporary is left";
        EXPECT_EQ(RunCli({"list"}, With()).out, c.hide ? "" : "big.bin\n");
        if (!c.hide) {
            ASSERT_EQ(RunCli({"unhide", "big.bin", back}, With("pw\n")).status, 0);
        }
        fs::remove(back);
    }
}

// Whatever ends the password prompt, the terminal has its echo back.
TEST_F(CliTerminal, ThePromptGivesTheEchoBackWhateverEndsIt) {
    WriteAll(work / "f", "contents");
    struct Case {
        const char* what;
        std::string keys;   // typed; empty: the signal is sent
        int signal;
        int status;         // -1: the signal ends it
    };
    const Case cases[] = {
        {"Ctrl-C", "\x03", 0, 130},
        {"Ctrl-\\", "\x1c", 0, -1},
        {"SIGTERM", "", SIGTERM, 143},
        {"SIGHUP", "", SIGHUP, 129},
        {"a typed password", "pw\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnTerminal term({"hide", "--no-wipe", work / "f"}, home / "xdg");
        ASSERT_TRUE(term.Started());
        ASSERT_TRUE(term.WaitFor("Password: "));
        EXPECT_FALSE(term.Echo());
        if (c.keys.empty()) {
            ::kill(term.Pid(), c.signal);
        } else {
            term.Type(c.keys);
            // Typed ahead, the second line would be thrown away with the
            // echo turned off again: it is typed when asked for.
            if (c.keys == "pw\n") {
                ASSERT_TRUE(term.WaitFor("Repeat password: "));
                term.Type(c.keys);
            }
        }
        const Outcome r = term.Wait();
        EXPECT_TRUE(term.Echo());
        if (c.status < 0) {
            EXPECT_EQ(r.signal, SIGQUIT) << r.out;
        } else {
            EXPECT_EQ(r.status, c.status) << r.out;
        }
        EXPECT_EQ(ReadAll(work / "f"), "contents");
    }
    EXPECT_EQ(RunCli({"list"}, With()).out, "f\n");
}

// Names that could act on a terminal are escaped there, as ls escapes
// them; a pipe gets them raw, and list -0 ends each with a NUL.
TEST_F(CliTerminal, NamesAreEscapedOnATerminalAndRawInAPipe) {
    const std::string evil = "evil\x1b]0;pwned\x07\x1b[31mred.txt";
    const std::string twoLines = "two\nlines";
    const std::string odd = "back\\slash \xc2\x9b" "c1 \xff";
    for (const auto& name : {evil, twoLines, odd}) WriteAll(work / name, "x");
    ASSERT_EQ(RunCli({"hide", "--no-lock", "--no-wipe", work / evil, work / twoLines, work / odd}, With()).status, 0);

    EXPECT_EQ(RunCli({"list"}, With()).out, odd + "\n" + evil + "\n" + twoLines + "\n");
    EXPECT_EQ(RunCli({"list", "-0"}, With()).out, odd + '\0' + evil + '\0' + twoLines + '\0');
    EXPECT_EQ(RunCli({"list", "--null"}, With()).out, odd + '\0' + evil + '\0' + twoLines + '\0');

    OnTerminal list({"list"}, home / "xdg");
    ASSERT_TRUE(list.Started());
    const Outcome shown = list.Wait();
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "back\\\\slash \\302\\233c1 \\377\nevil\\e]0;pwned\\a\\e[31mred.txt\ntwo\\nlines\n");

    // A message names the file the same way.
    OnTerminal gone({"hide", "--no-lock", work / ("gone" + evil)}, home / "xdg");
    ASSERT_TRUE(gone.Started());
    const Outcome said = gone.Wait();
    EXPECT_EQ(said.status, 1);
    EXPECT_NE(said.out.find("goneevil\\e]0;pwned\\a\\e[31mred.txt could not be hidden"), std::string::npos)
        << said.out;
    EXPECT_EQ(said.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace cloakbox
