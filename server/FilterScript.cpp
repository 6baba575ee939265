// Registering and unregistering the filter's script, image/jpeg's class with it.
#include "server/FilterScript.h"

namespace corvel {

namespace {

const WCHAR kContentTypeKey[] = WIDE("SOFTWARE\\Classes\\MIME\\Database\\Content Type\\image/jpeg");
const WCHAR kClassValue[] = WIDE("CLSID");
const WCHAR kNullClass[] = WIDE("{00000000-0000-0000-0000-000000000000}");
const WCHAR kHtmlDocument[] = WIDE("{25336920-03F9-11cf-8FD0-00AA00686F13}");

// Unregistration deletes the class of image/jpeg with the script while it is still ours; the
// platform's own class is written back afterwards, never before, and only where the class is
// ours or missing: a class another product set since is its own.
void RestoreContentTypeClass() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kContentTypeKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return;
    LONG rc = RegQueryValueExW(hKey, kClassValue, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_FILE_NOT_FOUND || ValueHolds(hKey, kClassValue, kNullClass))
        RegSetValueExW(hKey, kClassValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(kHtmlDocument),
                       sizeof kHtmlDocument);
    RegCloseKey(hKey);
}

}  // namespace

HRESULT RegisterFilterScript(RegistryScript& script) { return ApplyRegistryScript(script, TRUE); }

HRESULT UnregisterFilterScript(const RegistryScript& script, const RegistryViews& views) {
    HRESULT hr = UnregisterRegistryScript(script, views);
    // image/jpeg is shared by the views: while the other build is registered, its class stays.
    if (hr == S_OK) RestoreContentTypeClass();
    return hr;
}

}  // namespace corvel
