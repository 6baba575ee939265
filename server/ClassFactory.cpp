// The one class factory of the module. The object map's cache holds one reference that does
// not keep the module loaded; while anyone else holds the factory it counts as one module lock,
// taken when its count rises from 1 to 2 and given back when it falls from 2 to 1.
#include "server/Module.h"

#include <new>

namespace corvel {
namespace {

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(InstanceCreator pfnCreateInstance) : m_cRef(0), m_pfnCreateInstance(pfnCreateInstance) {
        InitializeCriticalSection(&m_csFactory);
    }
    ~ClassFactory() { DeleteCriticalSection(&m_csFactory); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }

    // The lock makes the count change and its test for 2 one step, so that racing callers
    // take and give back the module lock exactly once.
    ULONG STDMETHODCALLTYPE AddRef() override {
        EnterCriticalSection(&m_csFactory);
        LONG cRef = InterlockedIncrement(&m_cRef);
        if (cRef == 2) ModuleLock();
        LeaveCriticalSection(&m_csFactory);
        return static_cast<ULONG>(cRef);
    }

    ULONG STDMETHODCALLTYPE Release() override {
        EnterCriticalSection(&m_csFactory);
        LONG cRef = InterlockedDecrement(&m_cRef);
        LeaveCriticalSection(&m_csFactory);
        if (cRef == 0) delete this;
        else if (cRef == 1) ModuleUnlock();
        return static_cast<ULONG>(cRef);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        // An aggregated object can only be asked for its own IUnknown.
        if (pUnkOuter != nullptr && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObject);
    }

    // No floor: an unmatched FALSE takes the count below zero, and DllCanUnloadNow then says no.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock) ModuleLock();
        else ModuleUnlock();
        return S_OK;
    }

private:
    volatile LONG m_cRef;
    InstanceCreator m_pfnCreateInstance;
    CRITICAL_SECTION m_csFactory;
};

}  // namespace

HRESULT CreateClassFactory(InstanceCreator pfnCreateInstance, REFIID riid, void** ppv) {
    auto* pFactory = new (std::nothrow) ClassFactory(pfnCreateInstance);
    if (pFactory == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = pFactory->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete pFactory;
    return hr;
}

}  // namespace corvel
