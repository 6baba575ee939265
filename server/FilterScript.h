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
//
// And the rows of the Formats setting: the extensions of the named formats bound to the
// handler the script binds JPEG's to. They are added to the script before it is applied, so
// the one journal covers them. Corvel takes an extension only where it names no handler, the
// platform's null handler or Corvel's: another product's stays, as it is. Where it replaces
// the null handler, the key keeps that text in a value of its own (CorvelEarlier), and
// unregistration writes it back; an extension key that Corvel's row was all of goes with it.
#pragma once

#include "filter/FormatsSetting.h"
#include "platform/Win32.h"
#include "server/Registrar.h"

namespace corvel {

// Registers the script (ApplyRegistryScript), image/jpeg's class only where the type's Extension
// names an extension that the script gives a persistent handler: elsewhere the script is applied
// without that value, and without the keys above it that would then hold nothing. The
// extensions of `formats` that are free to take are bound too.
HRESULT RegisterFilterScript(RegistryScript& script, FormatSet formats = FormatSet::None);

// Unregisters the script (UnregisterRegistryScript). Where its shared rows went and image/jpeg's
// class was the null class, which the script then deleted, the HTML Document class is written
// back; a class that was missing or another product's is left as it is. Every format's
// extensions, whatever the setting says now, lose Corvel's handler where they still name it,
// and get back the handler it replaced.
HRESULT UnregisterFilterScript(const RegistryScript& script, const RegistryViews& views);

// The value of an extension's PersistentHandler key where Corvel keeps the handler it replaced.
inline constexpr WCHAR kEarlierHandlerValue[] = WIDE("CorvelEarlier");
// The platform's null persistent handler: an extension that names it has no filter.
inline constexpr WCHAR kNullPersistentHandler[] = WIDE("{098F2470-BAE0-11CD-B579-08002B30BFEB}");

}  // namespace corvel
