/*
 * Builds the replacement map for the registry script: the module path as passed in, and three
 * GUIDs formatted into the object's own buffers, which the map entries point to.
 */
#include "server/ScriptVariables.h"
#include "filter/CorvelGuids.h"

namespace corvel {
namespace {

// Writes the cDigits hexadecimal digits of value, most significant first.
WCHAR* PutHex(WCHAR* out, unsigned long value, int cDigits) {
    static const char kDigits[] = "0123456789ABCDEF";
    // With cDigits 4 the shift runs 12, 8, 4, 0, so 0xAF gives 00AF: leading zeros stay.
    for (int shift = (cDigits - 1) * 4; shift >= 0; shift -= 4) *out++ = kDigits[(value >> shift) & 0xF];
    return out;
}

}  // namespace

void FormatGuid(REFGUID guid, WCHAR (&text)[kGuidTextSize]) {
    WCHAR* p = text;
    *p++ = '{';
    p = PutHex(p, guid.Data1, 8);
    *p++ = '-';
    p = PutHex(p, guid.Data2, 4);
    *p++ = '-';
    p = PutHex(p, guid.Data3, 4);
    *p++ = '-';
    for (int i = 0; i < 8; ++i) {
        // Data4's first two bytes form the fourth group, the other six the last.
        if (i == 2) *p++ = '-';
        p = PutHex(p, guid.Data4[i], 2);
    }
    *p++ = '}';
    *p = 0;
}

ScriptVariables::ScriptVariables(LPCWSTR pszModule) {
    static const struct {
        LPCWSTR name;
        const GUID* guid;
    } kIdentifiers[kIds] = {
        {WIDE("CLSID_JpegFilter"), &CLSID_JpegFilter},
        {WIDE("CLSID_JpegPersistentHandler"), &CLSID_JpegPersistentHandler},
        {WIDE("LIBID_CORVELLib"), &LIBID_CORVELLib},
    };
    // Only the pointer is stored, so the caller's string must outlive the map's use.
    m_map[0] = {WIDE("Module"), pszModule};
    for (size_t i = 0; i < kIds; ++i) {
        FormatGuid(*kIdentifiers[i].guid, m_szIds[i]);
        m_map[i + 1] = {kIdentifiers[i].name, m_szIds[i]};
    }
}

}  // namespace corvel
