// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded with LD_PRELOAD into cloakbox-cli, this makes every open of an
// unnamed file (O_TMPFILE) fail with EOPNOTSUPP, as on a file system that
// cannot make them, so that the sweep also covers the named temporary
// files that the program falls back to. Every other open goes to the
// kernel unchanged, as one system call, so strace counts it as before.
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool Unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int OpenAt(int folder, const char* path, int flags, mode_t mode) {
    if (Unnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

}  // namespace

#define CLOAKBOX_MODE_ARGUMENT(flags, mode)            \
    mode_t mode = 0;                                   \
    if (((flags) & O_CREAT) != 0 || Unnamed(flags)) {  \
        va_list args;                                  \
        va_start(args, flags);                         \
        mode = static_cast<mode_t>(va_arg(args, int)); \
        va_end(args);                                  \
    }

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    CLOAKBOX_MODE_ARGUMENT(flags, mode)
    return OpenAt(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    CLOAKBOX_MODE_ARGUMENT(flags, mode)
    return OpenAt(folder, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    CLOAKBOX_MODE_ARGUMENT(flags, mode)
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    CLOAKBOX_MODE_ARGUMENT(flags, mode)
    return OpenAt(AT_FDCWD, path, flags, mode);
}

}  // extern "C"
