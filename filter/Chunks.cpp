// The chunk walk: one text chunk (the contents text), then one value chunk for each row of
// the value table, always all of them and in this order. Never touches the file.
#include "filter/JpegFilter.h"
#include "platform/FaultGuard.h"

#include <cstring>

namespace {

// Chunk 1 is the contents text; chunk i + 2 is the value of corvel::kValues[i].
constexpr ULONG kChunkCount = 1 + corvel::kValueCount;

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
    if (m_nChunk > kChunkCount || m_nChunk == 0) return FILTER_E_END_OF_CHUNKS;

    const bool fText = m_nChunk == 1;
    pStat->idChunk = m_nChunk;
    pStat->breakType = CHUNK_NO_BREAK;
    pStat->flags = fText ? CHUNK_TEXT : CHUNK_VALUE;
    pStat->locale = GetSystemDefaultLCID();
    pStat->attribute.guidPropSet = fText ? kStorage : FMTID_SummaryInformation;
    pStat->attribute.psProperty.ulKind = PRSPEC_PROPID;
    pStat->attribute.psProperty.propid = fText ? PID_STG_CONTENTS : corvel::kValues[m_nChunk - 2].propid;
    // Every chunk names the text chunk as its source.
    pStat->idChunkSource = 1;
    pStat->cwcStartSource = 0;
    pStat->cwcLenSource = 0;
    return S_OK;
}

SCODE JpegFilter::GetText(ULONG* pcwcBuffer, WCHAR* awcBuffer) {
    if (pcwcBuffer == nullptr) return FILTER_E_NO_MORE_TEXT;
    // The lock is taken outside the guard, so that a caught fault cannot skip leaving it.
    EnterCriticalSection(&m_csFilter);
    HRESULT hr = corvel::GuardFaults(FILTER_E_NO_MORE_TEXT, [this, pcwcBuffer, awcBuffer]() -> HRESULT {
        const ULONG cwcText = static_cast<ULONG>(m_strContents.size());
        if (m_nChunk != 1 || m_cwcTextPos == cwcText) {
            *pcwcBuffer = 0;
            return FILTER_E_NO_MORE_TEXT;
        }
        ULONG cwc = cwcText - m_cwcTextPos;
        if (*pcwcBuffer < cwc) cwc = *pcwcBuffer;
        if (cwc != 0) {
            if (awcBuffer == nullptr) return FILTER_E_NO_MORE_TEXT;
            std::memcpy(awcBuffer, m_strContents.data() + m_cwcTextPos, cwc * sizeof(WCHAR));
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

    if (m_nChunk < 2 || m_nChunk > kChunkCount) return FILTER_E_NO_VALUES;
    const corvel::ValueRow& row = corvel::kValues[m_nChunk - 2];
    const WString& primary = FieldText(row.primary);
    const WString& text = !primary.empty() ? primary : FieldText(row.fallback);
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

SCODE JpegFilter::BindRegion(FILTERREGION /*origPos*/, REFIID /*riid*/, void** /*ppunk*/) { return E_NOTIMPL; }
