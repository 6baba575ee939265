#include "tools/HostWalk.h"
#include "tools/ResultNames.h"

#include <new>
#include <utility>

// The stand-in's headers have no embeddings or links; Windows' filters may give them.
#ifndef FILTER_E_EMBEDDING_UNAVAILABLE
#  define FILTER_E_EMBEDDING_UNAVAILABLE ((HRESULT)0x80041707L)
#  define FILTER_E_LINK_UNAVAILABLE ((HRESULT)0x80041708L)
#endif

namespace corvel {

namespace {

// GetText's buffer lives on the stack up to this size, as a host's usually does.
constexpr ULONG kStackBuffer = 4096;

class Walk {
public:
    Walk(IFilter* pFilter, const WalkOptions& options, WCHAR* buffer, FileRecord& record)
        : m_pFilter(pFilter), m_options(options), m_buffer(buffer), m_misbehaviour(record.misbehaviour),
          m_failure(record.failure), m_cwcFileLeft(options.cwcMaxFileText) {}

    // The chunks begun so far; the one being read when the walk ran out of memory.
    size_t Chunks() const { return m_cChunks; }

    template <class Method>
    HRESULT Call(WalkCall call, Method method) const {
        if (m_options.observer == nullptr) return method();
        m_options.observer->Before(call);
        HRESULT hr = method();
        m_options.observer->After(call, hr);
        return hr;
    }

    // The count goes both ways: in, it is the buffer's capacity; out, the number of characters the
    // filter says it wrote. It must be reset before each call, or a short answer would shrink the
    // next one's room.
    HRESULT GetText(ULONG& cwc) const {
        cwc = m_options.cwcBuffer;
        return Call(WalkCall::GetText, [&] { return m_pFilter->GetText(&cwc, m_buffer); });
    }

    // The string a successful GetValue gave, if it gave one, goes to the chunk.
    HRESULT GetValue(ChunkRecord* pChunk) {
        PROPVARIANT* pv = nullptr;
        HRESULT hr = Call(WalkCall::GetValue, [&] { return m_pFilter->GetValue(&pv); });
        if (hr != S_OK) return hr;
        if (pv == nullptr) {
            Misbehaves("GetValue answered S_OK and left its PROPVARIANT pointer null");
            return hr;
        }
        // Freed however the chunk's copy ends, out of memory included.
        struct Value {
            PROPVARIANT* pv;
            ~Value() {
                PropVariantClear(pv);
                CoTaskMemFree(pv);
            }
        } value{pv};
        if (pChunk != nullptr) {
            pChunk->valueType = pv->vt;
            if (pv->vt == VT_LPWSTR && pv->pwszVal != nullptr) {
                // An insistent walk keeps the last value: the one before gives its room back.
                m_cwcFileLeft += pChunk->text.size();
                pChunk->text.clear();
                pChunk->hasValue = false;
                const size_t cwc = std::char_traits<WCHAR>::length(pv->pwszVal);
                if (!Holds(*pChunk, cwc, "GetValue gave a string of")) return hr;
                pChunk->text.assign(pv->pwszVal, cwc);
                m_cwcFileLeft -= cwc;
                pChunk->hasValue = true;
            } else if (pv->vt == (VT_VECTOR | VT_LPWSTR) &&
                       (pv->calpwstr.pElems != nullptr || pv->calpwstr.cElems == 0)) {
                pChunk->strings.clear();
                for (ULONG i = 0; i < pv->calpwstr.cElems; ++i)
                    pChunk->strings.emplace_back(pv->calpwstr.pElems[i] != nullptr ? pv->calpwstr.pElems[i] : WIDE(""));
                pChunk->hasStrings = true;
            }
        }
        return hr;
    }

    // Whether cwc more units fit the chunk's and the file's bounds; if not, the filter
    // misbehaves. what: the start of the words that say so.
    bool Holds(const ChunkRecord& chunk, size_t cwc, const char* what) {
        if (cwc <= m_options.cwcMaxChunkText - chunk.text.size() && cwc <= m_cwcFileLeft) return true;
        if (cwc > m_options.cwcMaxChunkText - chunk.text.size())
            Misbehaves(std::string(what) + " more than " + std::to_string(m_options.cwcMaxChunkText) +
                       " characters in chunk " + std::to_string(chunk.stat.idChunk) +
                       (chunk.stat.flags & CHUNK_TEXT ? " and never FILTER_E_NO_MORE_TEXT" : ""));
        else
            Misbehaves(std::string(what) + " more than " + std::to_string(m_options.cwcMaxFileText) +
                       " characters in the file's first " + std::to_string(m_cChunks) + " chunks");
        return false;
    }

