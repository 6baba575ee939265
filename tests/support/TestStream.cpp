/*
 * Serves a byte array through IStream and disturbs the calls a test has chosen. Each method of
 * ISequentialStream and IStream passes through Fails, which logs it and may call back, raise or
 * order a failure, before the method does its own work. Read and Seek share one position; calls
 * that would change the bytes are refused. QueryInterface, AddRef and Release stay out of the log
 * and the countdowns, but a change of the reference count checks the watched lock, and the last
 * Release destroys the stream.
 */
#include "tests/support/TestStream.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {

// Atomic, so the count holds when streams are made and released on different threads.
std::atomic<long> g_live{0};

void Throw() { throw std::runtime_error("thrown inside the host's stream"); }

const char* OriginName(DWORD origin) {
    switch (origin) {
    case STREAM_SEEK_SET: return "SET";
    case STREAM_SEEK_CUR: return "CUR";
    case STREAM_SEEK_END: return "END";
    }
    return "?";
}

}  // namespace

TestStream* TestStream::Create(const fixtures::Bytes& bytes) { return new TestStream(bytes); }

long TestStream::LiveCount() { return g_live.load(); }

TestStream::TestStream(const fixtures::Bytes& bytes) : m_bytes(bytes) { ++g_live; }

TestStream::~TestStream() { --g_live; }

void TestStream::FailCall(long n, HRESULT hr) {
    m_failIn = n;
    m_failWith = hr;
}

void TestStream::FaultCall(long n, void (*raise)()) {
    m_faultIn = n;
    // Fails calls m_raise without a null test, so null is turned into the default here.
    m_raise = raise != nullptr ? raise : Throw;
}

void TestStream::CallBack(long n, std::function<void()> back) {
    m_backIn = n;
    m_back = std::move(back);
}

// The three countdowns are independent and fire in a fixed order: callback, fault, failure. Each
// rests at 0: armed with 3, it goes to 2, then 1, and fires on the third call, once.
bool TestStream::Fails(const std::string& call, HRESULT& hr) {
    // Logged first, so a call that ends in a fault still leaves its entry.
    m_log.push_back(call);
    if (m_backIn != 0 && --m_backIn == 0) {
        // Moved out before it runs, so the callback can use this stream or arm another CallBack
        // without replacing the function being executed. The countdown is already 0, so calls made
        // inside do not run it again.
        std::function<void()> back = std::move(m_back);
        m_back = nullptr;
        back();
    }
    // When this throws, the failure countdown below is not touched by this call.
    if (m_faultIn != 0 && --m_faultIn == 0) m_raise();
    if (m_failIn != 0 && --m_failIn == 0) {
        m_log.back() += " failed";
        hr = m_failWith;
        return true;
    }
    return false;
}

void TestStream::CheckLock() {
    if (m_watched != nullptr && !LockIsFree(*m_watched)) ++m_lockedCalls;
}

HRESULT TestStream::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_ISequentialStream) &&
        !IsEqualGUID(riid, IID_IStream))
        return E_NOINTERFACE;
    *ppvObject = static_cast<IStream*>(this);
    // Goes through CheckLock as well, so a successful QueryInterface under the watched lock counts
    // as a locked call.
    AddRef();
    return S_OK;
}

ULONG TestStream::AddRef() {
    CheckLock();
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG TestStream::Release() {
    // Must come before the decrement: after it the object may be gone, which is also why the new
    // count is kept in a local.
    CheckLock();
    LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT TestStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    // Zeroed before Fails, so the caller sees 0 even when the call fails or faults.
    if (pcbRead != nullptr) *pcbRead = 0;
    HRESULT hr = S_OK;
    if (Fails("Read(" + std::to_string(cb) + ")", hr)) return hr;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    // Seek may leave the position past the end; the test keeps the unsigned subtraction from
    // wrapping.
    ULONGLONG left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    // With 10 bytes, position 8 and cb 4, left is 2: two bytes are copied, the log reads
    // "Read(4)=2" and the answer is S_FALSE.
    ULONG got = left < cb ? static_cast<ULONG>(left) : cb;
    if (got != 0) std::memcpy(pv, m_bytes.data() + m_position, got);
    m_position += got;
    if (pcbRead != nullptr) *pcbRead = got;
    m_log.back() += "=" + std::to_string(got);
    return got < cb ? S_FALSE : S_OK;
}

HRESULT TestStream::Write(const void*, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    // Preset to the method's usual answer; Fails overwrites it only for a failure the test
    // ordered, so its result need not be looked at. The other calls without work of their own do
    // the same.
    HRESULT hr = STG_E_ACCESSDENIED;
    Fails("Write(" + std::to_string(cb) + ")", hr);
    return hr;
}

HRESULT TestStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    HRESULT hr = S_OK;
    if (Fails("Seek(" + std::to_string(dlibMove.QuadPart) + "," + OriginName(dwOrigin) + ")", hr)) return hr;
    LONGLONG base = 0;
    switch (dwOrigin) {
    case STREAM_SEEK_SET: break;
    case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
    case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_bytes.size()); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // Test streams are small: no sum here overflows.
    LONGLONG to = base + dlibMove.QuadPart;
    // Checked before m_position is set, so a refused seek leaves it as it was. With 100 bytes, -10
    // from END gives 90, and -101 is refused.
    if (to < 0) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<ULONGLONG>(to);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = m_position;
    return S_OK;
}

HRESULT TestStream::SetSize(ULARGE_INTEGER) {
    HRESULT hr = STG_E_ACCESSDENIED;
    Fails("SetSize", hr);
    return hr;
}

HRESULT TestStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    HRESULT hr = E_NOTIMPL;
    Fails("CopyTo", hr);
    return hr;
}

HRESULT TestStream::Commit(DWORD) {
    HRESULT hr = S_OK;
    Fails("Commit", hr);
    return hr;
}

HRESULT TestStream::Revert() {
    HRESULT hr = S_OK;
    Fails("Revert", hr);
    return hr;
}

HRESULT TestStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    HRESULT hr = STG_E_INVALIDFUNCTION;
    Fails("LockRegion", hr);
    return hr;
}

HRESULT TestStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    HRESULT hr = STG_E_INVALIDFUNCTION;
    Fails("UnlockRegion", hr);
    return hr;
}

HRESULT TestStream::Stat(STATSTG* pstatstg, DWORD) {
    HRESULT hr = S_OK;
    if (Fails("Stat", hr)) return hr;
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    // Leaves pwcsName null whatever the flag asks, so the caller gets no name to free.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = m_bytes.size();
    pstatstg->grfMode = STGM_READ;
    return S_OK;
}

HRESULT TestStream::Clone(IStream** ppstm) {
    if (ppstm != nullptr) *ppstm = nullptr;
    HRESULT hr = E_NOTIMPL;
    Fails("Clone", hr);
    return hr;
}

}  // namespace testing_support
