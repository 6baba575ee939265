// The server module's lock count: live objects, LockServer locks and the class factory in use.
#pragma once

#include "platform/Win32.h"

namespace corvel {

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// The object map's instance creator: a plain filter object when pUnkOuter is NULL, an
// aggregated one otherwise (riid must then be IID_IUnknown; the class factory checks that).
HRESULT CreateFilterInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);

}  // namespace corvel
