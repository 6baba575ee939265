// The filter's registry script applied, with the one row whose effect depends on what the
// registry holds: the class of the content type image/jpeg.
//
// A host that finds a filter by content type goes from the type's class to that class's
// persistent handler, or, where the class has none, to the extension the type names (its
// Extension value). Windows gives image/jpeg the HTML Document class, whose handler is the HTML
// filter; the null class that the script writes instead has none, so such a host goes by the
// extension, to Corvel. That holds only where image/jpeg names one of Corvel's extensions (a
// Wine prefix, for one, names none): elsewhere the null class would lead such a host nowhere,
// so the type keeps its class. Unregistration undoes only a null class it finds there.
#pragma once

#include "platform/Win32.h"
#include "server/Registrar.h"

namespace corvel {

// Registers the script (ApplyRegistryScript), image/jpeg's class only where the type's Extension
// names an extension that the script gives a persistent handler: elsewhere the script is applied
// without that value, and without the keys above it that would then hold nothing.
HRESULT RegisterFilterScript(RegistryScript& script);

// Unregisters the script (UnregisterRegistryScript). Where its shared rows went and image/jpeg's
// class was the null class, which the script then deleted, the HTML Document class is written
// back; a class that was missing or another product's is left as it is.
HRESULT UnregisterFilterScript(const RegistryScript& script, const RegistryViews& views);

}  // namespace corvel
