// One page that faults on every read, write and execute, for the tests of caught faults.
#pragma once

#include <windows.h>

namespace testing_support {

class NoAccessPage {
public:
    NoAccessPage()
        : m_pBytes(static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS))) {}
    ~NoAccessPage() { VirtualFree(m_pBytes, 0, MEM_RELEASE); }
    NoAccessPage(const NoAccessPage&) = delete;
    NoAccessPage& operator=(const NoAccessPage&) = delete;

    volatile BYTE* Bytes() const { return m_pBytes; }
    template <class T>
    T* as() const { return reinterpret_cast<T*>(m_pBytes); }

private:
    BYTE* m_pBytes;
};

}  // namespace testing_support
