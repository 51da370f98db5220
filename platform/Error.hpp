// SPDX-License-Identifier: GPL-3.0-or-later
// The one failure that the platform and the engine throw: what kind of
// failure it is, the errno behind it (0 when none) and a message worded
// for the user, which what() gives.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cloakbox::platform {

// The system's words for an errno, in English whatever the locale: the
// program's own sentences around it are English too.
std::string ErrnoText(int code);

enum class ErrorKind : std::uint8_t {
    NotFound,          // no such file or folder
    InUse,             // another program holds it (or changed it meanwhile)
    NoSpace,           // the disk or the quota is full
    Damaged,           // a locked file was changed, cut short or extended
    WrongPassword,     // an intact locked file was locked under another password
    UnusablePassword,  // the password is empty or not UTF-8; nothing was read
    Unsupported,       // a newer format, or a cost beyond the limits
    Stopped,           // the user stopped the work: nothing swallows it
    Other,
};

class Error : public std::runtime_error {
public:
    // A failure worded by the caller.
    Error(ErrorKind kind, const std::string& message, int code = 0);
    // A failed system call: "<operation> <path>: <system message>", its
    // kind found from the errno.
    Error(const std::string& operation, const std::string& path, int code);

    ErrorKind Kind() const noexcept { return kind_; }
    int Code() const noexcept { return code_; }
    const std::string& Path() const noexcept { return path_; }

    // The kind of failure an errno stands for.
    static ErrorKind KindOf(int code) noexcept;
    // The errno in words; a held lock reads "it is in use by another program".
    static std::string Reason(int code);
    // The exception being handled, as an Error (call only inside a catch):
    // an Error as it is, anything else of kind Other ("out of memory" for
    // a failed allocation).
    static Error Current();

private:
    ErrorKind kind_;
    int code_;
    std::string path_;
};

}  // namespace cloakbox::platform
