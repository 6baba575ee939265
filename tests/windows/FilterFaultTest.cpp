// Faults the filter catches under Windows: a host buffer it may not touch.
#include "tests/support/TestSupport.h"
#include "tests/windows/NoAccessPage.h"

#include <windows.h>

using testing_support::FilterHandle;
using testing_support::LockIsFree;
using testing_support::NoAccessPage;
using testing_support::Printable;
using testing_support::W;

namespace {

class GetTextFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.peer().Contents() = W(u"Sunset\r\nHarbour\r\n");
        STAT_CHUNK stat;
        ASSERT_EQ(S_OK, h->GetChunk(&stat));
    }
    // The object is unharmed: the lock is free and the whole text is still to come.
    void ExpectUnharmed() {
        EXPECT_TRUE(LockIsFree(h.peer().Lock()));
        EXPECT_EQ(0u, h.peer().TextPos());
        WCHAR buf[64];
        ULONG cwc = 64;
        EXPECT_HR(FILTER_S_LAST_TEXT, h->GetText(&cwc, buf));
        EXPECT_EQ("Sunset\\r\\nHarbour\\r\\n", Printable(WString(buf, cwc)));
    }
    FilterHandle h;
    NoAccessPage page;
};

TEST_F(GetTextFaultTest, BufferInANoAccessPage) {
    ULONG cwc = 8;
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(&cwc, page.as<WCHAR>()));
    EXPECT_EQ(8u, cwc) << "the fault path wrote the count";
    ExpectUnharmed();
}

TEST_F(GetTextFaultTest, CountInANoAccessPage) {
    WCHAR buf[8];
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(page.as<ULONG>(), buf));
    ExpectUnharmed();
}

TEST_F(GetTextFaultTest, BufferEndingInANoAccessPage) {
    // The copy runs off the end of a readable page into a forbidden one.
    auto* region = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    ASSERT_TRUE(VirtualProtect(region + 4096, 4096, PAGE_NOACCESS, &old));
    ULONG cwc = 16;
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(&cwc, reinterpret_cast<WCHAR*>(region + 4096 - 6)));
    VirtualFree(region, 0, MEM_RELEASE);
    ExpectUnharmed();
}

}  // namespace
