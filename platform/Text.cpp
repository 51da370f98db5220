// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Text.hpp"

#include "platform/Utf8.hpp"

#include <glib.h>

#include <algorithm>
#include <cwchar>
#include <numeric>
#include <string>

namespace cloakbox::platform {

namespace {

// A byte that is not part of valid UTF-8 becomes a lone low surrogate
// (U+DC80..U+DCFF), which valid UTF-8 never decodes to: such bytes stay
// distinct from every character and from each other.
constexpr wchar_t EscapedByte(unsigned char b) { return static_cast<wchar_t>(0xDC00 + b); }

// The text's characters under full Unicode case folding, the same in every
// locale (so "ÄRGER" matches "ärger" under LANG=C, in cron or over ssh).
std::wstring DecodeFolded(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && text[end] != '\0') {
            const Utf8Char c = DecodeUtf8At(text, end);
            if (c.length == 0) break;
            end += c.length;
        }
        if (end == i) {
            out.push_back(text[i] == '\0' ? L'\0' : EscapedByte(static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        gchar* folded = g_utf8_casefold(text.data() + i, static_cast<gssize>(end - i));
        const std::string_view f(folded);
        for (std::size_t k = 0; k < f.size();) {
            const Utf8Char c = DecodeUtf8At(f, k);
            out.push_back(static_cast<wchar_t>(c.point));
            k += c.length == 0 ? 1 : c.length;
        }
        g_free(folded);
        i = end;
    }
    return out;
}

bool Match(std::wstring_view pattern, std::wstring_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::wstring_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    const std::wstring p = DecodeFolded(pattern);
    const std::wstring n = DecodeFolded(name);
    if (Match(p, n)) return true;
    // "name.*" also stands for "name" without any extension, so "*.*"
    // matches every name.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, L".*") == 0)
        return Match(std::wstring_view(p).substr(0, p.size() - 2), n);
    return false;
}

int CompareText(std::string_view a, std::string_view b) {
    const std::wstring fa = DecodeFolded(a);
    const std::wstring fb = DecodeFolded(b);
    if (fa == fb) return 0;
    const int r = std::wcscoll(fa.c_str(), fb.c_str());
    if (r != 0) return r;
    // The locale may rank different texts alike; only texts equal but for
    // case compare equal.
    return fa < fb ? -1 : 1;
}

TextKey TextKeyOf(std::string_view text) {
    TextKey key;
    key.folded = DecodeFolded(text);
    // Like wcscoll, wcsxfrm reads up to the first null character.
    // The key is made in a buffer kept for the next one and then copied
    // at its own length.
    const wchar_t* from = key.folded.c_str();
    thread_local std::wstring scratch;
    if (scratch.size() < key.folded.size() * 4 + 8) scratch.assign(key.folded.size() * 4 + 8, L'\0');
    std::size_t n = std::wcsxfrm(scratch.data(), from, scratch.size());
    if (n >= scratch.size()) {
        scratch.assign(n + 1, L'\0');
        n = std::wcsxfrm(scratch.data(), from, scratch.size());
    }
    key.collated.assign(scratch.data(), std::min(n, scratch.size()));
    return key;
}

int CompareTextKeys(const TextKey& a, const TextKey& b) {
    // Keys that differ come from folded texts that differ; only equal keys
    // need the folded texts.
    if (const int r = a.collated.compare(b.collated); r != 0) return r < 0 ? -1 : 1;
    const int f = a.folded.compare(b.folded);
    return f == 0 ? 0 : f < 0 ? -1 : 1;
}

void SortByText(std::vector<std::string>& texts) {
    std::vector<TextKey> keys;
    keys.reserve(texts.size());
    for (const std::string& text : texts) keys.push_back(TextKeyOf(text));
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = CompareTextKeys(keys[a], keys[b]);
        return c != 0 ? c < 0 : texts[a] < texts[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    for (const std::size_t i : order) sorted.push_back(std::move(texts[i]));
    texts = std::move(sorted);
}

}  // namespace cloakbox::platform
