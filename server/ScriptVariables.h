// The replacement variables that registration hands the registry script: the module's path,
// and the system's identifiers in registry form made from filter/CorvelGuids.h, so that the
// script spells none of them itself.
#pragma once

#include "platform/Win32.h"
#include "server/Registrar.h"

#include <cstddef>

namespace corvel {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its NUL.
constexpr size_t kGuidTextSize = 39;

// A GUID in registry form, in upper case, as StringFromGUID2 writes it.
void FormatGuid(REFGUID guid, WCHAR (&text)[kGuidTextSize]);

// The map for one application of the script: %MODULE% and one variable per identifier, named
// as its constant (%CLSID_JpegFilter%, …). It points into itself, so it is neither copied nor
// moved.
class ScriptVariables {
public:
    // pszModule goes into the script as it is: its single quotes must already be doubled.
    explicit ScriptVariables(LPCWSTR pszModule);
    ScriptVariables(const ScriptVariables&) = delete;
    ScriptVariables& operator=(const ScriptVariables&) = delete;

    const Replacement* Map() const { return m_map; }
    size_t Count() const { return kCount; }

private:
    static constexpr size_t kIds = 3;
    static constexpr size_t kCount = kIds + 1;
    WCHAR m_szIds[kIds][kGuidTextSize];
    Replacement m_map[kCount];
};

}  // namespace corvel
