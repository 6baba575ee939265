// Test hooks of the native GDI+ stand-in.
#pragma once

#include "platform/posix/Win32.h"

// The next n calls of GdiplusStartup fail with GenericError and a zero token; 0 turns it off.
CORVEL_PAL_API void PalGdiplusFailNextStartup(int n);

// How many GdiplusShutdown calls so far named a token that no live start-up holds (0, one
// never handed out, one already shut down).
CORVEL_PAL_API long PalGdiplusStrayShutdowns();

// Values of one image take at most this many bytes (entries may share one value; 16 MiB unless
// set). For the fuzzer, to which a 16 MiB load is slow.
CORVEL_PAL_API void PalGdiplusSetValueBudget(size_t bytes);
