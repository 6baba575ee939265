// An in-process server whose filter fails at the step CORVEL_FAILING_STEP names: "create"
// (the class factory), "load" (IPersistFile::Load) or "init" (IFilter::Init). corvel-dump's
// tests load it with --module to see how the tool reports each.
#include "server/Exports.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool FailsAt(const char* step) {
    const char* failing = std::getenv("CORVEL_FAILING_STEP");
    return failing != nullptr && std::strcmp(failing, step) == 0;
}

class FailingFilter final : public IFilter, public IPersistFile {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilter)) *ppv = static_cast<IFilter*>(this);
        else if (IsEqualGUID(riid, IID_IPersistFile)) *ppv = static_cast<IPersistFile*>(this);
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG cRef = --m_cRef;
        if (cRef == 0) delete this;
        return cRef;
    }

    SCODE STDMETHODCALLTYPE Init(ULONG, ULONG, const FULLPROPSPEC*, ULONG*) override {
        return FailsAt("init") ? FILTER_E_ACCESS : S_OK;
    }
    SCODE STDMETHODCALLTYPE GetChunk(STAT_CHUNK*) override { return FILTER_E_END_OF_CHUNKS; }
    SCODE STDMETHODCALLTYPE GetText(ULONG*, WCHAR*) override { return FILTER_E_NO_TEXT; }
    SCODE STDMETHODCALLTYPE GetValue(PROPVARIANT**) override { return FILTER_E_NO_VALUES; }
    SCODE STDMETHODCALLTYPE BindRegion(FILTERREGION, REFIID, void**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, DWORD) override { return FailsAt("load") ? E_FAIL : S_OK; }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

private:
    ULONG m_cRef = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (FailsAt("create")) return E_OUTOFMEMORY;
        auto* pFilter = new (std::nothrow) FailingFilter;
        if (pFilter == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = pFilter->QueryInterface(riid, ppv);
        pFilter->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_OK; }

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID riid, LPVOID* ppv) {
    return g_factory.QueryInterface(riid, ppv);
}
