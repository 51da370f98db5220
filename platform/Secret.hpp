// SPDX-License-Identifier: GPL-3.0-or-later
// A password in memory of its own: pages locked out of swap (where the
// limit on locked memory allows), left out of core dumps, and overwritten
// before they are given back. Copies are made the same way; nothing of it
// passes through ordinary heap memory unless a caller hands it a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cloakbox::platform {

class Secret {
public:
    Secret() = default;
    // From text the caller already holds (the window's field, a test).
    Secret(std::string_view text);
    Secret(const std::string& text) : Secret(std::string_view(text)) {}
    Secret(const char* text) : Secret(std::string_view(text)) {}
    Secret(const Secret& other) : Secret(other.View()) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    Secret& operator=(std::string_view text);
    Secret& operator=(const std::string& text) { return *this = std::string_view(text); }
    Secret& operator=(const char* text) { return *this = std::string_view(text); }
    ~Secret();

    // Room for `capacity` bytes in all (what is there stays); false when
    // no memory could be had.
    bool Reserve(std::size_t capacity);
    // Appends one byte; false when the room reserved is full.
    bool Push(char c);
    // Drops the last byte (overwritten).
    void Pop();

    const char* data() const noexcept { return data_; }
    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view View() const noexcept { return {data_ ? data_ : "", size_}; }
    // Overwrites the bytes and empties it; the memory stays for reuse.
    void clear() noexcept;

    // Compares without an early way out.
    bool operator==(const Secret& other) const noexcept;

private:
    void Release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;   // bytes of the mapping
};

// Overwrites a secret and empties it.
void Burn(Secret& secret) noexcept;

}  // namespace cloakbox::platform
