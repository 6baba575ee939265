// The packages' own custom actions (CorvelSetup.dll, built for each package's machine, carried in
// its Binary table, never installed): what Windows Installer's conditions cannot do alone.
//
// - CheckSettings (immediate, before LaunchConditions): FORMATS is a list, which no condition
//   can take apart; it sets CORVEL_FORMATS_CHECKED when every name is known, else
//   CORVEL_FORMATS_UNKNOWN to the names that are not, for the launch condition's message. And
//   it writes into the log, in words, what each registry view held before the install.
// - RemoveEmptySettingKey64, RemoveEmptySettingKey32 (deferred, as the system, after
//   RemoveRegistryValues): Windows Installer removes a key once it has removed the last value
//   it wrote there, but not when that value was already gone; these remove
//   HKLM\SOFTWARE\Corvel of their view when it holds nothing at all.
//
// Each returns ERROR_SUCCESS whatever it finds: a refusal is the launch condition's to make, and
// an uninstall never fails for a key left behind.
#include "filter/FormatsSetting.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

const WCHAR kSettingKey[] = L"SOFTWARE\\Corvel";

std::wstring Property(MSIHANDLE hInstall, const WCHAR* name) {
    WCHAR empty[1] = {0};
    DWORD cch = 0;
    if (MsiGetPropertyW(hInstall, name, empty, &cch) != ERROR_MORE_DATA) return std::wstring();
    std::wstring value(cch + 1, L'\0');
    cch = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(hInstall, name, &value[0], &cch) != ERROR_SUCCESS) return std::wstring();
    value.resize(cch);
    return value;
}

// A line in the install's log (msiexec /l*v).
void Log(MSIHANDLE hInstall, const std::wstring& text) {
    MSIHANDLE hRecord = MsiCreateRecord(1);
    if (hRecord == 0) return;
    // Field 0 is the record's template: [1] takes the text as it is, brackets and all.
    MsiRecordSetStringW(hRecord, 0, L"Corvel: [1]");
    MsiRecordSetStringW(hRecord, 1, text.c_str());
    MsiProcessMessage(hInstall, INSTALLMESSAGE_INFO, hRecord);
    MsiCloseHandle(hRecord);
}

WCHAR Lower(WCHAR c) { return c >= L'A' && c <= L'Z' ? static_cast<WCHAR>(c - L'A' + L'a') : c; }

bool EqualsWord(const std::wstring& text, const WCHAR* word) {
    size_t i = 0;
    for (; word[i] != 0; ++i)
        if (i == text.size() || Lower(text[i]) != word[i]) return false;
    return i == text.size();
}

// The names of a list that the DLL does not take (corvel::ParseFormats is its own reading of
// the value), each in quotes; names is how many there were in all. A list longer than the DLL
// reads names none.
std::wstring UnknownFormats(const std::wstring& list, size_t& names) {
    const corvel::FormatList<WCHAR> parsed = corvel::ParseFormats(list);
    names = parsed.unknown.size() + (parsed.formats != corvel::FormatSet::None ? 1 : 0);
    if (list.size() >= corvel::kMaxFormatsText) return L"a list longer than the filter reads";
    std::wstring unknown;
    for (const std::wstring& name : parsed.unknown) unknown += (unknown.empty() ? L"\"" : L", \"") + name + L"\"";
    return unknown;
}

// A value as RegLocator's raw search gives it, for people: "#1" is a REG_DWORD, "#%…" a
// REG_EXPAND_SZ, "#x…" a REG_BINARY, "##…" a REG_SZ that begins with "#", anything else a REG_SZ.
std::wstring RawValueText(const std::wstring& raw, bool& isString, std::wstring& text) {
    isString = false;
    text.clear();
    if (raw.size() >= 2 && raw[0] == L'#' && raw[1] == L'#') {
        isString = true;
        text = raw.substr(1);
    } else if (raw.size() >= 2 && raw[0] == L'#' && raw[1] == L'%') {
        return L"a REG_EXPAND_SZ \"" + raw.substr(2) + L"\"";
    } else if (raw.size() >= 2 && raw[0] == L'#' && (raw[1] == L'x' || raw[1] == L'X')) {
        return L"a REG_BINARY " + raw.substr(2);
    } else if (!raw.empty() && raw[0] == L'#') {
        return L"a REG_DWORD " + raw.substr(1);
    } else {
        isString = true;
        text = raw;
    }
    return L"a REG_SZ \"" + text + L"\"";
}

