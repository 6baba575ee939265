// The administrator's setting that decides what the filter reads: the tags alone (the
// default), or also what people wrote into the photo (XMP, IPTC IIM, UTF-8 in ASCII tags, the
// standard UserComment). One REG_SZ value, per machine, in each registry view:
//
//     HKEY_LOCAL_MACHINE\SOFTWARE\Corvel   Metadata = "all" | "tags"
//
// Absent, "tags" or anything else is the default. Header-only, so that corvel-dump reads it
// as the filter does without linking the filter.
#pragma once

#include "platform/Win32.h"

#include <cstring>
#include <string>

namespace corvel {

enum class MetadataMode : unsigned char { Tags, All };

inline constexpr WCHAR kMetadataKey[] = WIDE("SOFTWARE\\Corvel");
inline constexpr WCHAR kMetadataValue[] = WIDE("Metadata");

struct MetadataSetting {
    MetadataMode mode = MetadataMode::Tags;
    bool present = false;        // the value exists
    bool understood = false;     // it is a REG_SZ "all" or "tags", in any letter case
    // What is there, for people: its type, a REG_SZ's or REG_EXPAND_SZ's text as written (unless
    // longer than any word), a REG_DWORD's number.
    DWORD type = REG_NONE;
    bool tooLong = false;
    std::basic_string<WCHAR> data;
    DWORD number = 0;
};

namespace metadata_detail {

inline bool EqualsAscii(const std::basic_string<WCHAR>& text, const char* ascii) {
    size_t i = 0;
    for (; ascii[i] != '\0'; ++i) {
        if (i == text.size()) return false;
        WCHAR c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
        if (c != static_cast<WCHAR>(ascii[i])) return false;
    }
    return i == text.size();
}

// One value under the settings' key in a view: ERROR_MORE_DATA when it is longer than cb, which
// then gives its length; an error when the key or the value is not there.
inline LSTATUS QuerySetting(REGSAM samView, const WCHAR* pszValue, WCHAR* buffer, DWORD& cb, DWORD& type) {
    HKEY hKey = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMetadataKey, 0, KEY_QUERY_VALUE | samView, &hKey);
    if (status != ERROR_SUCCESS) return status;
    status = RegQueryValueExW(hKey, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb);
    RegCloseKey(hKey);
    return status;
}

}  // namespace metadata_detail

// The setting as one registry view holds it; samView is 0 for the caller's own view (what the
// DLL reads: a 32-bit DLL on 64-bit Windows sees the 32-bit view), else KEY_WOW64_64KEY or
// KEY_WOW64_32KEY. Never fails: what cannot be read is the default.
inline MetadataSetting ReadMetadataSetting(REGSAM samView) {
    MetadataSetting setting;
    WCHAR buffer[16];
    DWORD type = 0;
    DWORD cb = sizeof(buffer);
    LSTATUS status = metadata_detail::QuerySetting(samView, kMetadataValue, buffer, cb, type);
    // A longer text than the buffer holds is none of the two words.
    if (status == ERROR_MORE_DATA) {
        setting.present = true;
        setting.type = type;
        setting.tooLong = true;
        return setting;
    }
    if (status != ERROR_SUCCESS) return setting;
    setting.present = true;
    setting.type = type;
    if (type == REG_DWORD && cb == sizeof(DWORD)) std::memcpy(&setting.number, buffer, sizeof(DWORD));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return setting;
    setting.data.assign(buffer, cb / sizeof(WCHAR));
    while (!setting.data.empty() && setting.data.back() == 0) setting.data.pop_back();
    if (type != REG_SZ) return setting;
    if (metadata_detail::EqualsAscii(setting.data, "all")) {
        setting.mode = MetadataMode::All;
        setting.understood = true;
    } else {
        setting.understood = metadata_detail::EqualsAscii(setting.data, "tags");
    }
    return setting;
}

// The machine's setting as this process read it, in the module's own registry view: read at
// the first call (never while the module loads) and kept for the process's life, so a change
// takes effect in the host's next process.
MetadataMode ProcessMetadataMode();

}  // namespace corvel
