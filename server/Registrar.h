// The registrar: parses a registry script and applies it to the registry, or undoes it.
//
// The script language is the one of ATL's registrar, as far as self-registration needs it:
//
//     HKLM
//     {
//         NoRemove Software
//         {
//             ForceRemove 'My Key' = s 'default data'
//             {
//                 val Name = s 'it''s %MODULE%'
//             }
//         }
//     }
//
// Roots HKLM, HKCR, HKCU, HKU (or their HKEY_… names); keys bare or in single quotes (a quote
// inside written twice), marked NoRemove or ForceRemove or plain; default values "= s '…'",
// named values "val Name = s '…'". Only string data (s) is accepted. Tokens are separated by
// white space, so "{GUID}" is a key name and "{" alone opens a block. %NAME% is replaced
// from the map before parsing (names compared without regard to case), %% gives %.
#pragma once

#include "platform/Win32.h"

#include <cstddef>
#include <string>
#include <vector>

namespace corvel {

struct Replacement {
    LPCWSTR name;   // without the percent signs
    LPCWSTR value;  // inserted as it is: quotes in it must already be doubled
};

using ScriptText = std::basic_string<WCHAR>;

enum class KeyMark { Plain, NoRemove, ForceRemove };

// One entry of a block: a subkey, or (fValue) a named value of the enclosing key.
struct ScriptEntry {
    bool fValue = false;
    ScriptText name;
    KeyMark mark = KeyMark::Plain;
    bool fHasData = false;  // a key's default value, or always for a named value
    ScriptText data;
    std::vector<ScriptEntry> block;  // keys only
};

struct ScriptRoot {
    HKEY hKey;
    std::vector<ScriptEntry> block;  // keys only
};

struct RegistryScript {
    std::vector<ScriptRoot> roots;
};

// Keys nest at most this deep below their root; deeper scripts are rejected.
constexpr size_t kMaxScriptDepth = 64;

// Replaces the variables and parses. DISP_E_EXCEPTION for a syntax error, an unknown
// variable or data of a type other than s; E_OUTOFMEMORY. The script ends at cwcScript
// characters or at a NUL, whichever comes first.
HRESULT ParseRegistryScript(LPCWSTR script, size_t cwcScript, const Replacement* map, size_t cMap,
                            RegistryScript& out);

// Parses, then registers (fRegister) or unregisters. Nothing is written unless the whole
// script parses. A registration that fails part-way undoes what it changed, latest first: the
// keys it created are deleted and the values it wrote get back their earlier type and data, or
// are deleted where there was none, so that the registry is as the call found it, but for the
// keys that ForceRemove had deleted, which stay deleted. It returns DISP_E_EXCEPTION (a key it
// cannot open or create, a value it cannot read or write) or E_OUTOFMEMORY.
//
// Unregistering deletes the script's rows, keys only once they have no subkeys. A root or a
// NoRemove key is shared with others: a value in it, and a plain key in it with a default value,
// another product may have taken over since, so they go only while they still hold the script's
// data (letters compared without regard to case). A ForceRemove key is the script's whole.
HRESULT ApplyRegistryScript(LPCWSTR script, size_t cwcScript, const Replacement* map, size_t cMap, BOOL fRegister);
HRESULT ApplyRegistryScript(const RegistryScript& script, BOOL fRegister);

// A registry with two views (64-bit Windows: one for 32-bit programs, one for 64-bit ones)
// keeps some keys once per view and shares the others, so a script registered by a build of
// each bitness has rows of its own in each view and rows that both registrations hold.
struct RegistryViews {
    HKEY hRoot;
    LPCWSTR pszPerView;   // below hRoot: the key whose subtree each view keeps for itself
    LPCWSTR pszInUse;     // below hRoot: present in a view while the script is registered there
    REGSAM samOtherView;  // KEY_WOW64_32KEY or KEY_WOW64_64KEY: the view of the other bitness
};

// Unregisters the script's rows at and below pszPerView in the caller's view, then every other
// row unless the other view still holds pszInUse: the registration there needs them. The other
// view is asked only once the caller's own rows are gone, so where there is one view (32-bit
// Windows ignores the view flags) the shared rows always go. S_OK when every row was
// unregistered, S_FALSE when the shared rows were left to the other view.
HRESULT UnregisterRegistryScript(const RegistryScript& script, const RegistryViews& views);

// Whether the value `name` (nullptr: the default value) of hKey holds the string `data`, by the
// rule unregistration uses for shared rows.
bool ValueHolds(HKEY hKey, LPCWSTR name, LPCWSTR data);

// Whether the other view holds views.pszInUse.
bool OtherViewHolds(const RegistryViews& views);

}  // namespace corvel
