// The UTF-8 and UTF-16 rules the readers share, and the text they give: UTF-16 in char16_t,
// whatever the platform's wide character is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

using Text16 = std::u16string;

// The length of the well-formed UTF-8 sequence at p, of the cb bytes there (at least one), or 0:
// no overlong form, no surrogate, nothing past U+10FFFF.
inline size_t Utf8SequenceLength(const unsigned char* p, size_t cb) {
    unsigned b = p[0];
    if (b < 0x80) return 1;
    size_t need;
    uint32_t cp;
    if (b >= 0xC2 && b < 0xE0) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
        need = 2;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
        need = 3;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (cb <= need) return 0;
    for (size_t k = 1; k <= need; ++k) {
        unsigned c = p[k];
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
        return 0;
    return need + 1;
}

// Whether bytes are UTF-8 throughout.
inline bool IsUtf8(const unsigned char* p, size_t cb) {
    for (size_t i = 0; i < cb;) {
        size_t n = Utf8SequenceLength(p + i, cb - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

inline void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends UTF-8 that IsUtf8 accepts as UTF-16. Throws std::bad_alloc.
inline void AppendUtf8AsUtf16(const unsigned char* p, size_t cb, Text16& out) {
    size_t at = out.size();
    out.resize(at + cb);  // a byte gives at most one unit
    char16_t* w = &out[0] + at;
    for (size_t i = 0; i < cb;) {
        uint32_t b = p[i];
        if (b < 0x80) {
            *w++ = static_cast<char16_t>(b);
            ++i;
            continue;
        }
        size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        i += n;
        if (cp < 0x10000) {
            *w++ = static_cast<char16_t>(cp);
        } else {
            *w++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace corvel
