// SPDX-License-Identifier: GPL-3.0-or-later
// How an engine operation writes its destination. The defaults replace a
// file at the destination; the store asks for never replacing, a temporary
// folder of its own and a look at every plain byte (for its checksum).
#pragma once

#include "platform/Files.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cloakbox {

struct WriteOptions {
    platform::Replace replace = platform::Replace::Yes;
    // Where the temporary file goes; empty means the destination's folder.
    std::string tempFolder;
    // Sees every plain byte, in file order: the source's bytes when
    // locking or copying, the restored bytes when unlocking.
    std::function<void(const std::uint8_t*, std::size_t)> onPlain;
    // Runs after the last byte was written and flushed, before the file is
    // renamed into place. Returning false abandons the write (the operation
    // then fails and leaves nothing behind); it may also set extended
    // attributes on the temporary file.
    std::function<bool(platform::AtomicFile&)> beforeCommit;
};

}  // namespace cloakbox
