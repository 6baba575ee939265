// Test hooks of the native stand-in: ways to make platform services fail on demand.
#pragma once

#include "platform/posix/Win32.h"

// The n-th task allocation from now fails (1: the next one); 0 turns the failure off.
CORVEL_PAL_API void PalFailTaskAllocation(long n);
// Number of task allocations made since the process started (for sweeping n).
CORVEL_PAL_API long PalTaskAllocationCount();
