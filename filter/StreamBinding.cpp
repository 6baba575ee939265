// IPersistStream and IInitializeWithStream: binding to a stream the host opened, for hosts
// that hold no file name (an item in an archive or a mail store, BindIFilterFromStream, a
// property system host). The object keeps a reference to the stream until it is bound to
// something else or destroyed. The object's data starts where the stream stands when it is
// bound (0 for a stream over a whole file), and every Init reads from there. Nothing is ever
// written.
//
// The stream's AddRef, Seek and Release are calls into the host, so they are made outside the
// lock.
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
    // A NULL stream binds nothing and does not use up Initialize's one call; nor does a stream
    // that cannot tell where it stands, since where its data starts is then unknown.
    if (pStream == nullptr) return E_POINTER;
    pStream->AddRef();
    LARGE_INTEGER none;
    none.QuadPart = 0;
    ULARGE_INTEGER start;
    start.QuadPart = 0;
    HRESULT hr = pStream->Seek(none, STREAM_SEEK_CUR, &start);
    IStream* pRelease = pStream;  // the stream replaced, or this one when the call is refused
    if (SUCCEEDED(hr)) {
        hr = S_OK;
        EnterCriticalSection(&m_csFilter);
        if (m_fHarvesting) {
            hr = E_UNEXPECTED;
        } else if (fInitialize && m_fInitialized) {
            hr = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        } else {
            m_fInitialized = m_fInitialized || fInitialize;
            pRelease = TakeStream();
            m_pStream = pStream;
            m_ullStreamStart = start.QuadPart;
            delete[] m_pszFileName;
            m_pszFileName = nullptr;
        }
        LeaveCriticalSection(&m_csFilter);
    }
    if (pRelease != nullptr) pRelease->Release();
    return hr;
}
