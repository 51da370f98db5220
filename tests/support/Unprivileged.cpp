// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cloakbox::testing {
namespace {

namespace fs = std::filesystem;

// Exit statuses of the child of AsUnprivilegedUser besides 0 (passed).
constexpr int kFailed = 1;
// Kept apart from 0 and kFailed, so the parent can tell a child that never reached the body from
// one whose body failed.
constexpr int kCannotHandOver = 90;
constexpr int kCannotDrop = 91;

// The child's exit status, or -1 when it did not exit.
int WaitFor(pid_t child) {
    // Retries waitpid when a signal interrupts it. Any other error, or a child ended by a signal
    // rather than an exit, gives -1.
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Parent(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

// setgroups and setgid need the privilege that setuid gives up, so they come first. The closing
// geteuid and getegid checks confirm that the change took hold, and && stops at the first step
// that fails.
bool DropTo(Identity who) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(who.gid) == 0 && ::setuid(who.uid) == 0 &&
           ::geteuid() == who.uid && ::getegid() == who.gid;
}

// lchown changes a symbolic link itself, not its target. A path that is not a real folder stops
// after this first change, and the walk below returns false on the first error.
bool HandOver(const std::string& path, Identity who) {
    if (::lchown(path.c_str(), who.uid, who.gid) != 0) return false;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return true;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (::lchown(it->path().c_str(), who.uid, who.gid) != 0) return false;
    return !ec;
}

// The child reports through its exit status: 254 when every entry is reachable, 255 when it cannot
// drop, and otherwise the index of the first entry it cannot search. Only the first 200 are tried,
// so an index stays below 254. Example: with reach {"/tmp/a", "/srv/d"} and /srv/d closed to who,
// the child exits 1 and the message names /srv/d.
std::string WhyNotUnprivileged(const std::vector<std::string>& reach, Identity who) {
    const pid_t child = ::fork();
    if (child < 0) return "cannot fork";
    if (child == 0) {
        if (!DropTo(who)) ::_exit(255);
        for (std::size_t i = 0; i < reach.size() && i < 200; ++i)
            if (::access(reach[i].c_str(), X_OK) != 0) ::_exit(static_cast<int>(i));
        ::_exit(254);
    }
    const int status = WaitFor(child);
    const std::string user = "uid " + std::to_string(who.uid) + " gid " + std::to_string(who.gid);
    if (status == 254) return "";
    if (status == 255) return "running as root without the right to drop to " + user + " (no CAP_SETUID)";
    if (status >= 0 && static_cast<std::size_t>(status) < reach.size())
        return user + " cannot get through " + reach[static_cast<std::size_t>(status)];
    return "the child that tries " + user + " did not finish";
}

std::string AsUnprivilegedUser(const std::string& tree, const std::function<void()>& body) {
    if (!RunningAsRoot()) {
        body();
        return "";
    }
    // nobody must be able to search the folder that holds the tree, or it cannot reach the tree at
    // all.
    std::vector<std::string> reach{Parent(tree)};
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && !fs::exists(dataHome)) dataHome = nullptr;
    // A data folder inside the tree is handed over with it.
    if (dataHome && std::string(dataHome).rfind(tree + "/", 0) == 0) dataHome = nullptr;
    if (dataHome) reach.push_back(Parent(dataHome));
    if (std::string why = WhyNotUnprivileged(reach); !why.empty()) return why;

    std::fflush(nullptr);   // nothing buffered gets printed twice
    const pid_t child = ::fork();
    if (child < 0) return "cannot fork";
    if (child == 0) {
        if (!HandOver(tree) || (dataHome && !HandOver(dataHome))) ::_exit(kCannotHandOver);
        if (!DropTo(kNobody)) ::_exit(kCannotDrop);
        // Exceptions become test failures here, so the child always ends through _exit with a
        // status instead of unwinding into its copy of the test runner.
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "unexpected exception";
        }
        // _exit skips stdio flushing, so the child's printed failures are pushed out by hand.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? kFailed : 0);
    }
    const int status = WaitFor(child);
    if (status == kCannotDrop) return "running as root without the right to drop to nobody (no CAP_SETUID)";
    if (status == kCannotHandOver)
        ADD_FAILURE() << "cannot give " << tree << " or the data folder to nobody";
    else
        EXPECT_EQ(status, 0) << "the run as nobody failed (its failures are printed above)";
    return "";
}

}  // namespace cloakbox::testing
