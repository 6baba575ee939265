#include "server/Module.h"
#include "filter/CorvelGuids.h"
#include "server/Exports.h"

namespace corvel {

namespace {

ObjectMapEntry g_objectMap[] = {
    {&CLSID_JpegFilter, UpdateFilterRegistry, CreateClassFactory, CreateFilterInstance, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

ServerModule g_module;

void ModuleAttach(HINSTANCE hInstance) {
    g_module.m_hInst = hInstance;
    g_module.m_pObjMap = g_objectMap;
    g_module.m_nLockCnt = 0;
    InitializeCriticalSection(&g_module.m_csObjMap);
    for (ObjectMapEntry* e = g_objectMap; e->pclsid != nullptr; ++e) e->pCF.store(nullptr);
}

void ModuleDetach() {
    for (ObjectMapEntry* e = g_module.m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
        if (IUnknown* pCF = e->pCF.exchange(nullptr)) pCF->Release();  // the cache's own reference
    }
    DeleteCriticalSection(&g_module.m_csObjMap);
}

void ModuleLock() { InterlockedIncrement(&g_module.m_nLockCnt); }
void ModuleUnlock() { InterlockedDecrement(&g_module.m_nLockCnt); }
LONG ModuleLockCount() { return g_module.m_nLockCnt; }

}  // namespace corvel

using corvel::g_module;
using corvel::ObjectMapEntry;

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_module.m_nLockCnt == 0 ? S_OK : S_FALSE; }

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = S_OK;
    for (ObjectMapEntry* e = g_module.m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
        if (e->pfnGetClassObject == nullptr || !IsEqualGUID(rclsid, *e->pclsid)) continue;
        // Tested before and inside the lock: concurrent first calls make one factory, and
        // later calls never take the lock.
        IUnknown* pCF = e->pCF.load(std::memory_order_acquire);
        if (pCF == nullptr) {
            EnterCriticalSection(&g_module.m_csObjMap);
            pCF = e->pCF.load(std::memory_order_acquire);
            if (pCF == nullptr) {
                void* pv = nullptr;
                hr = e->pfnGetClassObject(e->pfnCreateInstance, IID_IUnknown, &pv);
                pCF = static_cast<IUnknown*>(pv);
                // Published whole, so a caller that skips the lock sees a finished factory.
                e->pCF.store(pCF, std::memory_order_release);
            }
            LeaveCriticalSection(&g_module.m_csObjMap);
        }
        // The caller's reference is taken outside the lock.
        if (pCF != nullptr) hr = pCF->QueryInterface(riid, ppv);
        break;
    }
    if (*ppv == nullptr && hr == S_OK) hr = CLASS_E_CLASSNOTAVAILABLE;
    return hr;
}
