/*
 * Registry values are read here as strings and each one is used to build the next key, so a file
 * extension leads to the path of a filter's DLL. FollowExtension clears the chain, fetches the
 * handler and passes on to FollowHandler, which needs that handler already in the chain and stops
 * at the first link it cannot read. What was found before the stop stays in the chain for the
 * caller. The handler comes from the shared view, the class keys from the view asked for.
 */
#include "tools/RegistryChain.h"

#include <vector>

namespace corvel {

namespace {

// The IFilter interface's add-in key under a persistent handler.
const WCHAR kFilterAddin[] = WIDE("\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}");

// More than any path or class id a host would take; a longer value is not followed.
constexpr DWORD kMaxValueBytes = 32 * 1024;

int HexDigit(WCHAR c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cDigits hexadecimal digits at text[at], or false.
bool ReadHex(const WText& text, size_t at, int cDigits, unsigned long& value) {
    // Shifts in four bits per digit, so "1A" gives 1, then 1 << 4 | 10 = 26. Eight digits fill 32
    // bits, the most value is sure to hold. The text's length is not checked here; ParseGuid does
    // that first.
    value = 0;
    for (int i = 0; i < cDigits; ++i) {
        int d = HexDigit(text[at + static_cast<size_t>(i)]);
        if (d < 0) return false;
        value = value << 4 | static_cast<unsigned long>(d);
    }
    return true;
}

}  // namespace

std::string ClassesKeyName(const WText& subKey) { return "HKEY_CLASSES_ROOT\\" + WideToUtf8(subKey); }

// The first query gets type and size, the second the data. value and *pExpands are written on
// success alone, so a caller's earlier contents survive a failure.
bool ReadClassesString(const WText& subKey, const WCHAR* name, REGSAM view, WText& value, bool* pExpands) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE | view, &hKey) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD cb = 0;
    LSTATUS rc = RegQueryValueExW(hKey, name, nullptr, &type, nullptr, &cb);
    std::vector<WCHAR> buffer;
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && cb <= kMaxValueBytes) {
        // Room for a NUL that the value may lack.
        buffer.assign(cb / sizeof(WCHAR) + 1, 0);
        rc = RegQueryValueExW(hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &cb);
    } else {
        // A value of another type or over the limit is reported just like a missing one.
        rc = ERROR_FILE_NOT_FOUND;
    }
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // The stored size may count terminating NULs or none: "ab" with one NUL is three units,
    // trimmed to two.
    size_t cwc = cb / sizeof(WCHAR);
    while (cwc > 0 && buffer[cwc - 1] == 0) --cwc;
    value.assign(buffer.data(), cwc);
    if (pExpands != nullptr) *pExpands = type == REG_EXPAND_SZ;
    return true;
}

// A 32-bit view becomes the 64-bit one; 0 and KEY_WOW64_64KEY pass unchanged.
REGSAM SharedKeyView(REGSAM view) { return view == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : view; }

bool ClassesKeyExists(const WText& subKey, REGSAM view) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE | view, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

bool ParseGuid(const WText& text, GUID& guid) {
    // The fixed length and punctuation are checked first, which keeps every index below within the
    // text.
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    unsigned long v = 0;
    GUID g = {};
    if (!ReadHex(text, 1, 8, v)) return false;
    g.Data1 = static_cast<decltype(g.Data1)>(v);
    if (!ReadHex(text, 10, 4, v)) return false;
    g.Data2 = static_cast<unsigned short>(v);
    if (!ReadHex(text, 15, 4, v)) return false;
    g.Data3 = static_cast<unsigned short>(v);
    // Offsets of the last eight bytes' digit pairs; the jump from 22 to 25 steps over the dash at
    // 24.
    static const size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteAt[i], 2, v)) return false;
        g.Data4[i] = static_cast<unsigned char>(v);
    }
    // Assigned last, so a malformed text leaves the caller's guid as it was.
    guid = g;
    return true;
}

ChainLink FollowExtension(const WText& extension, REGSAM view, FilterChain& chain, std::string& error) {
    chain = FilterChain();
    const WText key = extension + WIDE("\\PersistentHandler");
    if (!ReadClassesString(key, nullptr, SharedKeyView(view), chain.persistentHandler)) {
        error = "no filter registered for '" + WideToUtf8(extension) + "': " + ClassesKeyName(key) + " is missing";
        return ChainLink::PersistentHandler;
    }
    return FollowHandler("'" + WideToUtf8(extension) + "'", view, chain, error);
}

ChainLink FollowHandler(const std::string& whose, REGSAM view, FilterChain& chain, std::string& error) {
    const std::string handler = WideToUtf8(chain.persistentHandler);
    WText key = WIDE("CLSID\\") + chain.persistentHandler + kFilterAddin;
    if (!ReadClassesString(key, nullptr, view, chain.filterClass)) {
        error = "the persistent handler " + handler + " of " + whose + " names no IFilter: " + ClassesKeyName(key) +
                " is missing";
        return ChainLink::FilterClass;
    }
    // filterClass keeps the malformed text, but the link still counts as missing because clsid
    // could not be filled.
    if (!ParseGuid(chain.filterClass, chain.clsid)) {
        error = "the IFilter add-in of " + handler + " is not a class id: '" + WideToUtf8(chain.filterClass) +
                "' (" + ClassesKeyName(key) + ")";
        return ChainLink::FilterClass;
    }
    key = WIDE("CLSID\\") + chain.filterClass + WIDE("\\InprocServer32");
    // An empty server path ends the chain too, as it names no DLL.
    if (!ReadClassesString(key, nullptr, view, chain.server, &chain.serverExpands) || chain.server.empty()) {
        error = "the filter class " + WideToUtf8(chain.filterClass) + " has no in-process server: " +
                ClassesKeyName(key) + " is missing";
        return ChainLink::Server;
    }
    // The result is ignored: a class without a threading model is still Complete.
    ReadClassesString(key, WIDE("ThreadingModel"), view, chain.threadingModel);
    return ChainLink::Complete;
}

}  // namespace corvel
