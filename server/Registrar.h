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
// script parses. A registration that fails part-way is undone with the unregister rules
// and returns DISP_E_EXCEPTION.
HRESULT ApplyRegistryScript(LPCWSTR script, size_t cwcScript, const Replacement* map, size_t cMap, BOOL fRegister);
HRESULT ApplyRegistryScript(const RegistryScript& script, BOOL fRegister);

}  // namespace corvel
