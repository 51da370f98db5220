// SPDX-License-Identifier: GPL-3.0-or-later
// Steps that the hide and restore of files and of folders share: the
// running checksum and the progress meter.
#pragma once

#include "platform/Error.hpp"
#include "store/Store.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cloakbox::store {

// Progress is reported at most once per this many bytes.
inline constexpr std::int64_t kProgressStep = 1 << 20;

// The running crc32 of every plain byte handed to it.
struct Checksum {
    uLong value = crc32_z(0L, Z_NULL, 0);
    void Add(const std::uint8_t* data, std::size_t n) { value = crc32_z(value, data, n); }
    std::uint32_t Get() const { return static_cast<std::uint32_t>(value); }
};

// "crc32:" and eight hex digits.
std::string ChecksumText(std::uint32_t crc);
// The checksum attribute of the file open as fd, when it has one that parses.
std::optional<std::uint32_t> ReadChecksumOf(int fd);

// Counts bytes for the observer's progress, a step at a time, and asks it
// whether to go on.
class Meter {
public:
    Meter(Observer& observer, Phase phase, std::int64_t total) : observer_(observer), phase_(phase), total_(total) {
        observer_.Progress(phase_, 0, total_);
    }
    // Counts n more bytes; true once the observer has asked to stop.
    bool Step(std::size_t n) {
        done_ += static_cast<std::int64_t>(n);
        if (!stopped_ && (done_ - reported_ >= kProgressStep || done_ >= total_)) {
            reported_ = done_;
            observer_.Progress(phase_, done_, std::max(total_, done_));
            stopped_ = observer_.Cancelled();
        }
        return stopped_;
    }
    // The same, but stops the work under way at once.
    void Add(std::size_t n) {
        if (Step(n)) throw platform::Error(platform::ErrorKind::Stopped, "stopped");
    }
    bool StoppedByUser() const { return stopped_; }

private:
    Observer& observer_;
    Phase phase_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t reported_ = 0;
    bool stopped_ = false;
};

// How one wipe of an original ended.
struct WipeRun {
    std::int64_t passes = 0;        // passes that reached the disk
    std::string failure;            // why a pass failed; empty when none did
    bool changedByOther = false;    // someone else wrote to the file meanwhile
    bool lastVerified = false;      // the last pass read back as written
};

}  // namespace cloakbox::store
