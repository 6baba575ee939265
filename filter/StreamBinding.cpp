// IPersistStream and IInitializeWithStream: binding to a stream the host opened, for hosts
// that hold no file name (an item in an archive or a mail store, BindIFilterFromStream, a
// property system host). The object keeps a reference to the stream until it is bound to
// something else or destroyed; Init reads it from its start. Nothing is ever written.
//
// The stream's AddRef and Release are calls into the host, so they are made outside the lock.
#include "filter/JpegFilter.h"

HRESULT JpegFilter::Load(IStream* pStm) { return BindStream(pStm, false); }

HRESULT JpegFilter::Save(IStream* /*pStm*/, BOOL /*fClearDirty*/) { return E_NOTIMPL; }

HRESULT JpegFilter::GetSizeMax(ULARGE_INTEGER* /*pcbSize*/) { return E_NOTIMPL; }

// Binds once in the object's life; a second call is refused and changes nothing, whatever
// was bound in between. A Load of either kind neither counts as that once nor is refused after
// it: the newest binding wins. grfMode is not read, as Load's dwMode is not: the filter reads.
HRESULT JpegFilter::Initialize(IStream* pstream, DWORD /*grfMode*/) { return BindStream(pstream, true); }

// The bound stream, taken out of the object; the caller releases it after leaving the lock.
IStream* JpegFilter::TakeStream() {
    IStream* pStream = m_pStream;
    m_pStream = nullptr;
    return pStream;
}

HRESULT JpegFilter::BindStream(IStream* pStream, bool fInitialize) {
    // A NULL stream binds nothing and does not use up Initialize's one call.
    if (pStream == nullptr) return E_POINTER;
    pStream->AddRef();
    HRESULT hr = S_OK;
    IStream* pRelease = pStream;  // the stream replaced, or this one when the call is refused
    EnterCriticalSection(&m_csFilter);
    if (fInitialize && m_fInitialized) {
        hr = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    } else {
        m_fInitialized = m_fInitialized || fInitialize;
        pRelease = TakeStream();
        m_pStream = pStream;
        delete[] m_pszFileName;
        m_pszFileName = nullptr;
    }
    LeaveCriticalSection(&m_csFilter);
    if (pRelease != nullptr) pRelease->Release();
    return hr;
}
