// SPDX-License-Identifier: GPL-3.0-or-later
// Copies one file to a full destination path in 8192-byte chunks, through
// a temporary file renamed into place.
#pragma once

#include "engine/WriteOptions.hpp"
#include "platform/Prompt.hpp"

#include <cstdint>
#include <string>

namespace cloakbox {

class TCopyFile {
public:
    std::string CopyFrom;
    std::string CopyTo;
    bool Progress = true;
    std::string OnNotExists;
    bool ShowFileNames = false;
    std::string Caption;
    bool Movefile = false;
    bool TransferTimeDate = true;
    // Asks "Destination Directory ..." and shows "Process Aborted"; none:
    // the answer is No.
    platform::Prompt* prompt = nullptr;
    // How the destination is written (the store asks never to replace).
    WriteOptions writeOptions;

    // Raises platform::Error on some failures, as a copy can: every I/O
    // failure (opening the source, creating or writing the destination,
    // the flush and rename) raises; a missing source, an empty CopyTo,
    // "Process Aborted", a copy onto itself and a refusal by beforeCommit
    // return quietly with Finished() false and LastError() set. Nothing is
    // left at CopyTo unless the copy finished.
    void Execute();

    // The copy itself, on files the caller opened: reads `source` from
    // where it stands to its end into `destination` (in 8192-byte chunks,
    // writeOptions.onPlain seeing each, Processed() counting against
    // `size`), and with TransferTimeDate gives it the source's time. The
    // caller commits or abandons `destination`. Raises platform::Error.
    void CopyOpen(platform::File& source, platform::AtomicFile& destination, std::int64_t size);

    std::int32_t Processed() const noexcept { return processed_; }
    // True only when the source was read whole and every byte is in place.
    bool Finished() const noexcept { return finished_; }
    // Why the last Execute did not finish (empty when it did).
    const std::string& LastError() const noexcept { return lastError_; }

private:
    // Execute's work: every way it ends short of a finished copy throws a
    // platform::Error, a refusal one without an errno.
    void Copy();

    std::int32_t processed_ = 0;
    bool finished_ = false;
    std::string lastError_;
};

}  // namespace cloakbox
