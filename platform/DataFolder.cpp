// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DataFolder.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace cloakbox::platform {

namespace {

// Drops trailing slashes but keeps a lone "/": "/home/u//" becomes "/home/u", while "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return WithoutTrailingSlashes(home);
    // sysconf gives -1 when the system sets no bound for the entry buffer; 16384 bytes are used
    // then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 yet leave found null when the uid has no entry; that case and an
    // empty pw_dir both give an empty home.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return WithoutTrailingSlashes(found->pw_dir);
    return {};
}

std::string DataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    // Only an absolute XDG_DATA_HOME is used; an empty or relative one falls back to the home
    // folder.
    if (xdg && xdg[0] == '/') {
        base = WithoutTrailingSlashes(xdg);
    } else {
        const std::string home = HomeFolder();
        // A home of "/" is dropped so the path reads "/.local/share" and not "//.local/share".
        base = (home == "/" ? std::string() : home) + "/.local/share";
    }
    // An XDG_DATA_HOME of "/" yields "/cloakbox" rather than "//cloakbox".
    if (base == "/") base.clear();
    return base + "/cloakbox";
}

}  // namespace cloakbox::platform
