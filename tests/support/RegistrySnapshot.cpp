/*
 * Walks the registry depth first, by index, with one recursive call per subkey. Dump gathers the
 * keys in a flat map from path to printable values, so two trees can be compared with ==;
 * CountKeys makes the same walk but keeps only a number.
 */
#include "tests/support/RegistrySnapshot.h"
#include "tests/support/TestSupport.h"

#include <vector>

namespace testing_support {

namespace {

std::string DataText(DWORD type, const std::vector<BYTE>& data, DWORD cb) {
    WString s(reinterpret_cast<const WCHAR*>(data.data()), cb / sizeof(WCHAR));
    // Bytes 61 00 62 00 00 00 as REG_SZ read as "ab"; without the last two they give "<type 1, 4
    // bytes>". The test for empty must come before back().
    if (type != REG_SZ || cb % sizeof(WCHAR) != 0 || s.empty() || s.back() != 0 || s.find(WCHAR(0)) != s.size() - 1)
        return "<type " + std::to_string(type) + ", " + std::to_string(cb) + " bytes>";
    s.pop_back();
    return Printable(s);
}

void DumpKey(HKEY hKey, const std::string& path, Snapshot& out) {
    // Makes the entry even for a key without values, so that such a key still shows in a
    // comparison.
    Values& values = out[path];
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Both sizes are in-out parameters, so they are set anew each round.
        DWORD cwc = 256, type = 0, cb = 4096;
        std::vector<BYTE> data(cb);
        if (RegEnumValueW(hKey, i, name, &cwc, nullptr, &type, data.data(), &cb) != ERROR_SUCCESS) break;
        values[cwc == 0 ? "(default)" : Printable(WString(name, cwc))] = DataText(type, data, cb);
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cwc = 256;
        if (RegEnumKeyExW(hKey, i, name, &cwc, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY hChild = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(hKey, name, 0, KEY_READ, &hChild));
        DumpKey(hChild, (path.empty() ? "" : path + "\\") + Printable(WString(name, cwc)), out);
        RegCloseKey(hChild);
    }
}

}  // namespace

Snapshot Dump() {
    Snapshot out;
    DumpKey(HKEY_LOCAL_MACHINE, "", out);
    out.erase("");  // HKLM itself
    return out;
}

size_t CountKeys(HKEY hRoot) {
    size_t n = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cwc = 256;
        if (RegEnumKeyExW(hRoot, i, name, &cwc, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY hChild = nullptr;
        if (RegOpenKeyExW(hRoot, name, 0, KEY_READ, &hChild) != ERROR_SUCCESS) continue;
        // One for the child itself plus those below it; a child that cannot be opened is left out
        // with its subtree.
        n += 1 + CountKeys(hChild);
        RegCloseKey(hChild);
    }
    return n;
}

}  // namespace testing_support
