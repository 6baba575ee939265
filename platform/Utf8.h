// UTF-16, the platform's text, to and from UTF-8, the text of file names, arguments and tool
// output: one set of rules for the stand-in, the tool and the tests.
#pragma once

#include "platform/Win32.h"

#include <cstdint>
#include <string>

namespace corvel {

using WText = std::basic_string<WCHAR>;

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

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. False when there was one: such a text
// has no exact UTF-8 form (a file name with one names no file).
inline bool AppendUtf8(std::string& out, const WCHAR* text, size_t cwc) {
    bool exact = true;
    out.reserve(out.size() + cwc);
    for (size_t i = 0; i < cwc; ++i) {
        uint32_t u = static_cast<uint16_t>(text[i]);
        if (u < 0x80) {
            out += static_cast<char>(u);
            continue;
        }
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < cwc) {
            uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) {
            exact = false;
            u = 0xFFFD;
        }
        AppendCodePoint(out, u);
    }
    return exact;
}

inline std::string WideToUtf8(const WText& text) {
    std::string out;
    AppendUtf8(out, text.data(), text.size());
    return out;
}

// UTF-8 to UTF-16, as the platform converts it (invalid bytes become U+FFFD).
inline WText Utf8ToWide(const std::string& utf8) {
    WText out;
    if (utf8.empty()) return out;
    int cwc = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    out.resize(cwc > 0 ? static_cast<size_t>(cwc) : 0);
    if (cwc > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], cwc);
    return out;
}

}  // namespace corvel
