// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Pump.hpp"

#include <cerrno>
#include <cstring>

namespace cloakbox::pump {

using platform::Error;

void Fail(const char* verb, const std::string& file, int code) {
    throw Error(Error::KindOf(code), std::string("cannot ") + verb + " " + file + ": " + Error::Reason(code), code);
}

platform::File OpenSource(const std::string& src) {
    if (platform::DirectoryExists(src)) Fail("open", src, EISDIR);
    if (!platform::FileExists(src)) Fail("open", src, ENOENT);
    try {
        platform::OpenOptions options;
        options.lock = platform::Lock::Exclusive;
        options.regularOnly = true;
        return platform::File::OpenRead(src, options);
    } catch (const Error& e) {
        if (e.Code() == EINVAL) throw Error(platform::ErrorKind::Other, "cannot open " + src + ": not a regular file", EINVAL);
        Fail("open", src, e.Code());
    }
}

void CheckDestination(const platform::File& source, const std::string& src, const std::string& dst) {
    if (platform::DirectoryExists(dst)) Fail("write", dst, EISDIR);
    const auto dstId = platform::IdOf(dst);
    platform::FileId srcId;
    try {
        srcId = source.Id();
    } catch (const Error& e) {
        Fail("read", src, e.Code());
    }
    if (dstId && *dstId == srcId) throw Error(platform::ErrorKind::Other, "cannot write " + dst + ": it is the same file as " + src);
}

platform::AtomicFile& MakeOutput(std::optional<platform::AtomicFile>& out, const std::string& dst,
                                 const WriteOptions& options) {
    try {
        return out.emplace(dst, options.replace, options.tempFolder);
    } catch (const Error& e) {
        Fail("write", dst, e.Code());
    }
}

std::size_t ReadSome(platform::File& file, void* buffer, std::size_t n, const std::string& name) {
    try {
        return file.Read(buffer, n);
    } catch (const Error& e) {
        Fail("read", name, e.Code());
    }
}

void Write(platform::AtomicFile& out, const void* data, std::size_t n, const std::string& dst) {
    try {
        out.Write(data, n);
    } catch (const Error& e) {
        Fail("write", dst, e.Code());
    }
}

void Commit(platform::AtomicFile& out, const std::string& dst, const WriteOptions& options) {
    if (options.beforeCommit && !options.beforeCommit(out)) {
        out.Abandon();
        throw Error(platform::ErrorKind::Other, "cannot write " + dst + ": the write was called off");
    }
    try {
        out.Commit();
    } catch (const Error& e) {
        Fail("write", dst, e.Code());
    }
}

std::optional<platform::Error> Attempt(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        return Error::Current();
    }
}

}  // namespace cloakbox::pump
