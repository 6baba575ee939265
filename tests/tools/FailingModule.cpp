// An in-process server whose filter fails, or breaks IFilter's rules, in the way
// CORVEL_FAILING_STEP names. Failing steps: "create" (the class factory), "load"
// (IPersistFile::Load), "init" (IFilter::Init). Misbehaviours, each in a filter that gives one
// chunk: "overcount" (GetText claims its whole text, more than the buffer it was given),
// "no-text" (GetText answers S_OK with no text, forever), "endless-text" (GetText fills its
// buffer and answers S_OK, forever), "endless-chunks" (GetChunk never ends), "null-value" (GetValue answers S_OK and gives no PROPVARIANT); and "number-value", a
// sound value the tool does not print (VT_I4). Failures after one text chunk: "chunk-fails"
// (GetChunk answers E_FAIL), "text-fails" (GetText answers FILTER_E_ACCESS); and "embedding",
// where an embedding no filter reads (FILTER_E_EMBEDDING_UNAVAILABLE) lies between chunks 1 and
// 2. "block-init": Init never returns. Anything else: a filter with no chunks. With CORVEL_FAILING_ONLY set, only a file whose
// name holds those words is filtered so; the others get the filter with no chunks.
// corvel-dump's tests load it with --module to see how the tool reports each.
#include "server/Exports.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

enum class Mode {
    None, Create, Load, Init, Overcount, NoText, EndlessText, EndlessChunks, NullValue, NumberValue, ChunkFails,
    TextFails, Embedding, BlockInit
};

Mode ChosenMode() {
    static const struct {
        const char* name;
        Mode mode;
    } kModes[] = {{"create", Mode::Create},        {"load", Mode::Load},
                  {"init", Mode::Init},            {"overcount", Mode::Overcount},
                  {"no-text", Mode::NoText},       {"endless-text", Mode::EndlessText},
                  {"endless-chunks", Mode::EndlessChunks},
                  {"null-value", Mode::NullValue}, {"number-value", Mode::NumberValue},
                  {"chunk-fails", Mode::ChunkFails},  {"text-fails", Mode::TextFails},
                  {"embedding", Mode::Embedding},   {"block-init", Mode::BlockInit}};
    const char* chosen = std::getenv("CORVEL_FAILING_STEP");
    for (const auto& m : kModes) {
        if (chosen != nullptr && std::strcmp(chosen, m.name) == 0) return m.mode;
    }
    return Mode::None;
}

// The text the over-counting filter has: more than one buffer of the tool's.
constexpr ULONG kOvercountText = 10000;

// {B725F130-47EF-101A-A5F1-02608C9EEBAC}, the storage property set.
const GUID kStorage = {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};

class FailingFilter final : public IFilter, public IPersistFile {
public:
    explicit FailingFilter(Mode mode) : m_mode(mode) {}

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

    SCODE STDMETHODCALLTYPE Init(ULONG, ULONG, const FULLPROPSPEC*, ULONG* pFlags) override {
        if (m_mode == Mode::Init) return FILTER_E_ACCESS;
        while (m_mode == Mode::BlockInit) std::this_thread::sleep_for(std::chrono::hours(1));
        *pFlags = 0;
        return S_OK;
    }

    SCODE STDMETHODCALLTYPE GetChunk(STAT_CHUNK* pStat) override {
        // The modes past the failing steps give text chunks, but for the two of values.
        bool value = m_mode == Mode::NullValue || m_mode == Mode::NumberValue;
        bool text = !value && m_mode > Mode::Init;
        if (m_idChunk == 1 && m_mode == Mode::ChunkFails) return E_FAIL;
        if (m_idChunk == 1 && m_mode == Mode::Embedding && !m_fEmbeddingSkipped) {
            m_fEmbeddingSkipped = true;
            return static_cast<HRESULT>(0x80041707L);  // FILTER_E_EMBEDDING_UNAVAILABLE
        }
        ULONG cChunks = m_mode == Mode::EndlessChunks ? ~0u : m_mode == Mode::Embedding ? 2 : 1;
        if ((!text && !value) || m_idChunk == cChunks) return FILTER_E_END_OF_CHUNKS;
        ++m_idChunk;
        std::memset(pStat, 0, sizeof *pStat);
        pStat->idChunk = m_idChunk;
        pStat->breakType = CHUNK_NO_BREAK;
        pStat->flags = text ? CHUNK_TEXT : CHUNK_VALUE;
        pStat->locale = 0x0409;
        pStat->attribute.guidPropSet = kStorage;
        pStat->attribute.psProperty.ulKind = PRSPEC_PROPID;
        pStat->attribute.psProperty.propid = text ? 19 : 2;
        pStat->idChunkSource = m_idChunk;
        m_fGiven = false;
        return S_OK;
    }

    SCODE STDMETHODCALLTYPE GetText(ULONG* pcwc, WCHAR* pBuffer) override {
        switch (m_mode) {
        case Mode::NoText: *pcwc = 0; return S_OK;
        case Mode::EndlessText:
            for (ULONG i = 0; i < *pcwc; ++i) pBuffer[i] = L'x';
            return S_OK;
        case Mode::Overcount: {
            if (m_cwcGiven == kOvercountText) return FILTER_E_NO_MORE_TEXT;
            // What is left of its text, however little of it fitted.
            ULONG cwcLeft = kOvercountText - m_cwcGiven;
            ULONG cwc = cwcLeft < *pcwc ? cwcLeft : *pcwc;
            for (ULONG i = 0; i < cwc; ++i) pBuffer[i] = L'x';
            m_cwcGiven += cwc;
            *pcwc = cwcLeft;
            return S_OK;
        }
        case Mode::TextFails: return FILTER_E_ACCESS;
        default: return FILTER_E_NO_MORE_TEXT;
        }
    }

    SCODE STDMETHODCALLTYPE GetValue(PROPVARIANT** ppValue) override {
        if (m_mode == Mode::NullValue) {
            *ppValue = nullptr;
            return S_OK;
        }
        if (m_mode != Mode::NumberValue || m_fGiven) return FILTER_E_NO_MORE_VALUES;
        auto* pv = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT)));
        if (pv == nullptr) return E_OUTOFMEMORY;
        std::memset(pv, 0, sizeof *pv);
        pv->vt = VT_I4;
        pv->lVal = 42;
        *ppValue = pv;
        m_fGiven = true;
        return S_OK;
    }

    SCODE STDMETHODCALLTYPE BindRegion(FILTERREGION, REFIID, void**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, DWORD) override {
        if (const char* only = std::getenv("CORVEL_FAILING_ONLY"); only != nullptr && !Holds(pszFileName, only))
            m_mode = Mode::None;
        return m_mode == Mode::Load ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

private:
    // Whether the name holds the ASCII words.
    static bool Holds(LPCOLESTR pszName, const char* words) {
        const size_t cch = std::strlen(words);
        for (; *pszName != 0; ++pszName) {
            size_t i = 0;
            while (i < cch && pszName[i] == static_cast<unsigned char>(words[i])) ++i;
            if (i == cch) return true;
        }
        return cch == 0;
    }

    Mode m_mode;
    ULONG m_cRef = 1;
    ULONG m_idChunk = 0;
    ULONG m_cwcGiven = 0;
    bool m_fGiven = false;  // the chunk's value was given
    bool m_fEmbeddingSkipped = false;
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
        Mode mode = ChosenMode();
        if (mode == Mode::Create) return E_OUTOFMEMORY;
        auto* pFilter = new (std::nothrow) FailingFilter(mode);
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
