// SPDX-License-Identifier: GPL-3.0-or-later
// What the stored forms share on the way from one file to another: opening
// the source, checking and making the destination, reading, writing and
// committing, each failure thrown as one platform::Error worded for the
// user ("cannot open SRC: ...", "cannot read SRC: ...", "cannot write
// DST: ..."), and the one place where a bool entry point turns that error
// into its result.
#pragma once

#include "engine/WriteOptions.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace cloakbox::pump {

// "cannot <verb> <file>: <reason>", of the kind of the errno.
[[noreturn]] void Fail(const char* verb, const std::string& file, int code);

// Opens a path-level operation's source: a regular file, held under an
// exclusive lock.
platform::File OpenSource(const std::string& src);
// The destination must not be the source under another name, nor a folder.
void CheckDestination(const platform::File& source, const std::string& src, const std::string& dst);
// The temporary file of dst, made as the options ask.
platform::AtomicFile& MakeOutput(std::optional<platform::AtomicFile>& out, const std::string& dst,
                                 const WriteOptions& options);
// Reads until n bytes are in or the end of the file.
std::size_t ReadSome(platform::File& file, void* buffer, std::size_t n, const std::string& name);
void Write(platform::AtomicFile& out, const void* data, std::size_t n, const std::string& dst);
// The end of a path-level operation: the hook's look, then the name.
void Commit(platform::AtomicFile& out, const std::string& dst, const WriteOptions& options);

// Runs `body`; what it threw, as an Error, or nothing when it returned.
std::optional<platform::Error> Attempt(const std::function<void()>& body);

}  // namespace cloakbox::pump
