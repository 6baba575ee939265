// Result codes by name, for people reading tool output and test failures.
#pragma once

#include "platform/Win32.h"

#include <cstdio>
#include <string>

namespace corvel {

inline const char* KnownResultName(HRESULT hr) {
    // HRESULT is signed, so failure codes are negative; the cast lets them match the unsigned
    // labels with the high bit set.
    switch (static_cast<uint32_t>(hr)) {
    case 0x00000000: return "S_OK";
    case 0x00000001: return "S_FALSE";
    case 0x00041709: return "FILTER_S_LAST_TEXT";
    case 0x80004001: return "E_NOTIMPL";
    case 0x80004002: return "E_NOINTERFACE";
    case 0x80004003: return "E_POINTER";
    case 0x80004005: return "E_FAIL";
    case 0x8000FFFF: return "E_UNEXPECTED";
    case 0x8007000E: return "E_OUTOFMEMORY";
    case 0x80020009: return "DISP_E_EXCEPTION";
    case 0x80040110: return "CLASS_E_NOAGGREGATION";
    case 0x80040111: return "CLASS_E_CLASSNOTAVAILABLE";
    case 0x80041700: return "FILTER_E_END_OF_CHUNKS";
    case 0x80041701: return "FILTER_E_NO_MORE_TEXT";
    case 0x80041702: return "FILTER_E_NO_MORE_VALUES";
    case 0x80041703: return "FILTER_E_ACCESS";
    case 0x80041706: return "FILTER_E_NO_VALUES";
    // Null rather than a placeholder text, so that a caller can tell an unlisted code and format
    // it itself, as ResultName does.
    default: return nullptr;
    }
}

// The name, or 0x%08X for a code without one.
inline std::string ResultName(HRESULT hr) {
    if (const char* name = KnownResultName(hr)) return name;
    // The text takes 11 characters with its NUL: "0x", eight digits padded with zeros, as in
    // 0x00000002, and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace corvel
