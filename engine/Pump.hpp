// SPDX-License-Identifier: GPL-3.0-or-later
// What the stored forms share on the way from one file to another: the
// stream pump (read ahead, transform on the block worker where the file is
// large, write, with a look at each side for progress, checksums and
// Cancel), opening the source, checking and making the destination,
// reading, writing and committing, each failure thrown as one
// platform::Error worded for the user ("cannot open SRC: ...", "cannot read
// SRC: ...", "cannot write DST: ..."), and the one place where a bool entry
// point turns that error into its result.
#pragma once

#include "engine/WriteOptions.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace cloakbox::pump {

using Bytes = std::function<void(const std::uint8_t*, std::size_t)>;

// How a stored form turns one stream into another.
struct Transform {
    // Bytes read at a time: one block.
    std::size_t blockSize = 0;
    // Room for a block's output; 0: each block is transformed in place.
    std::size_t outputRoom = 0;
    // A block is transformed only once it is known whether it is the last
    // one; an empty source then makes one empty block.
    bool marksLast = false;
    // A source of at least this many bytes is transformed on a second
    // thread while this one reads and writes (by default none is).
    std::int64_t threadFrom = std::numeric_limits<std::int64_t>::max();
    // Transforms the n bytes at `in` (the same as `out` in place) into
    // `out`; returns the bytes made. Runs on the block worker. None: the
    // bytes go through as they are, without a worker.
    std::function<std::size_t(const std::uint8_t* in, std::size_t n, bool last, std::uint8_t* out)> block = nullptr;
};

// The ends of a stream: where it comes from, where it goes and who looks.
// A look may throw (a platform::Error of kind Stopped, when the user
// cancels): the pump stops at once.
struct Ends {
    // Reads up to n bytes into the buffer; fewer only at the end.
    std::function<std::size_t(std::uint8_t*, std::size_t)> read;
    // Takes each transformed block in turn; none: the bytes are only seen.
    Bytes write;
    // Sees each block as it was read, before it is transformed.
    Bytes onRead;
    // Sees each transformed block just before it is written.
    Bytes onWritten;
};

// Pushes every byte that `ends.read` gives through `transform` into
// `ends.write`. `source` is the file read, whose size picks the way
// through. The blocks are wiped when the pump ends.
void Run(platform::File& source, const Transform& transform, const Ends& ends);

// The ends of a lock or an unlock: reads `source` (a failure worded
// "cannot read SRC"), writes `out` when there is one ("cannot write DST").
Ends FileEnds(platform::File& source, const std::string& src, platform::AtomicFile* out, const std::string& dst,
              Bytes onRead, Bytes onWritten);

// The steps of an operation from one path to another, each optional.
struct FileSteps {
    // What must come first (a magic, a header), read before the
    // destination is looked at.
    std::function<void(platform::File& source)> readHead = nullptr;
    // What must be ready before the destination is made (a key).
    std::function<void()> prepare = nullptr;
    // Writes the destination's temporary file.
    std::function<void(platform::File& source, platform::AtomicFile& out)> body = nullptr;
};

// src to dst through a temporary file: opens src (OpenSource), reads its
// head, checks dst (CheckDestination), prepares, makes the temporary file,
// writes it and commits it (Commit).
void FileToFile(const std::string& src, const std::string& dst, const WriteOptions& options, const FileSteps& steps);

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
