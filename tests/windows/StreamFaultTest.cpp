// Faults raised by the host's stream while Init reads it, under Windows: structured exceptions
// inside its Seek (the filter's own call) and inside the first Read that GDI+ makes of it. The
// guard catches them as it catches faults inside GDI+: FILTER_E_ACCESS, the flags unwritten,
// the lock free, and the next Init harvests.
#include "tests/support/TestStream.h"
#include "tests/support/TestSupport.h"
#include "tests/windows/NoAccessPage.h"

#include <string>
#include <vector>

using testing_support::FilterHandle;
using testing_support::LockIsFree;
using testing_support::NoAccessPage;
using testing_support::Printable;
using testing_support::TestStream;

namespace {

NoAccessPage* g_page = nullptr;

void RaiseAccessViolation() { g_page->Bytes()[0] = 1; }
// MSVC's C++ exception code: another runtime's throw escaping the host's stream.
void RaiseSoftwareException() { RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

struct StreamFaultCase {
    const char* name;
    const char* call;  // the first call of this method faults
    void (*raise)();
};

void PrintTo(const StreamFaultCase& c, std::ostream* os) { *os << c.name; }

const StreamFaultCase kStreamFaultCases[] = {
    {"SeekAccessViolation", "Seek", RaiseAccessViolation},
    {"SeekSoftwareException", "Seek", RaiseSoftwareException},
    {"ReadAccessViolation", "Read", RaiseAccessViolation},
    {"ReadSoftwareException", "Read", RaiseSoftwareException},
};

class StreamFault : public testing::TestWithParam<StreamFaultCase> {
protected:
    void SetUp() override { g_page = &m_page; }
    void TearDown() override { g_page = nullptr; }

    NoAccessPage m_page;
};

TEST_P(StreamFault, AnswersAccessWithTheLockFree) {
    const StreamFaultCase& c = GetParam();
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Ascii(0x010E, "Harbour")};
    TestStream* stream = TestStream::Create(testing_support::ImageBytes(layout));
    FilterHandle h;
    ASSERT_HR(S_OK, h.persistStream()->Load(stream));
    stream->Release();
    ULONG flags = 0;
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    ASSERT_EQ("Harbour", Printable(h.peer().Text(corvel::Field::Description)));
    const std::vector<std::string> calls = stream->Log();
    size_t n = 0;
    while (n < calls.size() && calls[n].rfind(c.call, 0) != 0) ++n;
    ASSERT_LT(n, calls.size()) << "Init made no " << c.call;

    stream->FaultCall(static_cast<long>(n + 1), c.raise);
    flags = 0xFFFFFFFF;
    EXPECT_HR(FILTER_E_ACCESS, h->Init(0, 0, nullptr, &flags));
    stream->FaultCall(0);
    EXPECT_EQ(0xFFFFFFFFu, flags) << "the fault path wrote the flags";
    EXPECT_TRUE(LockIsFree(h.peer().Lock()));
    EXPECT_EQ(0u, h.peer().Chunk());

    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ("Harbour", Printable(h.peer().Text(corvel::Field::Description)));
}

INSTANTIATE_TEST_SUITE_P(StreamFault, StreamFault, testing::ValuesIn(kStreamFaultCases),
                         [](const testing::TestParamInfo<StreamFaultCase>& info) { return info.param.name; });

}  // namespace
