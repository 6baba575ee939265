// UTF-16, the platform's text, to and from UTF-8, the text of file names, arguments and tool
// output: one set of rules for the stand-in, the tool and the tests (the sequence rules are the
// readers', metadata/Utf.h).
#pragma once

#include "metadata/Utf.h"
#include "platform/Win32.h"

#include <cstdint>
#include <string>

namespace corvel {

using WText = std::basic_string<WCHAR>;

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
