// SPDX-License-Identifier: GPL-3.0-or-later
// The keystream: the known vector, the byte table against the bit rule,
// and how a key loads the register.
#include "engine/HSCrypt.hpp"
#include "tests/engine/hscrypt_reference.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cloakbox {
namespace {

using testing::ReferenceKeyByte;
using testing::ReferenceStep;
using testing::RegisterOf;

const std::vector<std::uint8_t> kVector = {0xAA, 0x29, 0x52, 0x42, 0x29, 0x45, 0x4A, 0x28,
                                           0xA4, 0xA8, 0x55, 0x52, 0x0A, 0x55, 0x14, 0xA2};

TEST(HSCryptCipher, KnownVectorFromStartRegister) {
    // The first eight steps, one by one, from the register a new instance holds.
    std::uint32_t r = THSCrypt{}.Register();
    ASSERT_EQ(r, 0x13579BDFu);
    const std::uint32_t after[8] = {0xD3579BEE, 0x69ABCDF7, 0xA9ABCDC6, 0x54D5E6E3,
                                    0x94D5E6D2, 0x4A6AF369, 0x8A6AF358, 0x453579AC};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ReferenceStep(r), i % 2 == 0 ? 1 : 0) << "step " << i + 1;
        EXPECT_EQ(r, after[i]) << "step " << i + 1;
    }

    THSCrypt cipher;
    std::string zeros(16, '\0');
    cipher.CryptString(zeros);
    EXPECT_EQ(std::vector<std::uint8_t>(zeros.begin(), zeros.end()), kVector);
    EXPECT_EQ(cipher.Register(), 0x6B51A398u);

    // The same through CryptByte, one byte at a time.
    cipher.SetRegister(0x13579BDF);
    for (std::uint8_t expected : kVector) {
        std::uint8_t b = 0;
        cipher.CryptByte(b);
        EXPECT_EQ(b, expected);
    }
    EXPECT_EQ(cipher.Register(), 0x6B51A398u);
}

TEST(HSCryptCipher, FastKeystreamMatchesBitRuleOverManyRegisters) {
    // Every low byte under several high parts, then long runs from random
    // registers and from registers loaded by random keys (bytes 0x00 to
    // 0xFF), checking both the output and where the register ends.
    THSCrypt cipher;
    const std::uint32_t highs[] = {0x00000000, 0xFFFFFF00, 0x80000000, 0x7FFFFF00, 0x12345600, 0xA5A5A500};
    for (std::uint32_t high : highs) {
        for (std::uint32_t low = 0; low < 256; ++low) {
            std::uint32_t ref = high | low;
            cipher.SetRegister(high | low);
            std::uint8_t b = 0;
            cipher.CryptByte(b);
            ASSERT_EQ(b, ReferenceKeyByte(ref)) << std::hex << (high | low);
            ASSERT_EQ(cipher.Register(), ref) << std::hex << (high | low);
        }
    }

    std::mt19937 gen(20240611);
    std::size_t bytes = 0;
    for (int run = 0; run < 128; ++run) {
        std::uint32_t start;
        if (run % 2 == 0) {
            start = gen();
            cipher.SetRegister(start);
        } else {
            cipher.Key = std::string{static_cast<char>(gen()), static_cast<char>(gen()), static_cast<char>(gen()),
                                     static_cast<char>(gen() | 0x80)};
            start = RegisterOf(cipher.Key);
            cipher.SetupKey();
            ASSERT_EQ(cipher.Register(), start);
        }
        const std::string data = testing::RandomBytes(32 * 1024 + static_cast<std::size_t>(run), gen());
        std::string fast = data;
        // Uneven pieces: the register carries across calls.
        std::size_t at = 0, piece = 1;
        while (at < fast.size()) {
            const std::size_t n = std::min(piece, fast.size() - at);
            cipher.CryptBuffer(reinterpret_cast<std::uint8_t*>(fast.data() + at), n);
            at += n;
            piece = piece * 3 + 1;
        }
        std::uint32_t ref = start;
        std::string slow = data;
        for (auto& c : slow) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ ReferenceKeyByte(ref));
        ASSERT_EQ(fast, slow) << "run " << run;
        ASSERT_EQ(cipher.Register(), ref) << "run " << run;
        bytes += data.size();
    }
    EXPECT_GT(bytes, 4u * 1024 * 1024);
}

