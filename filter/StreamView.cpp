#include "filter/StreamView.h"

#include <cstdint>
#include <new>

StreamView* StreamView::Create(IStream* pStream, ULONGLONG ullBase) {
    return new (std::nothrow) StreamView(pStream, ullBase);
}

StreamView::StreamView(IStream* pStream, ULONGLONG ullBase)
    : m_cRef(1), m_pStream(pStream), m_ullBase(ullBase), m_ullPos(0) {
    m_pStream->AddRef();
}

StreamView::~StreamView() { m_pStream->Release(); }

HRESULT StreamView::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_ISequentialStream) &&
        !IsEqualGUID(riid, IID_IStream))
        return E_NOINTERFACE;
    *ppvObject = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
}

ULONG StreamView::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG StreamView::Release() {
    LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT StreamView::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    ULONG cbRead = 0;
    HRESULT hr = m_pStream->Read(pv, cb, &cbRead);
    m_ullPos += cbRead;
    if (pcbRead != nullptr) *pcbRead = cbRead;
    return hr;
}

HRESULT StreamView::Write(const void* /*pv*/, ULONG /*cb*/, ULONG* pcbWritten) {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
}

// SET is moved by the base; CUR and END go to the host's stream as they are, so that a host
// that seeks cheaply one way is asked that way. A seek that would land before the base puts
// the stream back where it was and fails, as a seek before 0 does.
HRESULT StreamView::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    LARGE_INTEGER move = dlibMove;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        if (dlibMove.QuadPart < 0 || m_ullBase > static_cast<ULONGLONG>(INT64_MAX) ||
            static_cast<ULONGLONG>(dlibMove.QuadPart) > static_cast<ULONGLONG>(INT64_MAX) - m_ullBase)
            return STG_E_INVALIDFUNCTION;
        move.QuadPart = static_cast<LONGLONG>(m_ullBase + static_cast<ULONGLONG>(dlibMove.QuadPart));
        break;
    case STREAM_SEEK_CUR:
    case STREAM_SEEK_END: break;
    default: return STG_E_INVALIDFUNCTION;
    }
    ULARGE_INTEGER at;
    at.QuadPart = 0;
    HRESULT hr = m_pStream->Seek(move, dwOrigin, &at);
    if (FAILED(hr)) return hr;
    if (at.QuadPart < m_ullBase) {
        LARGE_INTEGER back;
        back.QuadPart = static_cast<LONGLONG>(m_ullBase + m_ullPos);
        m_pStream->Seek(back, STREAM_SEEK_SET, nullptr);
        return STG_E_INVALIDFUNCTION;
    }
    m_ullPos = at.QuadPart - m_ullBase;
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = m_ullPos;
    return hr;
}

HRESULT StreamView::SetSize(ULARGE_INTEGER /*libNewSize*/) { return STG_E_ACCESSDENIED; }

HRESULT StreamView::CopyTo(IStream* /*pstm*/, ULARGE_INTEGER /*cb*/, ULARGE_INTEGER* pcbRead,
                           ULARGE_INTEGER* pcbWritten) {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    return E_NOTIMPL;
}

// Nothing is ever written, so nothing is pending.
HRESULT StreamView::Commit(DWORD /*grfCommitFlags*/) { return S_OK; }

HRESULT StreamView::Revert() { return S_OK; }

HRESULT StreamView::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT StreamView::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

// The host's answer, with the size of what lies past the base.
HRESULT StreamView::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    HRESULT hr = m_pStream->Stat(pstatstg, grfStatFlag);
    if (SUCCEEDED(hr) && pstatstg != nullptr)
        pstatstg->cbSize.QuadPart = pstatstg->cbSize.QuadPart > m_ullBase ? pstatstg->cbSize.QuadPart - m_ullBase : 0;
    return hr;
}

HRESULT StreamView::Clone(IStream** ppstm) {
    if (ppstm != nullptr) *ppstm = nullptr;
    return E_NOTIMPL;
}
