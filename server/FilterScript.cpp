// Registering and unregistering the filter's script, image/jpeg's class with it.
#include "server/FilterScript.h"

#include <algorithm>
#include <cstddef>

namespace corvel {

namespace {

const WCHAR kContentTypeKey[] = WIDE("Software\\Classes\\MIME\\Database\\Content Type\\image/jpeg");
const WCHAR kClassValue[] = WIDE("CLSID");
const WCHAR kExtensionValue[] = WIDE("Extension");
const WCHAR kNullClass[] = WIDE("{00000000-0000-0000-0000-000000000000}");
const WCHAR kHtmlDocument[] = WIDE("{25336920-03F9-11cf-8FD0-00AA00686F13}");

WCHAR FoldAscii(WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; }

// Whether a script's name is `name` up to the first backslash or the end; the rest after it.
bool Names(const ScriptText& text, LPCWSTR name, LPCWSTR& rest) {
    size_t n = 0;
    while (name[n] != 0 && name[n] != '\\') ++n;
    if (text.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (FoldAscii(text[i]) != FoldAscii(name[i])) return false;
    rest = name[n] == 0 ? name + n : name + n + 1;
    return true;
}

// The key at `path` below `block`; null where the script has none.
const ScriptEntry* FindKey(const std::vector<ScriptEntry>& block, LPCWSTR path) {
    LPCWSTR rest = nullptr;
    auto key = std::find_if(block.begin(), block.end(),
                            [&](const ScriptEntry& e) { return !e.fValue && Names(e.name, path, rest); });
    if (key == block.end()) return nullptr;
    return *rest == 0 ? &*key : FindKey(key->block, rest);
}

// Whether image/jpeg's Extension names an extension that the script gives a persistent handler.
bool NamesOurExtension(const RegistryScript& script) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kContentTypeKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    bool fOurs = false;
    for (const ScriptRoot& root : script.roots) {
        const ScriptEntry* classes = root.hKey == HKEY_LOCAL_MACHINE ? FindKey(root.block, WIDE("Software\\Classes"))
                                                                      : nullptr;
        if (classes == nullptr) continue;
        for (const ScriptEntry& e : classes->block) {
            if (!e.fValue && !e.name.empty() && e.name[0] == '.' && FindKey(e.block, WIDE("PersistentHandler")) &&
                ValueHolds(hKey, kExtensionValue, e.name.c_str()))
                fOurs = true;
        }
    }
    RegCloseKey(hKey);
    return fOurs;
}

// Takes the value `name` of the key at `path` out of `block`, and then each key on the way that
// holds nothing more: registering one would only make it.
void DropValue(std::vector<ScriptEntry>& block, LPCWSTR path, LPCWSTR name) {
    LPCWSTR rest = nullptr;
    auto key = std::find_if(block.begin(), block.end(),
                            [&](const ScriptEntry& e) { return !e.fValue && Names(e.name, path, rest); });
    if (key == block.end()) return;
    auto& inner = key->block;
    if (*rest != 0) {
        DropValue(inner, rest, name);
    } else {
        LPCWSTR end = nullptr;
        inner.erase(std::remove_if(inner.begin(), inner.end(),
                                   [&](const ScriptEntry& e) { return e.fValue && Names(e.name, name, end); }),
                    inner.end());
    }
    if (inner.empty() && !key->fHasData && key->mark != KeyMark::ForceRemove) block.erase(key);
}

// Where unregistration removed Corvel's null class, the platform's own class goes back, the
// class Windows gives image/jpeg; where the class was missing or another's, nothing is written.
void RestoreContentTypeClass() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kContentTypeKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return;
    if (RegQueryValueExW(hKey, kClassValue, nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND)
        RegSetValueExW(hKey, kClassValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(kHtmlDocument),
                       sizeof kHtmlDocument);
    RegCloseKey(hKey);
}

bool ContentTypeClassIsOurs() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kContentTypeKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    bool fOurs = ValueHolds(hKey, kClassValue, kNullClass);
    RegCloseKey(hKey);
    return fOurs;
}

}  // namespace

HRESULT RegisterFilterScript(RegistryScript& script) {
    // The null class sends hosts that go by content type to the extension image/jpeg names; with
    // none of Corvel's named, it would send them nowhere, so the type keeps the class it has.
    if (!NamesOurExtension(script)) {
        for (ScriptRoot& root : script.roots)
            if (root.hKey == HKEY_LOCAL_MACHINE) DropValue(root.block, kContentTypeKey, kClassValue);
    }
    return ApplyRegistryScript(script, TRUE);
}

HRESULT UnregisterFilterScript(const RegistryScript& script, const RegistryViews& views) {
    const bool fOurs = ContentTypeClassIsOurs();
    HRESULT hr = UnregisterRegistryScript(script, views);
    // image/jpeg is shared by the views: while the other build is registered, its class stays.
    if (hr == S_OK && fOurs) RestoreContentTypeClass();
    return hr;
}

}  // namespace corvel
