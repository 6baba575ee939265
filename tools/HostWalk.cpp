#include "tools/HostWalk.h"

namespace corvel {

namespace {

// GetText's buffer lives on the stack up to this size, as a host's usually does.
constexpr ULONG kStackBuffer = 4096;

class Walk {
public:
    Walk(IFilter* pFilter, const WalkOptions& options, WCHAR* buffer)
        : m_pFilter(pFilter), m_options(options), m_buffer(buffer) {}

    template <class Method>
    HRESULT Call(WalkCall call, Method method) const {
        if (m_options.observer == nullptr) return method();
        m_options.observer->Before(call);
        HRESULT hr = method();
        m_options.observer->After(call, hr);
        return hr;
    }

    HRESULT GetText(ULONG& cwc) const {
        cwc = m_options.cwcBuffer;
        return Call(WalkCall::GetText, [&] { return m_pFilter->GetText(&cwc, m_buffer); });
    }

    // The string a successful GetValue gave, if it gave one, goes to the chunk.
    HRESULT GetValue(ChunkRecord* pChunk) const {
        PROPVARIANT* pv = nullptr;
        HRESULT hr = Call(WalkCall::GetValue, [&] { return m_pFilter->GetValue(&pv); });
        if (hr != S_OK) return hr;
        if (pChunk != nullptr && pv->vt == VT_LPWSTR && pv->pwszVal != nullptr) {
            pChunk->text = pv->pwszVal;
            pChunk->hasValue = true;
        }
        PropVariantClear(pv);
        CoTaskMemFree(pv);
        return hr;
    }

    void ReadText(WText& text) const {
        for (;;) {
            ULONG cwc = 0;
            HRESULT hr = GetText(cwc);
            if (FAILED(hr)) return;
            text.append(m_buffer, cwc);
            if (hr == FILTER_S_LAST_TEXT && !m_options.insistent) return;
        }
    }

    void ReadValue(ChunkRecord& chunk) const {
        chunk.valueResult = GetValue(&chunk);
        if (!m_options.insistent) return;
        while (chunk.valueResult == S_OK && GetValue(&chunk) == S_OK) {
        }
    }

    void ReadChunks(std::vector<ChunkRecord>& chunks) const {
        size_t cChunks = 0;
        STAT_CHUNK stat;
        auto getChunk = [&] { return m_pFilter->GetChunk(&stat); };
        while (cChunks < kMaxWalkChunks && Call(WalkCall::GetChunk, getChunk) == S_OK) {
            // The records of an earlier walk are reused, with the room their texts had.
            if (cChunks == chunks.size()) chunks.emplace_back();
            ChunkRecord& chunk = chunks[cChunks++];
            chunk.stat = stat;
            chunk.hasValue = false;
            chunk.valueResult = S_OK;
            chunk.text.clear();
            if (stat.flags & CHUNK_TEXT) ReadText(chunk.text);
            else ReadValue(chunk);
        }
        chunks.resize(cChunks);
        if (m_options.insistent) {
            ULONG cwc = 0;
            GetText(cwc);
            GetValue(nullptr);
        }
    }

private:
    IFilter* m_pFilter;
    const WalkOptions& m_options;
    WCHAR* m_buffer;
};

}  // namespace

HRESULT FilterBinding::Bind(IFilter* pFilter) const {
    if (m_pStream != nullptr) {
        IPersistStream* pPersist = nullptr;
        HRESULT hr = pFilter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&pPersist));
        if (SUCCEEDED(hr)) {
            hr = pPersist->Load(m_pStream);
            pPersist->Release();
        }
        return hr;
    }
    IPersistFile* pPersist = nullptr;
    HRESULT hr = pFilter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pPersist));
    if (SUCCEEDED(hr)) {
        hr = pPersist->Load(m_pszFileName, 0);
        pPersist->Release();
    }
    return hr;
}

const char* WalkCallName(WalkCall call) {
    switch (call) {
    case WalkCall::Load: return "Load";
    case WalkCall::Init: return "Init";
    case WalkCall::GetChunk: return "GetChunk";
    case WalkCall::GetText: return "GetText";
    case WalkCall::GetValue: return "GetValue";
    }
    return "?";
}

void WalkFilter(IFilter* pFilter, const FilterBinding& binding, const WalkOptions& options, FileRecord& record) {
    WCHAR stackBuffer[kStackBuffer];
    std::vector<WCHAR> largeBuffer;
    WCHAR* buffer = stackBuffer;
    if (options.cwcBuffer > kStackBuffer) {
        largeBuffer.resize(options.cwcBuffer);
        buffer = largeBuffer.data();
    }
    Walk walk(pFilter, options, buffer);
    record.init = E_UNEXPECTED;
    record.initFlags = ~0u;
    record.load = walk.Call(WalkCall::Load, [&] { return binding.Bind(pFilter); });
    if (FAILED(record.load) && !options.insistent) {
        record.chunks.clear();
        return;
    }
    record.init = walk.Call(WalkCall::Init, [&] { return pFilter->Init(0, 0, nullptr, &record.initFlags); });
    if (record.init != S_OK && !options.insistent) {
        record.chunks.clear();
        return;
    }
    walk.ReadChunks(record.chunks);
}

}  // namespace corvel
