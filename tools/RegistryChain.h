// The road an indexing host takes through the registry, from a file's extension to the DLL
// that serves its filter: the extension's PersistentHandler, the handler's IFilter add-in, and
// that class's InprocServer32. Read in one place for the tool's registry route (one file at a
// time) and its registration report (every extension, every view), over the platform's
// registry: Windows's, or the stand-in's natively.
#pragma once

#include "platform/Utf8.h"
#include "platform/Win32.h"

#include <string>

namespace corvel {

// The links of the chain, in the order a host follows them.
enum class ChainLink { PersistentHandler, FilterClass, Server, Complete };

struct FilterChain {
    WText persistentHandler;   // the handler class, as registered
    WText filterClass;         // the handler's IFilter add-in, as registered
    CLSID clsid = {};          // filterClass parsed
    WText server;              // the class's InprocServer32, as registered
    bool serverExpands = false;  // a REG_EXPAND_SZ, whose %NAME%s the loader expands
    WText threadingModel;      // its ThreadingModel; empty when it has none
};

// The default value (name null) or the named value of HKEY_CLASSES_ROOT\subKey as a string,
// in one registry view: 0 for the program's own, else KEY_WOW64_32KEY or KEY_WOW64_64KEY.
// False when the key or value is missing or is no string.
bool ReadClassesString(const WText& subKey, const WCHAR* name, REGSAM view, WText& value,
                       bool* pExpands = nullptr);

// The view to read the keys in that Windows 7 and later keep once for both views: all of
// Software\Classes but CLSID, Interface and a few others, so the extensions and the MIME
// database. They are read as the 64-bit view's, which they are: Wine keeps a 64-bit program's
// 32-bit view of them apart, though a 32-bit program sees the shared ones.
REGSAM SharedKeyView(REGSAM view);

bool ClassesKeyExists(const WText& subKey, REGSAM view);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", in either letter case, as CLSIDFromString reads it.
bool ParseGuid(const WText& text, GUID& guid);

// Follows the chain from an extension (".jpg") as far as it goes, filling what it finds.
// Returns the first link that is missing, Complete when none is; error then names the key it
// looked for.
ChainLink FollowExtension(const WText& extension, REGSAM view, FilterChain& chain, std::string& error);
// The same from a persistent handler already in chain.persistentHandler; whose handler it is
// (an extension's, a content type's) goes into the error.
ChainLink FollowHandler(const std::string& whose, REGSAM view, FilterChain& chain, std::string& error);

// "HKEY_CLASSES_ROOT\<subKey>", as errors name a key.
std::string ClassesKeyName(const WText& subKey);

}  // namespace corvel
