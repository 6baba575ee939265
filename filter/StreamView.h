// A read-only view of a host's stream from a given offset on: what GDI+ is handed, so that
// the photo starts where the host's data started whatever GDI+ seeks to (Wine's GDI+ seeks to
// 0 first). Read goes straight to the host's stream, into the caller's buffer; positions are
// relative to the offset; nothing is written.
#pragma once

#include "platform/Win32.h"

class StreamView final : public IStream {
public:
    // A view that holds a reference to pStream, positioned at 0 as far as it knows: the caller
    // seeks it there (Seek(0, SET)) before the first Read. Null when there is no memory. The
    // caller holds the view's one reference.
    static StreamView* Create(IStream* pStream, ULONGLONG ullBase);

    // ---- IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // ---- ISequentialStream
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    // ---- IStream
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

private:
    StreamView(IStream* pStream, ULONGLONG ullBase);
    ~StreamView();
    StreamView(const StreamView&) = delete;
    StreamView& operator=(const StreamView&) = delete;

    volatile LONG m_cRef;
    IStream* m_pStream;
    ULONGLONG m_ullBase;
    ULONGLONG m_ullPos;  // relative to m_ullBase; kept to undo a seek that lands before it
};
