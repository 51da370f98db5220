#include "platform/Text.hpp"

#include <cwchar>
#include <cwctype>
#include <string>

namespace cloakbox::platform {

namespace {

// A byte that is not part of valid UTF-8 becomes a lone low surrogate
// (U+DC80..U+DCFF), which valid UTF-8 never decodes to: such bytes stay
// distinct from every character and from each other.
constexpr wchar_t EscapedByte(unsigned char b) { return static_cast<wchar_t>(0xDC00 + b); }

std::wstring DecodeFolded(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(std::towlower(b0)));
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        bool valid = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (!valid) {
            out.push_back(EscapedByte(b0));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(cp))));
        i += len;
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

}  // namespace cloakbox::platform
