// Descriptive texts as one line each ("field number:text"), so that a failed comparison shows
// the whole list the readers gave beside the one the test expected. Standard library only: the
// readers' tests link the readers alone.
#pragma once

#include "metadata/Descriptive.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace metadata_testing {

struct ExpectedText {
    corvel::Descriptive field;
    std::u16string text;
};

// A 16-bit text with ASCII as it is and every other unit as \uXXXX.
template <class Unit>
std::string Shown(const std::basic_string<Unit>& text) {
    std::string out;
    for (Unit u : text) {
        auto c = static_cast<unsigned>(static_cast<uint16_t>(u));
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
            out += buffer;
        }
    }
    return out;
}

template <class Unit>
std::string Listing(const std::vector<corvel::BasicDescriptiveText<Unit>>& texts) {
    std::ostringstream out;
    for (const auto& t : texts) out << static_cast<int>(t.field) << ":" << Shown(t.text) << "\n";
    return out.str();
}

inline std::string ExpectedListing(const std::vector<ExpectedText>& expected) {
    corvel::DescriptiveTexts texts;
    for (const ExpectedText& e : expected) texts.push_back({e.field, e.text});
    return Listing(texts);
}

// UTF-8 (well-formed) as UTF-16.
inline std::u16string U16(const std::string& utf8) {
    std::u16string out;
    corvel::AppendUtf8AsUtf16(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), out);
    return out;
}

// UTF-16 as UTF-8; a lone surrogate as U+FFFD.
inline std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t u = text[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        corvel::AppendCodePoint(out, u);
    }
    return out;
}

}  // namespace metadata_testing
