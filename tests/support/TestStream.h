// A read-only stream of the test's own over bytes in memory, as a host hands one to the filter:
// it logs every call made of it, can make any one of them fail (with an error, or with a fault
// the test raises) or call back into the test first, and can check that its AddRef and Release
// come while a given lock is free.
#pragma once

#include "platform/Win32.h"
#include "tests/fixtures/FixtureBuilder.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class TestStream final : public IStream {
public:
    // A new stream at position 0; the caller holds its one reference.
    static TestStream* Create(const fixtures::Bytes& bytes);
    // Streams made by Create and not yet destroyed, in this process.
    static long LiveCount();

    // The n-th call of the stream's own methods from now on (1 for the next one) answers hr
    // and does nothing else; a failed Read reads nothing. 0 turns it off.
    void FailCall(long n, HRESULT hr);
    // The n-th call from now on calls raise in place of the method: a C++ throw by default,
    // or what the test gives (an access violation, a RaiseException). 0 turns it off.
    void FaultCall(long n, void (*raise)() = nullptr);
    // The n-th call from now on runs back first, as a host whose stream pumps messages or
    // calls back, then does its work. 0 turns it off.
    void CallBack(long n, std::function<void()> back);

    // One entry per call of the stream's own methods, such as "Seek(0,SET)" or "Read(4096)=4096".
    const std::vector<std::string>& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    // From now on, an AddRef or Release made while cs is held (by the caller or anyone) is
    // counted in LockedCalls. Null stops it.
    void WatchLock(CRITICAL_SECTION* cs) { m_watched = cs; }
    long LockedCalls() const { return m_lockedCalls; }
    // The count of references, read without changing it.
    ULONG References() const { return static_cast<ULONG>(m_cRef); }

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
    explicit TestStream(const fixtures::Bytes& bytes);
    ~TestStream();

    // Logs the call and says whether it is the one to fail (hr set) or to fault (raises).
    bool Fails(const std::string& call, HRESULT& hr);
    void CheckLock();

    volatile LONG m_cRef = 1;
    fixtures::Bytes m_bytes;
    ULONGLONG m_position = 0;
    std::vector<std::string> m_log;
    long m_failIn = 0;
    HRESULT m_failWith = S_OK;
    long m_faultIn = 0;
    void (*m_raise)() = nullptr;
    long m_backIn = 0;
    std::function<void()> m_back;
    CRITICAL_SECTION* m_watched = nullptr;
    long m_lockedCalls = 0;
};

}  // namespace testing_support