TEST(HSCryptCipher, LongRunsMatchBitRuleAtEveryEnd) {
    // A long buffer goes through a second road (decisions made a word at a
    // time); it must leave the register exactly where the bit rule does,
    // also when the buffer ends between the 1 and the 0 of a register step
    // and when it starts there.
    std::mt19937 gen(77);
    std::vector<std::uint32_t> starts = {0x13579BDF, 0x00000001, 0x00000002, 0x80000000, 0xFFFFFFFF,
                                         0xAAAAAAAA, 0x55555555};
    for (int i = 0; i < 8; ++i) {
        std::uint32_t r = gen() | 1;
        ReferenceStep(r);  // now halfway through a 1, 0 pair
        starts.push_back(r);
    }
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1000; n <= 1100; ++n) sizes.push_back(n);
    for (int i = 0; i < 12; ++i) sizes.push_back(1100 + gen() % 100000);
    THSCrypt cipher;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const std::uint32_t start = starts[k % starts.size()];
        const std::string data = testing::RandomBytes(sizes[k], static_cast<std::uint32_t>(k));
        std::string fast = data;
        cipher.SetRegister(start);
        cipher.CryptString(fast);
        std::uint32_t ref = start;
        std::string slow = data;
        for (auto& c : slow) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ ReferenceKeyByte(ref));
        ASSERT_EQ(fast, slow) << sizes[k] << " bytes from " << std::hex << start;
        ASSERT_EQ(cipher.Register(), ref) << sizes[k] << " bytes from " << std::hex << start;
    }
}

TEST(HSCryptCipher, KeyLoadsRegister) {
    struct Case {
        std::string key;
        std::uint32_t r;
    };
    const Case cases[] = {
        {"a", RegisterOf("aaaa")},
        {"ab", RegisterOf("abab")},
        {"abc", RegisterOf("abca")},
        {"abcd", RegisterOf("abcd")},
        {"abcdefgh", RegisterOf("abcd")},  // from the fifth character on, nothing counts
        {"\xFF", 0xFFFFFFFF},
        {"\x80\x01", 0x80018001},          // a high character fills its own byte only
        {"\x01\xE9\x02\x03", 0x01E90203},
        {std::string(1, '\0'), 0x13579BDF},  // a zero register is replaced
        {std::string(4, '\0') + "x", 0x13579BDF},
        {"", RegisterOf(std::string(4, kDefaultKeyChar))},
    };
    for (const auto& c : cases) {
        THSCrypt cipher;
        cipher.SetRegister(0);
        cipher.Key = c.key;
        cipher.SetupKey();
        EXPECT_EQ(cipher.Register(), c.r) << "key of " << c.key.size() << " bytes: " << c.key;
        EXPECT_TRUE(cipher.Key.empty());
    }
    EXPECT_EQ(kDefaultKeyChar, 'H');
}

TEST(HSCryptCipher, SetupKeyOverwritesTheKeyBytes) {
    THSCrypt cipher;
    cipher.Key = std::string(64, 'k');  // on the heap, beyond the small-string buffer
    const char* bytes = cipher.Key.data();
    const std::size_t n = cipher.Key.size();
    cipher.SetupKey();
    ASSERT_TRUE(cipher.Key.empty());
    ASSERT_EQ(cipher.Key.data(), bytes);  // clear() keeps the buffer, so it can be looked at
    for (std::size_t i = 0; i < n; ++i) ASSERT_NE(bytes[i], 'k') << i;
}

TEST(HSCryptCipher, KeystreamProperties) {
    // Enciphering twice from one state restores the data; an empty string
    // draws nothing; no keystream byte holds two adjacent 1 bits, nor does
    // a byte ending in 1 meet one starting with 1.
    THSCrypt cipher;
    cipher.Key = "pass";
    cipher.SetupKey();
    const std::uint32_t start = cipher.Register();
    std::string empty;
    cipher.CryptString(empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(cipher.Register(), start);

    const std::string plain = testing::RandomBytes(10000, 7);
    std::string text = plain;
    cipher.CryptString(text);
    EXPECT_NE(text, plain);
    cipher.SetRegister(start);
    cipher.CryptString(text);
    EXPECT_EQ(text, plain);

    std::string ks(10000, '\0');
    cipher.SetRegister(start);
    cipher.CryptString(ks);
    for (std::size_t i = 0; i < ks.size(); ++i) {
        const auto k = static_cast<std::uint8_t>(ks[i]);
        ASSERT_EQ(k & (k >> 1), 0) << i;
        if (i + 1 < ks.size() && (k & 1)) {
            ASSERT_EQ(static_cast<std::uint8_t>(ks[i + 1]) & 0x80, 0) << i;
        }
    }

    // Odd registers that differ only in bit 31 give one keystream.
    THSCrypt a, b;
    a.SetRegister(0x00000001);
    b.SetRegister(0x80000001);
    std::string sa(64, '\0'), sb(64, '\0');
    a.CryptString(sa);
    b.CryptString(sb);
    EXPECT_EQ(sa, sb);
}

}  // namespace
}  // namespace cloakbox
