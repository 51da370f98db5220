// SPDX-License-Identifier: GPL-3.0-or-later
// The forms a hidden file is kept in, one row each: how a store file of
// the form begins, how it is written and read, and whether it proves its
// own bytes. Adding a form is adding a row to the table (StoredForms.cpp).
#pragma once

#include "engine/WriteOptions.hpp"
#include "platform/Files.hpp"
#include "platform/Secret.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace cloakbox::store {

enum class StoredForm {
    Plain,         // the bytes as they are
    Locked,        // the classic lock
    StrongLocked,  // the strong lock
};

using PlainBytes = std::function<void(const std::uint8_t*, std::size_t)>;
// Reads a store file that was just written back from its start, handing
// on its plain bytes; throws platform::Error when it cannot.
using ReadBack = std::function<void(platform::File& written, const PlainBytes& onPlain)>;

struct FormRow {
    StoredForm form;
    // How a store file of the form begins (either magic); none: the form of
    // a file that begins like no other.
    std::array<std::string_view, 2> magics;
    // Whether the form takes a password.
    bool locks;
    // Whether its bytes prove themselves when they are read (every chunk
    // is authenticated): no checksum of its plain bytes is kept beside it.
    bool provesItself;
    // Writes the bytes of `source`, from where it stands (`size` of them),
    // in the form into `out`, which the caller commits; gives back how to
    // read `out` back. onPlain in `options` sees every plain byte.
    ReadBack (*write)(const platform::Secret& password, platform::File& source, platform::AtomicFile& out,
                      const WriteOptions& options, std::int64_t size);
    // Writes the plain bytes of the store file `stored` (from its start,
    // `size` bytes) into `out`, which the caller commits.
    void (*read)(const platform::Secret& password, platform::File& stored, platform::AtomicFile& out,
                 const WriteOptions& options, std::int64_t size);
    // Reads the store file `stored` from its start, handing its plain
    // bytes to onPlain (nothing is written).
    void (*readTo)(const platform::Secret& password, platform::File& stored, const PlainBytes& onPlain);
    // How to read back a store file of the form while it is still being
    // written, known before the write; none for a form whose read-back
    // needs what its write derives (the strong lock's keys).
    ReadBack (*readBefore)(const platform::Secret& password);
};

const FormRow& RowOf(StoredForm form);

// The bytes FormOfHead needs: the longest magic.
inline constexpr std::size_t kFormHeadSize = 12;
// The form of a store file whose first bytes are the n at `head` (the
// whole file when it is shorter than kFormHeadSize).
StoredForm FormOfHead(const void* head, std::size_t n);

}  // namespace cloakbox::store
