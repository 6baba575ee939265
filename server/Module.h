// The server module: the DLL's instance handle, its object map of creatable classes, and the
// lock count that DllCanUnloadNow answers from.
#pragma once

#include "platform/Win32.h"

#include <atomic>

namespace corvel {

// Makes an object of the class: a plain one when pUnkOuter is NULL, an aggregated one otherwise.
using InstanceCreator = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// Makes the class factory whose CreateInstance calls pfnCreateInstance.
using FactoryCreator = HRESULT (*)(InstanceCreator pfnCreateInstance, REFIID riid, void** ppv);

struct ObjectMapEntry {
    const CLSID* pclsid;  // NULL ends the map
    HRESULT (*pfnUpdateRegistry)(BOOL fRegister);
    FactoryCreator pfnGetClassObject;
    InstanceCreator pfnCreateInstance;
    std::atomic<IUnknown*> pCF;  // the cached class factory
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

// The object map's instance creator for the filter class (riid must be IID_IUnknown when
// pUnkOuter is given; the class factory checks that).
HRESULT CreateFilterInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// The object map entry's registry-update callback (registration).
HRESULT UpdateFilterRegistry(BOOL fRegister);
// The object map's factory creator.
HRESULT CreateClassFactory(InstanceCreator pfnCreateInstance, REFIID riid, void** ppv);

}  // namespace corvel
