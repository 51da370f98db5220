// SPDX-License-Identifier: GPL-3.0-or-later
// Runs cloakbox-cli in a child process: its own XDG_DATA_HOME, standard
// input from a string, optionally a file-size limit and another user;
// standard output and standard error captured.
#pragma once

#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cloakbox::cli_test {

struct RunOptions {
    std::string dataHome;                       // XDG_DATA_HOME of the child; empty: inherited
    std::string input;                          // standard input
    std::optional<rlim_t> fileSizeLimit;        // RLIMIT_FSIZE of the child
    std::optional<testing::Identity> runAs;     // user and group of the child (from root)
};

struct Outcome {
    int status = -1;        // exit status, -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};

class Child {
public:
    Child(const std::vector<std::string>& args, const RunOptions& options) {
        testing::WriteAll(io_ / "in", options.input);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!options.dataHome.empty()) ::setenv("XDG_DATA_HOME", options.dataHome.c_str(), 1);
            if (options.fileSizeLimit) {
                const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
            }
            const int in = ::open((io_ / "in").c_str(), O_RDONLY);
            const int out = ::open((io_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((io_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (options.runAs && !testing::DropTo(*options.runAs)) ::_exit(126);
            std::vector<char*> argv;
            std::string program = CLOAKBOX_CLI;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    // Whether the child has ended, without waiting.
    bool Ended() {
        if (waited_) return true;
        if (::waitpid(pid_, &rawStatus_, WNOHANG) == pid_) waited_ = true;
        return waited_;
    }
    Outcome Wait() {
        if (!waited_) {
            ::waitpid(pid_, &rawStatus_, 0);
            waited_ = true;
        }
        Outcome r;
        if (WIFEXITED(rawStatus_)) r.status = WEXITSTATUS(rawStatus_);
        if (WIFSIGNALED(rawStatus_)) r.signal = WTERMSIG(rawStatus_);
        r.out = testing::ReadAll(io_ / "out");
        r.err = testing::ReadAll(io_ / "err");
        return r;
    }

private:
    testing::TempDir io_;
    pid_t pid_ = -1;
    int rawStatus_ = 0;
    bool waited_ = false;
};

// Whether the process has a file open that it is writing without a name
// in `folder` (Linux shows such a file as "FOLDER/#INODE (deleted)").
inline bool WritesUnnamedFileIn(pid_t pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(folder + "/#", 0) == 0) return true;
    }
    return false;
}

inline Outcome RunCli(const std::vector<std::string>& args, const RunOptions& options = {}) {
    Child child(args, options);
    return child.Wait();
}

}  // namespace cloakbox::cli_test
