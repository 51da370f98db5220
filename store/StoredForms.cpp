// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/StoredForms.hpp"

#include "engine/CopyFile.hpp"
#include "engine/HSCrypt.hpp"
#include "engine/Password.hpp"
#include "engine/Pump.hpp"
#include "engine/StrongLock.hpp"

#include <cstring>
#include <memory>

namespace cloakbox::store {

namespace {

// The head FormOfHead is given must hold the whole strong magic (the longest) and at least the
// classic magic, or a short head could miss a match.
static_assert(kFormHeadSize == kStrongMagicSize && kFormHeadSize >= kMagicSize);

// A plain store file is read back in blocks of this size.
constexpr std::size_t kReadBlock = 1 << 16;

// The classic lock's key bytes for one call, and the register they
// started: they stay no longer than that call, however it ends.
struct ClassicKey {
    // Holds the key bytes set by the constructor; every classic read, write and check goes through
    // this one object.
    THSCrypt cipher;
    // The key is derived from the password on construction, so each temporary ClassicKey derives
    // it afresh.
    explicit ClassicKey(const platform::Secret& password) { cipher.Key = PasswordKeyBytes(password.View()); }
    // Copying is refused so the key bytes live in exactly one object and are burned exactly once.
    ClassicKey(const ClassicKey&) = delete;
    ClassicKey& operator=(const ClassicKey&) = delete;
    // Runs when a call returns or throws, so the key and the register never outlive the call that
    // used them.
    ~ClassicKey() {
        platform::Burn(cipher.Key);
        cipher.SetRegister(0);
    }
};

// A straight copy of `size` bytes that also carries over the file's time and date; both plain
// writing and plain reading use it.
void Copy(platform::File& source, platform::AtomicFile& out, const WriteOptions& options, std::int64_t size) {
    TCopyFile copier;
    copier.TransferTimeDate = true;
    copier.writeOptions = options;
    copier.CopyOpen(source, out, size);
}

// The password is ignored. The returned reader pumps the written file in 64 KiB blocks, handing
// each block to onPlain.
ReadBack ReadBackPlain(const platform::Secret&) {
    return [](platform::File& written, const PlainBytes& onPlain) {
        pump::Ends ends;
        ends.read = [&written](std::uint8_t* data, std::size_t n) { return written.Read(data, n); };
        ends.onWritten = onPlain;
        pump::Run(written, {.blockSize = kReadBlock}, ends);
    };
}

// A plain store file is its source's bytes, so reading it back is the plain read-back.
ReadBack WritePlain(const platform::Secret& password, platform::File& source, platform::AtomicFile& out,
                    const WriteOptions& options, std::int64_t size) {
    Copy(source, out, options, size);
    return ReadBackPlain(password);
}

void ReadPlain(const platform::Secret&, platform::File& stored, platform::AtomicFile& out,
               const WriteOptions& options, std::int64_t size) {
    Copy(stored, out, options, size);
}

// The password is captured by reference, so this ReadBack must not outlive the Secret it was
// given. Each call builds a temporary key that is destroyed once Verify returns.
ReadBack ReadBackClassic(const platform::Secret& password) {
    return [&password](platform::File& written, const PlainBytes& onPlain) {
        ClassicKey(password).cipher.Verify(written, onPlain);
    };
}

// The size is not used: the cipher reads the source itself.
ReadBack WriteClassic(const platform::Secret& password, platform::File& source, platform::AtomicFile& out,
                      const WriteOptions& options, std::int64_t) {
    ClassicKey(password).cipher.Encrypt(source, out, options);
    return ReadBackClassic(password);
}

void ReadClassic(const platform::Secret& password, platform::File& stored, platform::AtomicFile& out,
                 const WriteOptions& options, std::int64_t) {
    ClassicKey(password).cipher.Decrypt(stored, out, options);
}

// Encrypt gives back the keys it derived. They are shared so that every copy of the returned
// std::function verifies with them, and the password is not derived a second time. This is why the
// strong row has no readBefore.
ReadBack WriteStrong(const platform::Secret& password, platform::File& source, platform::AtomicFile& out,
                     const WriteOptions& options, std::int64_t) {
    TStrongLock lock;
    lock.Password = password;
    // The read-back uses the keys of this lock: no second derivation.
    auto key = std::make_shared<TStrongLock::WrittenKey>(lock.Encrypt(source, out, options));
    return [key](platform::File& written, const PlainBytes& onPlain) { TStrongLock::Verify(written, *key, onPlain); };
}

void ReadStrong(const platform::Secret& password, platform::File& stored, platform::AtomicFile& out,
                const WriteOptions& options, std::int64_t) {
    TStrongLock lock;
    lock.Password = password;
    lock.Decrypt(stored, out, options);
}

// readTo reads from the start, so the file is rewound first; the plain reader is then reused as it
// is.
void ReadPlainTo(const platform::Secret& password, platform::File& stored, const PlainBytes& onPlain) {
    stored.Seek(0);
    ReadBackPlain(password)(stored, onPlain);
}

void ReadClassicTo(const platform::Secret& password, platform::File& stored, const PlainBytes& onPlain) {
    stored.Seek(0);
    ClassicKey(password).cipher.Verify(stored, onPlain);
}

void ReadStrongTo(const platform::Secret& password, platform::File& stored, const PlainBytes& onPlain) {
    stored.Seek(0);
    TStrongLock lock;
    lock.Password = password;
    lock.DecryptTo(stored, onPlain);
}

// These views are built with explicit sizes, so a magic is compared over its full length whatever
// bytes it holds.
constexpr std::string_view kStrong{kStrongMagic, kStrongMagicSize};
constexpr std::string_view kClassic{kLockedMagic, kMagicSize};
constexpr std::string_view kClassicOld{kLockedMagicOld, kMagicSize};

// One row per form, in the order of the enumeration.
constexpr FormRow kForms[] = {
    {StoredForm::Plain, {}, false, false, WritePlain, ReadPlain, ReadPlainTo, ReadBackPlain},
    {StoredForm::Locked, {kClassic, kClassicOld}, true, false, WriteClassic, ReadClassic, ReadClassicTo, ReadBackClassic},
    {StoredForm::StrongLocked, {kStrong, {}}, true, true, WriteStrong, ReadStrong, ReadStrongTo, nullptr},
};

// Checks that each row's form equals its index. The static_assert below then stops the build if
// the rows are reordered, which would break RowOf.
constexpr bool InOrder() {
    std::size_t i = 0;
    for (const FormRow& row : kForms)
        if (static_cast<std::size_t>(row.form) != i++) return false;
    return true;
}
static_assert(InOrder());

}  // namespace

// A direct index into the table, valid only because the rows follow the enumeration's order.
const FormRow& RowOf(StoredForm form) { return kForms[static_cast<std::size_t>(form)]; }

// The first row with a non-empty magic that fits within n bytes and matches the head wins. A row
// with no magic (Plain) is kept as the fallback, so a 5-byte file, shorter than every magic, comes
// out Plain.
StoredForm FormOfHead(const void* head, std::size_t n) {
    const FormRow* none = nullptr;
    for (const FormRow& row : kForms) {
        if (row.magics[0].empty()) none = &row;
        for (const std::string_view magic : row.magics)
            if (!magic.empty() && n >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0)
                return row.form;
    }
    // The table has a row with no magic, so `none` is set by the time the loop ends.
    return none->form;
}

}  // namespace cloakbox::store
