// SPDX-License-Identifier: GPL-3.0-or-later
// Running test code as an ordinary user. File permissions do not stop
// root, so a test about a read-only file or folder that runs as root does
// its work in a forked child that has dropped to an unprivileged user.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cloakbox::testing {

struct Identity {
    uid_t uid;
    gid_t gid;
};

// "nobody" / "nogroup".
inline constexpr Identity kNobody{65534, 65534};

bool RunningAsRoot();

// Drops this process to `who`, supplementary groups included, for good.
// False when it may not (no CAP_SETUID or CAP_SETGID).
bool DropTo(Identity who);

// Gives `path` and everything under it to `who`. False when it may not.
bool HandOver(const std::string& path, Identity who = kNobody);

// Why `who` cannot be used here, or empty: a forked child tries to drop
// to it and then to search or execute each of `reach` (the folders that
// hold the test's trees, a program to run).
std::string WhyNotUnprivileged(const std::vector<std::string>& reach, Identity who = kNobody);

// Runs `body` where file permissions bind. Not root: right here. Root: in
// a forked child that hands `tree` and the data folder (XDG_DATA_HOME) to
// kNobody and drops to it; the child prints its own test failures and
// fails the test here through its exit status. Returns why it could not
// run the body (to skip with), or empty.
std::string AsUnprivilegedUser(const std::string& tree, const std::function<void()>& body);

}  // namespace cloakbox::testing
