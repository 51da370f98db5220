// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Secret.hpp"

#include <cstring>
#include <new>
#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace cloakbox::platform {

namespace {

// Rounds up to whole pages, using 4096 when sysconf gives no page size; zero still gets one page.
// With 4096-byte pages, n = 5000 gives (5000 + 4095) / 4096 = 2 pages, so 8192.
std::size_t PageRound(std::size_t n) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return n == 0 ? p : (n + p - 1) / p * p;
}

// A private mapping, locked where the limit allows (a lock that is refused
// still leaves usable memory), never in a core dump.
char* Map(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::mlock(p, bytes);
    ::madvise(p, bytes, MADV_DONTDUMP);
    return static_cast<char*>(p);
}

// A null pointer means nothing was ever mapped. The whole mapping is zeroed, not just the bytes in
// use, so `bytes` must be the length that Map received.
void Unmap(char* p, std::size_t bytes) noexcept {
    if (!p) return;
    ::explicit_bzero(p, bytes);
    ::munlock(p, bytes);
    ::munmap(p, bytes);
}

}  // namespace

// Construction goes through the string_view assignment, so a failed mapping throws std::bad_alloc.
Secret::Secret(std::string_view text) { *this = text; }

// The source is left with no mapping, so its destructor unmaps nothing.
Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

// A copy gets a mapping of its own. Self-assignment is skipped because clear() would wipe the
// source before it is read.
Secret& Secret::operator=(const Secret& other) {
    if (this != &other) *this = other.View();
    return *this;
}

// Our own mapping is wiped and unmapped before the other's is taken over.
Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

// clear() wipes the old bytes but keeps the mapping, so Reserve remaps only when the text is
// longer than the mapping. Empty text leaves size 0 with the memory kept.
Secret& Secret::operator=(std::string_view text) {
    clear();
    if (text.empty()) return *this;
    if (!Reserve(text.size())) throw std::bad_alloc();
    std::memcpy(data_, text.data(), text.size());
    size_ = text.size();
    return *this;
}

Secret::~Secret() { Release(); }

// Growing maps a fresh page-rounded block, copies the bytes in use, then wipes the old one: a
// mapping of 4096 asked for 5000 becomes 8192. On failure the old bytes stay untouched.
bool Secret::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    const std::size_t bytes = PageRound(capacity);
    char* fresh = Map(bytes);
    if (!fresh) return false;
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    Unmap(data_, capacity_);
    data_ = fresh;
    capacity_ = bytes;
    return true;
}

// Never grows; callers Reserve first. No terminating null is written.
bool Secret::Push(char c) {
    if (size_ == capacity_) return false;
    data_[size_++] = c;
    return true;
}

void Secret::Pop() {
    if (size_ != 0) data_[--size_] = '\0';
}

void Secret::clear() noexcept {
    if (data_) ::explicit_bzero(data_, size_);
    size_ = 0;
}

// Every byte pair is XORed into `diff`, so the time taken depends only on the length, not on where
// the texts first differ.
bool Secret::operator==(const Secret& other) const noexcept {
    if (size_ != other.size_) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < size_; ++i) diff |= static_cast<unsigned char>(data_[i] ^ other.data_[i]);
    return diff == 0;
}

// Leaves the object as a default-constructed one.
void Secret::Release() noexcept {
    Unmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void Burn(Secret& secret) noexcept { secret.clear(); }

}  // namespace cloakbox::platform
