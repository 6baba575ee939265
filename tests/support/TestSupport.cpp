/*
 * Supplies what the unit tests share: a filter object held through four interfaces, image bytes in
 * the form the build can read, a stream over a file, escaped text for messages and a probe of a
 * lock. WriteImage puts the output of ImageBytes in a temporary directory.
 */
#include "tests/support/TestSupport.h"

#include <thread>

namespace testing_support {

std::string Printable(const WString& s) {
    std::string out;
    for (WCHAR c : s) {
        auto u = static_cast<unsigned>(c);
        if (u == '\r') out += "\\r";
        else if (u == '\n') out += "\\n";
        else if (u >= 0x20 && u < 0x7F) out += static_cast<char>(u);
        else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u%04X", u);
            out += buf;
        }
    }
    return out;
}

// Creation gives one reference and each successful QueryInterface adds one, which the destructor
// gives back one by one.
FilterHandle::FilterHandle() {
    void* pv = nullptr;
    HRESULT hr = corvel::CreateFilterInstance(nullptr, IID_IFilter, &pv);
    // The destructor does not run after a throwing constructor; nothing is held yet at this point.
    if (FAILED(hr)) throw std::runtime_error("CreateFilterInstance failed: " + corvel::ResultName(hr));
    m_pFilter = static_cast<IFilter*>(pv);
    m_pFilter->QueryInterface(IID_IPersistFile, &pv);
    m_pPersist = static_cast<IPersistFile*>(pv);
    m_pFilter->QueryInterface(IID_IPersistStream, &pv);
    m_pPersistStream = static_cast<IPersistStream*>(pv);
    m_pFilter->QueryInterface(IID_IInitializeWithStream, &pv);
    m_pInitialize = static_cast<IInitializeWithStream*>(pv);
}

FilterHandle::~FilterHandle() {
    if (m_pInitialize) m_pInitialize->Release();
    if (m_pPersistStream) m_pPersistStream->Release();
    if (m_pPersist) m_pPersist->Release();
    if (m_pFilter) m_pFilter->Release();
}

fixtures::Bytes ImageBytes(const fixtures::ExifLayout& layout) {
#if defined(_WIN32)
    return fixtures::BuildTiffImage(layout);
#else
    return fixtures::BuildJpeg(layout);
#endif
}

std::string WriteImage(const fixtures::TempDir& dir, const std::string& name, const fixtures::ExifLayout& layout) {
    return dir.File(name, ImageBytes(layout));
}

IStream* OpenFileStream(const WString& path) {
    IStream* pStream = nullptr;
    HRESULT hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                        nullptr, &pStream);
    // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_HR(S_OK, hr) << "opening a stream over " << Printable(path);
    return pStream;
}

bool LockIsFree(CRITICAL_SECTION& cs) {
    // Another thread, because a critical section is re-entrant on its owner.
    bool free = false;
    std::thread probe([&cs, &free] {
        // Does not wait, so a held lock gives false at once where EnterCriticalSection would block
        // the join below.
        free = TryEnterCriticalSection(&cs) != FALSE;
        if (free) LeaveCriticalSection(&cs);
    });
    // The thread uses locals by reference, so it must end before free is read and the function
    // returns.
    probe.join();
    return free;
}

}  // namespace testing_support
