// The chunk walk: one text chunk (the contents text), then one value chunk for each row of
// the value table, always all of them and in this order. With the administrator's setting on,
// two more follow: the Keywords value and a second text chunk of what people wrote. Never
// touches the file.
#include "filter/JpegFilter.h"
#include "platform/FaultGuard.h"

#include <cstring>

namespace {

// Chunk 1 is the contents text; chunk i + 2 is the value of corvel::kValues[i]. The setting
// on: then the Keywords value and the extra text.
constexpr ULONG kChunkCount = 1 + corvel::kValueCount;
constexpr ULONG kKeywordsChunk = kChunkCount + 1;
constexpr ULONG kExtraChunk = kChunkCount + 2;

const GUID kStorage = PSGUID_STORAGE;

}  // namespace

SCODE JpegFilter::GetChunk(STAT_CHUNK* pStat) {
    if (pStat == nullptr) return E_POINTER;
    CriticalSectionLock lock(m_csFilter);
    // From the host's code inside Init's harvest: the walk stays at its start for Init's caller.
    if (m_fHarvesting) return E_UNEXPECTED;
    // Raised on every call, the failing ones too: only Init starts the walk over.
    ++m_nChunk;
    m_cwcTextPos = 0;
    m_fValueReturned = false;
    if (m_nChunk > (m_fPeople ? kExtraChunk : kChunkCount) || m_nChunk == 0) return FILTER_E_END_OF_CHUNKS;

    const bool fText = m_nChunk == 1 || m_nChunk == kExtraChunk;
    pStat->idChunk = m_nChunk;
    pStat->breakType = CHUNK_NO_BREAK;
    pStat->flags = fText ? CHUNK_TEXT : CHUNK_VALUE;
    pStat->locale = GetSystemDefaultLCID();
    pStat->attribute.guidPropSet = fText ? kStorage : FMTID_SummaryInformation;
    pStat->attribute.psProperty.ulKind = PRSPEC_PROPID;
    pStat->attribute.psProperty.propid = fText                        ? PID_STG_CONTENTS
                                         : m_nChunk == kKeywordsChunk ? PIDSI_KEYWORDS
                                                                      : corvel::kValues[m_nChunk - 2].propid;
    // A text chunk is its own source; every value chunk names the first text chunk.
    pStat->idChunkSource = m_nChunk == kExtraChunk ? kExtraChunk : 1;
    pStat->cwcStartSource = 0;
    pStat->cwcLenSource = 0;
    return S_OK;
}

SCODE JpegFilter::GetText(ULONG* pcwcBuffer, WCHAR* awcBuffer) {
    if (pcwcBuffer == nullptr) return FILTER_E_NO_MORE_TEXT;
    // The lock is taken outside the guard, so that a caught fault cannot skip leaving it.
    EnterCriticalSection(&m_csFilter);
    HRESULT hr = corvel::GuardFaults(FILTER_E_NO_MORE_TEXT, [this, pcwcBuffer, awcBuffer]() -> HRESULT {
        const WString& text = m_nChunk == kExtraChunk && m_fPeople ? m_strExtra : m_strContents;
        const ULONG cwcText = static_cast<ULONG>(text.size());
        if ((m_nChunk != 1 && &text == &m_strContents) || m_cwcTextPos == cwcText) {
            *pcwcBuffer = 0;
            return FILTER_E_NO_MORE_TEXT;
        }
        ULONG cwc = cwcText - m_cwcTextPos;
        if (*pcwcBuffer < cwc) cwc = *pcwcBuffer;
        if (cwc != 0) {
            if (awcBuffer == nullptr) return FILTER_E_NO_MORE_TEXT;
            std::memcpy(awcBuffer, text.data() + m_cwcTextPos, cwc * sizeof(WCHAR));
        }
        // Advanced only once the copy has completed.
        m_cwcTextPos += cwc;
        *pcwcBuffer = cwc;
        return m_cwcTextPos == cwcText ? FILTER_S_LAST_TEXT : S_OK;
    });
    LeaveCriticalSection(&m_csFilter);
    return hr;
}

