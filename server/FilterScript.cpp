// Registering and unregistering the filter's script, image/jpeg's class with it.
#include "server/FilterScript.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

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

// ---- the formats' extensions ------------------------------------------------------------------

const WCHAR kClassesKey[] = WIDE("Software\\Classes");

// What an extension's PersistentHandler names.
enum class Binding { None, Ours, Null, Theirs };

struct ExtensionState {
    Binding binding = Binding::None;
    bool fEarlier = false;  // it is Corvel's and keeps the handler it replaced
    ScriptText earlier;
};

// A REG_SZ value's text, without its NUL; false when there is none.
bool ReadString(HKEY hKey, LPCWSTR name, ScriptText& text) {
    DWORD type = 0, cb = 0;
    if (RegQueryValueExW(hKey, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS || type != REG_SZ) return false;
    text.assign(cb / sizeof(WCHAR) + 1, 0);
    cb = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    if (RegQueryValueExW(hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &cb) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    text.resize(cb / sizeof(WCHAR));
    while (!text.empty() && text.back() == 0) text.pop_back();
    return true;
}

ScriptText HandlerKeyPath(LPCWSTR extension) {
    return ScriptText(kClassesKey) + WIDE("\\") + extension + WIDE("\\PersistentHandler");
}

// A handler key without a default string, or with an empty one, is someone's row that Corvel
// does not understand: it is left as another product's.
ExtensionState ReadExtension(LPCWSTR extension, const ScriptText& handler) {
    ExtensionState state;
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HandlerKeyPath(extension).c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return state;
    if (ValueHolds(hKey, nullptr, handler.c_str())) {
        state.binding = Binding::Ours;
        state.fEarlier = ReadString(hKey, kEarlierHandlerValue, state.earlier) && !state.earlier.empty();
    } else if (ValueHolds(hKey, nullptr, kNullPersistentHandler)) {
        state.binding = Binding::Null;
        ReadString(hKey, nullptr, state.earlier);
    } else {
        state.binding = Binding::Theirs;
    }
    RegCloseKey(hKey);
    return state;
}

ScriptEntry KeyEntry(LPCWSTR name, KeyMark mark, const ScriptText* data) {
    ScriptEntry e;
    e.name = name;
    e.mark = mark;
    if (data != nullptr) {
        e.fHasData = true;
        e.data = *data;
    }
    return e;
}

// `NoRemove .ext { PersistentHandler = s 'handler' { val CorvelEarlier = s 'earlier' } }`.
ScriptEntry ExtensionEntry(LPCWSTR extension, const ScriptText& handler, const ScriptText* earlier) {
    ScriptEntry ext = KeyEntry(extension, KeyMark::NoRemove, nullptr);
    ScriptEntry key = KeyEntry(WIDE("PersistentHandler"), KeyMark::Plain, &handler);
    if (earlier != nullptr) {
        ScriptEntry value;
        value.fValue = true;
        value.fHasData = true;
        value.name = kEarlierHandlerValue;
        value.data = *earlier;
        key.block.push_back(std::move(value));
    }
    ext.block.push_back(std::move(key));
    return ext;
}

// The script's HKLM Software\Classes block, and the handler it gives its extensions.
std::vector<ScriptEntry>* ClassesBlock(RegistryScript& script, ScriptText& handler) {
    for (ScriptRoot& root : script.roots) {
        if (root.hKey != HKEY_LOCAL_MACHINE) continue;
        auto* classes = const_cast<ScriptEntry*>(FindKey(root.block, kClassesKey));
        if (classes == nullptr) continue;
        for (const ScriptEntry& e : classes->block) {
            const ScriptEntry* key = e.fValue || e.name.empty() || e.name[0] != '.'
                                         ? nullptr
                                         : FindKey(e.block, WIDE("PersistentHandler"));
            if (key != nullptr && key->fHasData) {
                handler = key->data;
                return &classes->block;
            }
        }
    }
    return nullptr;
}

// Adds the rows that bind the free extensions of `formats`.
void AddFormatRows(RegistryScript& script, FormatSet formats) {
    ScriptText handler;
    std::vector<ScriptEntry>* classes = ClassesBlock(script, handler);
    if (classes == nullptr) return;
    for (const FormatInfo& format : kFormats) {
        if (!Contains(formats, format.format)) continue;
        for (const WCHAR* const* ext = format.extensions; *ext != nullptr; ++ext) {
            const ExtensionState state = ReadExtension(*ext, handler);
            if (state.binding == Binding::Theirs) continue;
            const bool fRecord = state.binding == Binding::Null || state.fEarlier;
            classes->push_back(ExtensionEntry(*ext, handler, fRecord ? &state.earlier : nullptr));
        }
    }
}

// What unregistration does to an extension beyond the script's walk, once the shared rows go.
struct Restore {
    LPCWSTR extension;
    bool fEarlier;  // write back `earlier`; else delete the extension key if the walk emptied it
    ScriptText earlier;
};

void RestoreExtension(const Restore& r) {
    HKEY hKey = nullptr;
    if (r.fEarlier) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HandlerKeyPath(r.extension).c_str(), 0, KEY_ALL_ACCESS, &hKey) !=
            ERROR_SUCCESS)
            return;
        RegSetValueExW(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(r.earlier.c_str()),
                       static_cast<DWORD>((r.earlier.size() + 1) * sizeof(WCHAR)));
        RegDeleteValueW(hKey, kEarlierHandlerValue);
        RegCloseKey(hKey);
        return;
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassesKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return;
    HKEY hExt = nullptr;
    if (RegOpenKeyExW(hKey, r.extension, 0, KEY_READ, &hExt) == ERROR_SUCCESS) {
        DWORD cSubKeys = 1, cValues = 1;
        RegQueryInfoKeyW(hExt, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr, &cValues, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(hExt);
        if (cSubKeys == 0 && cValues == 0) RegDeleteKeyW(hKey, r.extension);
    }
    RegCloseKey(hKey);
}

}  // namespace

HRESULT RegisterFilterScript(RegistryScript& script, FormatSet formats) {
    try {
        AddFormatRows(script, formats);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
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
    // Every format's rows, whatever the setting says now: the installer may have removed it.
    // Those that kept an earlier handler are written back rather than deleted, so that the
    // key keeps whatever else it holds.
    RegistryScript whole;
    std::vector<Restore> restores;
    try {
        whole = script;
        ScriptText handler;
        if (std::vector<ScriptEntry>* classes = ClassesBlock(whole, handler)) {
            for (const FormatInfo& format : kFormats)
                for (const WCHAR* const* ext = format.extensions; *ext != nullptr; ++ext) {
                    ExtensionState state = ReadExtension(*ext, handler);
                    if (state.binding != Binding::Ours) continue;
                    if (!state.fEarlier) classes->push_back(ExtensionEntry(*ext, handler, nullptr));
                    restores.push_back(Restore{*ext, state.fEarlier, std::move(state.earlier)});
                }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = UnregisterRegistryScript(whole, views);
    // The extensions and image/jpeg are shared by the views: while the other build is
    // registered, they stay as they are.
    if (hr == S_OK) {
        if (fOurs) RestoreContentTypeClass();
        for (const Restore& r : restores) RestoreExtension(r);
    }
    return hr;
}

}  // namespace corvel
