// The administrator's setting that decides which formats besides JPEG Corvel takes: which
// extensions registration binds to its persistent handler, and which containers the harvest
// walks. One REG_SZ value, per machine, in each registry view, beside Metadata:
//
//     HKEY_LOCAL_MACHINE\SOFTWARE\Corvel   Formats = "tiff,png" | "heif avif" | "all" | …
//
// A list of the names below, or "all", in any letter case, separated by commas, semicolons or
// white space (runs of them count as one). Absent, empty or of another type it names none:
// JPEG alone, as without the setting. A name it does not know is left out and reported, the
// names it knows still count. Header-only, so that corvel-dump reads it as the filter and
// registration do without linking the filter.
#pragma once

#include "filter/MetadataSetting.h"
#include "platform/Win32.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace corvel {

// One bit per format name.
enum class FormatSet : unsigned {
    None = 0,
    Tiff = 1u << 0,  // TIFF and DNG
    Png = 1u << 1,
    Webp = 1u << 2,
    Heif = 1u << 3,  // HEIC and HEIF
    Avif = 1u << 4,
    Xmp = 1u << 5,   // XMP sidecars
    All = (1u << 6) - 1,
};

constexpr FormatSet operator|(FormatSet a, FormatSet b) {
    return static_cast<FormatSet>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr FormatSet operator&(FormatSet a, FormatSet b) {
    return static_cast<FormatSet>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
constexpr FormatSet& operator|=(FormatSet& a, FormatSet b) { return a = a | b; }
// Whether every format of `part` is in `set`; None is in every set.
constexpr bool Contains(FormatSet set, FormatSet part) { return (set & part) == part; }

inline constexpr WCHAR kFormatsValue[] = WIDE("Formats");

// What each name turns on: its format and the file extensions it brings (lower case, with the
// dot), in the order the setting's documentation gives them.
struct FormatInfo {
    const char* name;
    FormatSet format;
    const WCHAR* const* extensions;  // null-terminated
};

namespace formats_detail {

inline constexpr const WCHAR* kTiff[] = {WIDE(".tif"), WIDE(".tiff"), WIDE(".dng"), nullptr};
inline constexpr const WCHAR* kPng[] = {WIDE(".png"), nullptr};
inline constexpr const WCHAR* kWebp[] = {WIDE(".webp"), nullptr};
inline constexpr const WCHAR* kHeif[] = {WIDE(".heic"), WIDE(".heif"), WIDE(".hif"), nullptr};
inline constexpr const WCHAR* kAvif[] = {WIDE(".avif"), nullptr};
inline constexpr const WCHAR* kXmp[] = {WIDE(".xmp"), nullptr};

template <class Char>
constexpr Char FoldAscii(Char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <class Char>
constexpr bool IsSeparator(Char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <class Char>
bool EqualsAscii(const Char* text, size_t n, const char* ascii) {
    size_t i = 0;
    for (; i < n; ++i)
        if (ascii[i] == '\0' || FoldAscii(text[i]) != static_cast<Char>(ascii[i])) return false;
    return ascii[i] == '\0';
}

}  // namespace formats_detail

inline constexpr FormatInfo kFormats[] = {
    {"tiff", FormatSet::Tiff, formats_detail::kTiff}, {"png", FormatSet::Png, formats_detail::kPng},
    {"webp", FormatSet::Webp, formats_detail::kWebp}, {"heif", FormatSet::Heif, formats_detail::kHeif},
    {"avif", FormatSet::Avif, formats_detail::kAvif}, {"xmp", FormatSet::Xmp, formats_detail::kXmp},
};

// "tiff, png, webp, heif, avif, xmp or all": the names the setting and the tool accept.
inline std::string AcceptedFormatNames() {
    std::string names;
    for (const FormatInfo& f : kFormats) names += std::string(f.name) + ", ";
    names.erase(names.size() - 2);
    return names + " or all";
}

// The format that takes a file with this extension (with its dot, any letter case), or None:
// JPEG's extensions are no format of the setting's.
template <class Char>
FormatSet FormatOfExtension(const Char* ext, size_t n) {
    for (const FormatInfo& f : kFormats)
        for (const WCHAR* const* e = f.extensions; *e != nullptr; ++e) {
            size_t i = 0;
            while (i < n && (*e)[i] != 0 && formats_detail::FoldAscii(ext[i]) == static_cast<Char>((*e)[i])) ++i;
            if (i == n && (*e)[i] == 0) return f.format;
        }
    return FormatSet::None;
}

template <class Char>
struct FormatList {
    FormatSet formats = FormatSet::None;
    std::vector<std::basic_string<Char>> unknown;  // as written, in their order
};

// The formats a list names, and the words in it that are no format's name.
template <class Char>
FormatList<Char> ParseFormats(const Char* text, size_t n) {
    FormatList<Char> list;
    for (size_t i = 0; i < n;) {
        if (formats_detail::IsSeparator(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && !formats_detail::IsSeparator(text[end])) ++end;
        FormatSet f = formats_detail::EqualsAscii(text + i, end - i, "all") ? FormatSet::All : FormatSet::None;
        for (size_t k = 0; k < std::size(kFormats) && f == FormatSet::None; ++k)
            if (formats_detail::EqualsAscii(text + i, end - i, kFormats[k].name)) f = kFormats[k].format;
        if (f == FormatSet::None)
            list.unknown.emplace_back(text + i, end - i);
        else
            list.formats |= f;
        i = end;
    }
    return list;
}

template <class Char>
FormatList<Char> ParseFormats(const std::basic_string<Char>& text) {
    return ParseFormats(text.data(), text.size());
}

struct FormatsSetting {
    FormatSet formats = FormatSet::None;
    bool present = false;     // the value exists
    bool understood = false;  // a REG_SZ of known names alone
    std::basic_string<WCHAR> data;               // a REG_SZ's text, as written
    std::vector<std::basic_string<WCHAR>> unknown;  // its words that name no format
};

// A longer value than this is no list of the names: it is read as naming none.
constexpr size_t kMaxFormatsText = 256;

// The setting as one registry view holds it; samView as for ReadMetadataSetting. Never fails:
// what cannot be read names no format.
inline FormatsSetting ReadFormatsSetting(REGSAM samView) {
    FormatsSetting setting;
    WCHAR buffer[kMaxFormatsText];
    DWORD type = 0;
    DWORD cb = sizeof(buffer);
    LSTATUS status = metadata_detail::QuerySetting(samView, kFormatsValue, buffer, cb, type);
    if (status == ERROR_MORE_DATA) {
        setting.present = true;
        return setting;
    }
    if (status != ERROR_SUCCESS) return setting;
    setting.present = true;
    if (type != REG_SZ) return setting;
    setting.data.assign(buffer, cb / sizeof(WCHAR));
    while (!setting.data.empty() && setting.data.back() == 0) setting.data.pop_back();
    FormatList<WCHAR> list = ParseFormats(setting.data);
    setting.formats = list.formats;
    setting.unknown = std::move(list.unknown);
    setting.understood = setting.unknown.empty();
    return setting;
}

// The machine's setting as this process read it, in the module's own view: read at the first
// call and kept for the process's life, as the Metadata setting is.
FormatSet ProcessFormats();

}  // namespace corvel