SCODE JpegFilter::GetValue(PROPVARIANT** ppPropValue) {
    if (ppPropValue == nullptr) return E_POINTER;
    CriticalSectionLock lock(m_csFilter);
    if (m_fHarvesting) return E_UNEXPECTED;  // as in GetChunk
    if (m_fValueReturned) return FILTER_E_NO_MORE_VALUES;
    // Used up before the chunk is looked at: a failing call spends the chunk's one value too.
    m_fValueReturned = true;

    if (m_fPeople && m_nChunk == kKeywordsChunk) {
        PROPVARIANT* pKeywords = MakeStringVectorValue(m_vecKeywords);
        if (pKeywords == nullptr) return E_OUTOFMEMORY;
        *ppPropValue = pKeywords;
        return S_OK;
    }
    if (m_nChunk < 2 || m_nChunk > kChunkCount) return FILTER_E_NO_VALUES;
    const corvel::ValueRow& row = corvel::kValues[m_nChunk - 2];
    const WString& primary = FieldText(row.primary);
    const WString& fallback = FieldText(row.fallback);
    // What people wrote comes in only where both tags are empty; it is empty with the setting off.
    const WString& text = !primary.empty()    ? primary
                          : !fallback.empty() ? fallback
                                              : m_astrDescriptiveValues[m_nChunk - 2];
    PROPVARIANT* pValue = MakeStringValue(text.c_str());
    if (pValue == nullptr) return E_OUTOFMEMORY;
    *ppPropValue = pValue;
    return S_OK;
}

PROPVARIANT* JpegFilter::MakeStringValue(LPCWSTR pszText) {
    auto* pValue = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT)));
    if (pValue == nullptr) return nullptr;
    std::memset(pValue, 0, sizeof(PROPVARIANT));
    size_t cwc = std::char_traits<WCHAR>::length(pszText);
    auto* pszCopy = static_cast<LPWSTR>(CoTaskMemAlloc((cwc + 1) * sizeof(WCHAR)));
    if (pszCopy == nullptr) {
        CoTaskMemFree(pValue);
        return nullptr;
    }
    std::memcpy(pszCopy, pszText, (cwc + 1) * sizeof(WCHAR));
    pValue->vt = VT_LPWSTR;
    pValue->pwszVal = pszCopy;
    return pValue;
}

PROPVARIANT* JpegFilter::MakeStringVectorValue(const std::vector<WString>& texts) {
    auto* pValue = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT)));
    if (pValue == nullptr) return nullptr;
    std::memset(pValue, 0, sizeof(PROPVARIANT));
    auto* apsz = static_cast<LPWSTR*>(CoTaskMemAlloc((texts.size() != 0 ? texts.size() : 1) * sizeof(LPWSTR)));
    ULONG cDone = 0;
    for (; apsz != nullptr && cDone < texts.size(); ++cDone) {
        const size_t cb = (texts[cDone].size() + 1) * sizeof(WCHAR);
        apsz[cDone] = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
        if (apsz[cDone] == nullptr) break;
        std::memcpy(apsz[cDone], texts[cDone].c_str(), cb);
    }
    if (apsz == nullptr || cDone != texts.size()) {
        for (ULONG i = 0; apsz != nullptr && i < cDone; ++i) CoTaskMemFree(apsz[i]);
        CoTaskMemFree(apsz);
        CoTaskMemFree(pValue);
        return nullptr;
    }
    pValue->vt = VT_VECTOR | VT_LPWSTR;
    pValue->calpwstr.cElems = cDone;
    pValue->calpwstr.pElems = apsz;
    return pValue;
}

SCODE JpegFilter::BindRegion(FILTERREGION /*origPos*/, REFIID /*riid*/, void** /*ppunk*/) { return E_NOTIMPL; }
