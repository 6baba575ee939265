// The two shapes of filter object the class factory hands out. A plain object counts its own
// references; an aggregated one is a small IUnknown of its own with the filter contained in
// the same allocation, whose interfaces delegate IUnknown to the outer object.
#include "filter/JpegFilter.h"
#include "server/Module.h"

#include <new>

namespace corvel {
namespace {

// The last Release destroys the object and gives back its module lock.
template <class Object>
ULONG ReleaseObject(Object* pObject, LONG& cRef) {
    LONG cNew = InterlockedDecrement(&cRef);
    if (cNew == 0) {
        delete pObject;
        ModuleUnlock();
    }
    return static_cast<ULONG>(cNew);
}

class PlainJpegFilter final : public JpegFilter {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return InternalQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(this, m_cRef); }

    // The object's final initialisation runs with its count held at 1, so that nothing inside
    // it can destroy the object; there is nothing to do in it.
    void FinalConstruct() {
        InterlockedIncrement(&m_cRef);
        InterlockedDecrement(&m_cRef);
    }
};

class ContainedJpegFilter final : public JpegFilter {
public:
    explicit ContainedJpegFilter(IUnknown* pOuter) { m_pOuterUnknown = pOuter; }
    ~ContainedJpegFilter() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        HRESULT hr = m_pOuterUnknown->QueryInterface(riid, ppv);
        return SUCCEEDED(hr) ? hr : InternalQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_pOuterUnknown->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pOuterUnknown->Release(); }
};

class AggregatedJpegFilter final : public IUnknown {
public:
    explicit AggregatedJpegFilter(IUnknown* pOuter) : m_cRef(0), m_contained(pOuter) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            if (ppv == nullptr) return E_POINTER;
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The answer's AddRef goes to the outer object, as for every contained interface.
        return m_contained.InternalQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(this, m_cRef); }

private:
    LONG m_cRef;
    ContainedJpegFilter m_contained;
};

}  // namespace

HRESULT CreateFilterInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter == nullptr) {
        auto* pObject = new (std::nothrow) PlainJpegFilter();
        if (pObject == nullptr) return E_OUTOFMEMORY;
        ModuleLock();
        pObject->FinalConstruct();
        HRESULT hr = pObject->QueryInterface(riid, ppv);
        if (FAILED(hr)) {
            // Count 0 and never handed out: destroyed here, as its Release would.
            delete pObject;
            ModuleUnlock();
        }
        return hr;
    }
    auto* pObject = new (std::nothrow) AggregatedJpegFilter(pUnkOuter);
    if (pObject == nullptr) return E_OUTOFMEMORY;
    ModuleLock();
    HRESULT hr = pObject->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
        delete pObject;
        ModuleUnlock();
    }
    return hr;
}

}  // namespace corvel
