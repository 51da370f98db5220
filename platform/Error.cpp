// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Error.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <locale.h>
#include <new>

namespace cloakbox::platform {

std::string ErrnoText(int code) {
    // The "C" locale is made once, on the first call, and kept for the process's life; should
    // newlocale fail, strerror's words in the current locale are used instead.
    static const locale_t english = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (english == static_cast<locale_t>(nullptr)) return std::strerror(code);
    return ::strerror_l(code, english);
}

Error::Error(ErrorKind kind, const std::string& message, int code)
    : std::runtime_error(message), kind_(kind), code_(code) {}

// For example, Error("open", "/a/b", ENOENT) reads "open /a/b: No such file or directory" and has
// kind NotFound.
Error::Error(const std::string& operation, const std::string& path, int code)
    : std::runtime_error(operation + " " + path + ": " + ErrnoText(code)),
      kind_(KindOf(code)),
      code_(code),
      path_(path) {}

ErrorKind Error::KindOf(int code) noexcept {
    switch (code) {
        case ENOENT:
        case ENOTDIR: return ErrorKind::NotFound;
        // EWOULDBLOCK is what a non-blocking flock gives when another holder has the lock.
        case EWOULDBLOCK:
        case EBUSY:
        case ETXTBSY: return ErrorKind::InUse;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ErrorKind::NoSpace;
        case ECANCELED: return ErrorKind::Stopped;
        default: return ErrorKind::Other;
    }
}

std::string Error::Reason(int code) {
    // Only the lock errno gets its own words; every other code gets the system text.
    if (code == EWOULDBLOCK) return "it is in use by another program";
    return ErrnoText(code);
}

Error Error::Current() {
    try {
        // Rethrows the exception being handled so the catches below can sort it; outside any catch
        // this throw calls std::terminate.
        throw;
    } catch (const Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::Other, "out of memory", ENOMEM);
    } catch (const std::exception& e) {
        // The message is what() of the exception, and the code stays 0.
        return Error(ErrorKind::Other, e.what());
    } catch (...) {
        return Error(ErrorKind::Other, "unexpected failure");
    }
}

}  // namespace cloakbox::platform
