// SPDX-License-Identifier: GPL-3.0-or-later
// Overwrites a file in place with pseudo-random bytes (1..240) in whole
// 32768-byte blocks, 11 - Multiplier passes, each flushed to the disk.
#pragma once

#include "platform/Prompt.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <ctime>

namespace cloakbox {

namespace platform {
class File;
}
class Xoshiro256;

class Twipe {
public:
    // Every pass writes whole blocks of this size.
    static constexpr std::size_t kBlockSize = 32768;
    // The passes a Multiplier asks for: the larger, the fewer.
    static constexpr std::int64_t PassesFor(std::int32_t multiplier) noexcept {
        return multiplier <= 10 ? 11 - static_cast<std::int64_t>(multiplier) : 0;
    }
    // The bytes one pass writes over a file of `size` bytes: at least one
    // whole block.
    static constexpr std::int64_t BytesPerPass(std::int64_t size) noexcept {
        constexpr auto block = static_cast<std::int64_t>(kBlockSize);
        return size <= block ? block : (size + block - 1) / block * block;
    }

    std::string FileName;
    std::int32_t Multiplier = 0;
    bool ShowBusy = false;
    // Where "Cannot access ..." goes when ShowBusy is on; none: silent.
    platform::Prompt* prompt = nullptr;

    // After every block written: the pass (from 0), the number of passes,
    // the bytes of this pass done and the file's size.
    std::function<void(std::int64_t pass, std::int64_t passes, std::int64_t done, std::int64_t size)> OnProgress;
    // Asked after every pass that reached the disk; true ends the wipe there.
    std::function<bool()> ShouldStop;
    // The last pass is read back and compared with what was written.
    bool VerifyLastPass = true;

    // Raises platform::Error on a failure after the access probe; the
    // counters below tell how far it got.
    void Execute();
    // Overwrites the file that `file` is open on (for reading and writing),
    // through that descriptor alone: FileName plays no part.
    void Execute(platform::File& file);

    // Passes of the last Execute that reached the disk whole. Zero when the
    // file could not be accessed or no pass could open it for writing:
    // callers can tell a wipe that did not happen.
    std::int64_t PassesDone() const noexcept { return passesDone_; }
    // Whether the last of all passes was read back as it was written (false
    // also when the wipe stopped before it, or VerifyLastPass is off).
    bool LastPassVerified() const noexcept { return lastPassVerified_; }
    // Whether the last Execute stopped because someone else changed the
    // file while it was being overwritten: before every block it writes,
    // the wiper checks that the file's size and change time (and, between
    // passes, the file itself) are as its own last write left them, and
    // stops at once, leaving the file as it is, when they are not.
    bool ChangedByOther() const noexcept { return changedByOther_; }

    // The fixed leftover file that every run removes first.
    static std::string LeftoverPath();

private:
    // One pass; false (with ChangedByOther) when someone else wrote to the
    // file since the wiper's own last write: the wipe stops there.
    bool Pass(platform::File& out, Xoshiro256& rng, std::int64_t size, std::int64_t pass, std::int64_t passes);
    static bool ReadBack(platform::File& file, Xoshiro256 rng, std::int64_t length);

    // What the file looked like after the wiper's own last write.
    struct Seen {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec changed{};
    };
    // Notes the state of the file open as fd; false when it cannot be read.
    bool Note(int fd);
    // Whether the file open as fd is as Note left it.
    bool AsNoted(int fd) const;

    std::int64_t passesDone_ = 0;
    bool lastPassVerified_ = false;
    bool changedByOther_ = false;
    Seen seen_;
};

}  // namespace cloakbox
