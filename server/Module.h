// The server module: the DLL's instance handle, its object map of creatable classes, and the
// lock count that DllCanUnloadNow answers from.
#pragma once

#include "platform/Win32.h"

#include <atomic>

namespace corvel {

using CreatorFn = HRESULT (*)(void* pContext, REFIID riid, void** ppv);

struct ObjectMapEntry {
    const CLSID* pclsid;                       // NULL ends the map
    HRESULT (*pfnUpdateRegistry)(BOOL fRegister);
    CreatorFn pfnGetClassObject;               // makes the class factory; context: pfnCreateInstance
    CreatorFn pfnCreateInstance;               // makes an object; context: the outer object or NULL
    std::atomic<IUnknown*> pCF;                // the cached class factory
    LPCWSTR (*pfnGetObjectDescription)();
    const void* (*pfnGetCategoryMap)();
};

struct ServerModule {
    HINSTANCE m_hInst;
    ObjectMapEntry* m_pObjMap;
    volatile LONG m_nLockCnt;
    CRITICAL_SECTION m_csObjMap;  // the class-object lock: held only while a factory is made
};

extern ServerModule g_module;

// Process attach and detach: what DllMain (or, natively, the library constructor and
// destructor) does.
void ModuleAttach(HINSTANCE hInstance);
void ModuleDetach();

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// The object map's instance creator: a plain filter object when pUnkOuter is NULL, an
// aggregated one otherwise (riid must then be IID_IUnknown; the class factory checks that).
HRESULT CreateFilterInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// The object map entry's registry-update callback (registration).
HRESULT UpdateFilterRegistry(BOOL fRegister);
// The object map's factory creator.
HRESULT CreateClassFactory(void* pfnCreateInstance, REFIID riid, void** ppv);

}  // namespace corvel
