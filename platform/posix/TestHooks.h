// Test hooks of the native stand-in: ways to make platform services fail on demand.
#pragma once

#include "platform/posix/Win32.h"

// The n-th task allocation from now fails (1: the next one); 0 turns the failure off.
CORVEL_PAL_API void PalFailTaskAllocation(long n);
// Number of task allocations made since the process started (for sweeping n).
CORVEL_PAL_API long PalTaskAllocationCount();
// Number of task allocations not yet freed (for leak checks).
CORVEL_PAL_API long PalTaskAllocationsLive();

// ---- registry ------------------------------------------------------------------------------
// Empties the in-memory registry and turns its failure hooks off. Handles still open fail
// afterwards with ERROR_KEY_DELETED.
CORVEL_PAL_API void PalRegistryReset();
// HKEY_LOCAL_MACHINE (and so HKEY_CLASSES_ROOT) read-only, as for a user without
// administrator rights: opening with a write right, creating a key, writing and deleting
// fail with ERROR_ACCESS_DENIED; KEY_READ works.
CORVEL_PAL_API void PalRegistrySetReadOnly(BOOL fReadOnly);
// Changes are keys created (RegCreateKeyExW making a key) and values written (RegSetValueExW).
// The n-th change from now on (1: the next one) fails with ERROR_ACCESS_DENIED, that one only,
// as a key that may not be written would; 0 turns the failure off.
CORVEL_PAL_API void PalRegistryFailChange(long n);
// Number of changes made since the process started (for sweeping n).
CORVEL_PAL_API long PalRegistryChangeCount();
