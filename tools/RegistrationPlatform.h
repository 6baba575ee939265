// What the registration report needs of the platform: which registry views the tool can see,
// the file a view's hosts load for the server path registered, and a DLL's file version.
// RegistrationPlatform.cpp on Windows; posix/RegistrationPlatform.cpp natively, over the
// stand-in's one registry view.
#pragma once

#include "platform/Utf8.h"
#include "platform/Win32.h"
#include "tools/RegistryChain.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

struct RegistryView {
    const char* name;  // "64-bit", "32-bit", or natively "stand-in"
    const char* flag;  // how the view is opened, for people: "KEY_WOW64_64KEY", or "" for the only one
    REGSAM sam;        // what the report opens its keys with
    unsigned bits;     // the width of the view's programs, which decides WoW64's folders
    // The machine the view's hosts run (IMAGE_FILE_MACHINE_*), the one a DLL must be built for:
    // in the 64-bit view that of the Windows itself (x64 or ARM64), in the 32-bit view x86.
    uint16_t machine;
};

// On 64-bit Windows both views, also to a 32-bit tool, and to an x64 tool that ARM64 Windows
// emulates; on 32-bit Windows and natively one.
std::vector<RegistryView> VisibleRegistryViews();

// The file the view's hosts load for the chain's server, as this tool can open it: a
// REG_EXPAND_SZ expanded, a bare name looked for along the search path, and the system folder
// of the view's bitness where that differs from the tool's (WoW64 redirects it).
WText ServerFileName(const RegistryView& view, const FilterChain& chain);

// The version resource's file version, "1.2.3.4"; false when the file has none.
bool ReadFileVersion(const WText& fileName, std::string& version);

}  // namespace corvel
