// SPDX-License-Identifier: GPL-3.0-or-later
// The cipher's step rule written the slow, obvious way: one register step
// per keystream bit. The tests hold the fast byte table against it.
#pragma once

#include <cstdint>
#include <string>

namespace cloakbox::testing {

inline int ReferenceStep(std::uint32_t& r) {
    if (r & 1) {
        r = (r ^ 0x40000031u) | 0x80000000u;
        return 1;
    }
    r >>= 1;
    return 0;
}

inline std::uint8_t ReferenceKeyByte(std::uint32_t& r) {
    std::uint8_t k = 0;
    for (int i = 0; i < 8; ++i) k = static_cast<std::uint8_t>((k << 1) | ReferenceStep(r));
    return k;
}

inline std::string ReferenceCrypt(std::string data, std::uint32_t r) {
    for (auto& c : data) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ ReferenceKeyByte(r));
    return data;
}

// The register that a key of four bytes or more loads (no repetition, no zero rule).
inline std::uint32_t RegisterOf(const std::string& four) {
    return std::uint32_t{static_cast<std::uint8_t>(four[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(four[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(four[2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(four[3])};
}

}  // namespace cloakbox::testing