    void ReadText(ChunkRecord& chunk) {
        WText& text = chunk.text;
        size_t cIdle = 0;
        for (;;) {
            ULONG cwc = 0;
            HRESULT hr = GetText(cwc);
            if (FAILED(hr)) {
                if (hr != FILTER_E_NO_MORE_TEXT && m_failure.empty())
                    m_failure =
                        "GetText answered " + ResultName(hr) + " in chunk " + std::to_string(chunk.stat.idChunk);
                return;
            }
            if (cwc > m_options.cwcBuffer) {
                // The buffer is all the filter can have written; what it claims beyond is not there.
                text.append(m_buffer, m_options.cwcBuffer);
                Misbehaves("GetText answered " + ResultName(hr) + " with a count of " + std::to_string(cwc) +
                           " characters for a buffer of " + std::to_string(m_options.cwcBuffer));
                return;
            }
            if (cwc != 0) {
                cIdle = 0;
                if (!Holds(chunk, cwc, "GetText gave")) return;
                text.append(m_buffer, cwc);
                m_cwcFileLeft -= cwc;
            } else if (++cIdle == kMaxIdleAnswers) {
                Misbehaves("GetText answered " + ResultName(hr) + " with no text " + std::to_string(cIdle) +
                           " times in a row and never FILTER_E_NO_MORE_TEXT");
                return;
            }
            if (hr == FILTER_S_LAST_TEXT && !m_options.insistent) return;
        }
    }

    void ReadValue(ChunkRecord& chunk) {
        chunk.valueResult = GetValue(&chunk);
        if (!m_options.insistent) return;
        // valueResult keeps the first answer, so the loop is entered only if that one succeeded.
        // Stopped is needed too: a null PROPVARIANT pointer comes with S_OK and would otherwise
        // let the loop go on.
        for (size_t cAgain = 0; chunk.valueResult == S_OK && !Stopped(); ++cAgain) {
            if (cAgain == kMaxIdleAnswers) {
                Misbehaves("GetValue gave " + std::to_string(cAgain) +
                           " more values for one chunk and never FILTER_E_NO_MORE_VALUES");
                return;
            }
            if (GetValue(&chunk) != S_OK) return;
        }
    }

    void ReadChunks(std::vector<ChunkRecord>& chunks) {
        size_t& cChunks = m_cChunks;
        STAT_CHUNK stat;
        auto getChunk = [&] { return m_pFilter->GetChunk(&stat); };
        size_t cSkipped = 0;
        while (!Stopped()) {
            HRESULT hr = Call(WalkCall::GetChunk, getChunk);
            if (hr == FILTER_E_EMBEDDING_UNAVAILABLE || hr == FILTER_E_LINK_UNAVAILABLE) {
                // The next chunk is one that no filter can read: the walk goes on past it.
                if (++cSkipped == kMaxIdleAnswers)
                    Misbehaves("GetChunk answered " + ResultName(hr) + " " + std::to_string(cSkipped) +
                               " times in a row and never FILTER_E_END_OF_CHUNKS");
                continue;
            }
            if (hr != S_OK) {
                if (hr != FILTER_E_END_OF_CHUNKS && m_failure.empty())
                    m_failure = "GetChunk answered " + ResultName(hr) + " after " + std::to_string(cChunks) +
                                (cChunks == 1 ? " chunk" : " chunks");
                break;
            }
            cSkipped = 0;
            if (cChunks == kMaxWalkChunks) {
                Misbehaves("GetChunk gave more than " + std::to_string(kMaxWalkChunks) +
                           " chunks and never FILTER_E_END_OF_CHUNKS");
                break;
            }
            // The records of an earlier walk are reused, with the room their texts had.
            ++cChunks;
            if (cChunks > chunks.size()) chunks.emplace_back();
            ChunkRecord& chunk = chunks[cChunks - 1];
            chunk.stat = stat;
            chunk.hasValue = false;
            chunk.valueResult = S_OK;
            chunk.valueType = VT_EMPTY;
            chunk.text.clear();
            chunk.hasStrings = false;
            chunk.strings.clear();
            if (stat.flags & CHUNK_TEXT) ReadText(chunk);
            else ReadValue(chunk);
        }
        chunks.resize(cChunks);
        if (m_options.insistent && !Stopped()) {
            ULONG cwc = 0;
            GetText(cwc);
            GetValue(nullptr);
        }
    }

private:
    bool Stopped() const { return !m_misbehaviour.empty(); }
    void Misbehaves(std::string what) { m_misbehaviour = std::move(what); }

    IFilter* m_pFilter;
    const WalkOptions& m_options;
    WCHAR* m_buffer;
    std::string& m_misbehaviour;
    std::string& m_failure;
    size_t m_cwcFileLeft;   // the file's bound less the text kept
    size_t m_cChunks = 0;
};

}  // namespace

HRESULT FilterBinding::Bind(IFilter* pFilter) const {
    // File and Stream each set one pointer and pass null for the other, so a non-null stream
    // decides the route.
    if (m_pStream != nullptr) {
        IPersistStream* pPersist = nullptr;
        HRESULT hr = pFilter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&pPersist));
        if (SUCCEEDED(hr)) {
            hr = pPersist->Load(m_pStream);
            // Gives back only the reference QueryInterface added; the caller's own keeps the
            // filter alive.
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
    record.misbehaviour.clear();
    record.failure.clear();
    record.outOfMemoryChunk = 0;
    Walk walk(pFilter, options, buffer, record);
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
    try {
        walk.ReadChunks(record.chunks);
    } catch (const std::bad_alloc&) {
        // What the filter gave, or the words for how it misbehaved, did not fit: the file's
        // walk ends, and what it held is let go at once, for the caller to go on with.
        std::vector<ChunkRecord>().swap(record.chunks);
        std::string().swap(record.misbehaviour);
        record.outOfMemoryChunk = walk.Chunks() != 0 ? walk.Chunks() : 1;
    }
}

}  // namespace corvel
