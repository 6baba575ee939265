// The seam between the core and the platform: the one header the core includes for the
// Windows API. On Windows it is the SDK as mingw-w64 ships it; elsewhere the stand-in in
// platform/posix, which declares the same names with the same meanings.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <ole2.h>
#  include <propidl.h>
#  include <filter.h>
#  include <filterr.h>
#  include <ntquery.h>
#  include <propsys.h>  // IInitializeWithStream
#  include <shlwapi.h>  // SHCreateStreamOnFileEx, SHCreateMemStream
// Wide literals: WCHAR is wchar_t on Windows, char16_t in the stand-in.
#  define WIDE(s) L##s
// Exports are named, with their ordinals, in the module's .def file.
#  define CORVEL_EXPORT
// The GDI+ flat API (platform/Gdiplus.h) is gdiplus.dll's.
#  define GDIPLUS_API
#else
#  include "platform/posix/Win32.h"
#  define WIDE(s) u##s
#  define CORVEL_EXPORT __attribute__((visibility("default")))
// The stand-in library exports the GDI+ flat API it implements.
#  define GDIPLUS_API __attribute__((visibility("default")))
#endif

#include <cstdint>

static_assert(sizeof(WCHAR) == 2, "WCHAR is a UTF-16 unit");
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4, "LONG and ULONG are 32-bit");
static_assert(sizeof(HRESULT) == 4 && sizeof(DWORD) == 4, "HRESULT and DWORD are 32-bit");
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
static_assert(sizeof(ULONG_PTR) == sizeof(void*), "ULONG_PTR is pointer-sized");