// The key as regedit names it in a view: on 64-bit Windows the 32-bit view's is WOW6432Node's.
// Asked of the process, as a deferred action sees no VersionNT64: a 64-bit one runs only on
// 64-bit Windows, a 32-bit one there under WoW64.
std::wstring KeyName(const std::wstring& view) {
    BOOL wow64 = sizeof(void*) == 8;
    if (!wow64 && !IsWow64Process(GetCurrentProcess(), &wow64)) wow64 = FALSE;
    if (view == L"32" && wow64) return L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvel";
    return L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel";
}

// What one view held of one setting, before this install changes anything.
void LogFound(MSIHANDLE hInstall, const WCHAR* setting, const std::wstring& view, const WCHAR* property) {
    const std::wstring raw = Property(hInstall, property);
    std::wstring line = std::wstring(setting) + L" under " + KeyName(view) + L" (the " + view +
                        L"-bit view): ";
    if (raw.empty()) {
        Log(hInstall, line + L"none");
        return;
    }
    bool isString = false;
    std::wstring text;
    line += RawValueText(raw, isString, text);
    bool understood = false;
    if (isString && setting[0] == L'M') {
        understood = EqualsWord(text, L"all") || EqualsWord(text, L"tags");
    } else if (isString) {
        size_t names = 0;
        understood = UnknownFormats(text, names).empty() && names != 0;
    }
    Log(hInstall, line + (understood ? L"" : L", which the filter reads as off"));
}

UINT RemoveIfEmpty(MSIHANDLE hInstall, REGSAM samView, const std::wstring& view) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_QUERY_VALUE | samView, &hKey) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    DWORD cSubKeys = 0, cValues = 0;
    const LSTATUS status = RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr, &cValues,
                                            nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(hKey);
    const std::wstring where = KeyName(view) + L" (the " + view + L"-bit view)";
    if (status != ERROR_SUCCESS || cSubKeys != 0 || cValues != 0) {
        Log(hInstall, where + L" holds values or keys that this package did not write: kept");
        return ERROR_SUCCESS;
    }
    const LSTATUS deleted = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSettingKey, samView, 0);
    Log(hInstall, where + (deleted == ERROR_SUCCESS ? L" was empty: removed" : L" is empty but could not be removed"));
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" UINT __stdcall CheckSettings(MSIHANDLE hInstall) {
    const std::wstring formats = Property(hInstall, L"FORMATS");
    if (!formats.empty()) {
        size_t names = 0;
        const std::wstring unknown = UnknownFormats(formats, names);
        if (!unknown.empty())
            MsiSetPropertyW(hInstall, L"CORVEL_FORMATS_UNKNOWN", unknown.c_str());
        else if (names == 0)
            MsiSetPropertyW(hInstall, L"CORVEL_FORMATS_UNKNOWN", L"no name at all");
        else
            MsiSetPropertyW(hInstall, L"CORVEL_FORMATS_CHECKED", L"1");
        Log(hInstall, L"FORMATS \"" + formats + L"\"" +
                          (unknown.empty() && names != 0 ? std::wstring(L": every name known")
                                                          : L": refused, it names " +
                                                                (unknown.empty() ? L"no format" : unknown)));
    }
    // The views the package writes to and searched: "64 32", or "32" for the x86 package.
    const std::wstring views = Property(hInstall, L"CORVEL_VIEWS");
    for (const WCHAR* view : {L"64", L"32"}) {
        const std::wstring suffix(view);
        if (views.find(suffix) == std::wstring::npos) continue;
        LogFound(hInstall, L"Metadata", suffix, (L"CORVEL_METADATA_FOUND" + suffix).c_str());
        LogFound(hInstall, L"Formats", suffix, (L"CORVEL_FORMATS_FOUND" + suffix).c_str());
    }
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall RemoveEmptySettingKey64(MSIHANDLE hInstall) {
    return RemoveIfEmpty(hInstall, KEY_WOW64_64KEY, L"64");
}

extern "C" UINT __stdcall RemoveEmptySettingKey32(MSIHANDLE hInstall) {
    return RemoveIfEmpty(hInstall, KEY_WOW64_32KEY, L"32");
}
