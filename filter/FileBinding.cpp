// IPersistFile: binding by name. Load only stores the name; Init reads the file. The filter
// never writes a file, so the saving side answers fixed results.
#include "filter/JpegFilter.h"

#include <cstring>
#include <new>

HRESULT JpegFilter::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_JpegFilter;
    return S_OK;
}

HRESULT JpegFilter::IsDirty() { return S_FALSE; }

HRESULT JpegFilter::Load(LPCOLESTR pszFileName, DWORD /*dwMode*/) {
    if (pszFileName == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    IStream* pOldStream = nullptr;
    {
        CriticalSectionLock lock(m_csFilter);
        // From the host's code inside a harvest of its stream: the binding stays.
        if (m_fHarvesting) return E_UNEXPECTED;
        pOldStream = TakeStream();
        size_t cwc = std::char_traits<WCHAR>::length(pszFileName);
        // The old name goes first: a failed allocation leaves the object unbound, not bound to it.
        delete[] m_pszFileName;
        m_pszFileName = new (std::nothrow) WCHAR[cwc + 1];
        if (m_pszFileName == nullptr)
            hr = E_OUTOFMEMORY;
        else
            std::memcpy(m_pszFileName, pszFileName, (cwc + 1) * sizeof(WCHAR));
    }
    // The host's stream is let go outside the lock: its Release is a call into the host.
    if (pOldStream != nullptr) pOldStream->Release();
    return hr;
}

HRESULT JpegFilter::Save(LPCOLESTR /*pszFileName*/, BOOL /*fRemember*/) { return E_FAIL; }

HRESULT JpegFilter::SaveCompleted(LPCOLESTR /*pszFileName*/) { return S_OK; }

// Bound to a stream, there is no name to give: the answer is an unbound object's.
HRESULT JpegFilter::GetCurFile(LPOLESTR* ppszFileName) {
    if (ppszFileName == nullptr) return E_POINTER;
    CriticalSectionLock lock(m_csFilter);
    if (m_pszFileName == nullptr) return E_FAIL;
    size_t cb = (std::char_traits<WCHAR>::length(m_pszFileName) + 1) * sizeof(WCHAR);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
    if (*ppszFileName == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*ppszFileName, m_pszFileName, cb);
    return S_OK;
}
