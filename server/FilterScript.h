// The filter's registry script applied, with the one row whose effect depends on what the
// registry holds: the class of the content type image/jpeg.
//
// A host that finds a filter by content type goes from the type's class to that class's
// persistent handler, or, where the class has none, to the extension the type names (its
// Extension value). Windows gives image/jpeg the HTML Document class, whose handler is the HTML
// filter; the null class that the script writes instead has none, so such a host goes by the
// extension, to Corvel.
#pragma once

#include "platform/Win32.h"
#include "server/Registrar.h"

namespace corvel {

// Registers the script (ApplyRegistryScript).
HRESULT RegisterFilterScript(RegistryScript& script);

// Unregisters the script (UnregisterRegistryScript) and, where its shared rows went, gives
// image/jpeg the HTML Document class back.
HRESULT UnregisterFilterScript(const RegistryScript& script, const RegistryViews& views);

}  // namespace corvel
