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
ULONG ReleaseObject(Object* pObject, volatile LONG& cRef) {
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

private:
    volatile LONG m_cRef = 0;
};

class ContainedJpegFilter final : public JpegFilter {
public:
    explicit ContainedJpegFilter(IUnknown* pOuter) : m_pOuterUnknown(pOuter) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        HRESULT hr = m_pOuterUnknown->QueryInterface(riid, ppv);
        return SUCCEEDED(hr) ? hr : InternalQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_pOuterUnknown->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pOuterUnknown->Release(); }

private:
    IUnknown* m_pOuterUnknown;  // never AddRef'd: the outer object owns this one
};

class AggregatedJpegFilter final : public IUnknown {
public:
    explicit AggregatedJpegFilter(IUnknown* pOuter) : m_contained(pOuter) {}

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
    volatile LONG m_cRef = 0;
    ContainedJpegFilter m_contained;
};

}  // namespace

HRESULT CreateFilterInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IUnknown* pObject = nullptr;
    if (pUnkOuter == nullptr)
        pObject = static_cast<IJpegFilter*>(new (std::nothrow) PlainJpegFilter());
    else
        pObject = new (std::nothrow) AggregatedJpegFilter(pUnkOuter);
    if (pObject == nullptr) return E_OUTOFMEMORY;
    ModuleLock();  // given back by the object's last Release
    // Held across the QueryInterface, so that when it fails this Release is the last one and
    // destroys the object; when it succeeds the caller holds the only reference.
    pObject->AddRef();
    HRESULT hr = pObject->QueryInterface(riid, ppv);
    pObject->Release();
    return hr;
}

}  // namespace corvel
