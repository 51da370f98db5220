// Overwrites a file in place with pseudo-random bytes (1..240) in whole
// 32768-byte blocks, 11 - Multiplier passes, each flushed to the disk.
#pragma once

#include "platform/Prompt.hpp"

#include <cstdint>
#include <string>

namespace cloakbox {

class Twipe {
public:
    std::string FileName;
    std::int32_t Multiplier = 0;
    bool ShowBusy = false;
    // Where "Cannot access ..." goes when ShowBusy is on; none: silent.
    platform::Prompt* prompt = nullptr;

    // Raises platform::IoError on a failure after the access probe.
    void Execute();

    // Passes of the last Execute that reached the disk whole. Zero when the
    // file could not be accessed or no pass could open it for writing:
    // callers can tell a wipe that did not happen.
    std::int64_t PassesDone() const noexcept { return passesDone_; }

    // The fixed leftover file that every run removes first.
    static std::string LeftoverPath();

private:
    std::int64_t passesDone_ = 0;
};

}  // namespace cloakbox
