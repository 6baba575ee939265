// Faults raised inside Init's image work, and by a flags pointer the host got wrong: whatever
// is raised there, Init answers FILTER_E_ACCESS with the lock free, the item block freed and
// the image disposed.
//
// This program brings its own GDI+: the flat functions below are linked in place of
// gdiplus.dll's, so that they can fault at each step of the work. It also replaces the global
// operator delete, to see the item block go.
#include "platform/Gdiplus.h"
#include "tests/support/TestSupport.h"
#include "tests/windows/NoAccessPage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

using testing_support::FilterHandle;
using testing_support::LockIsFree;
using testing_support::NoAccessPage;
using testing_support::Printable;

namespace {

// Flags: the fake faults nowhere; Init's pFlags points into a page no one may write.
enum class Step { None, Load, PropertySize, AllPropertyItems, ItemValue, Dispose, Flags };
enum class Raise { AccessViolation, SoftwareException, CppException };

// The fake GDI+'s state: where to fault and how, and what the filter did with what it got.
struct FakeGdiplus {
    Step faultAt = Step::None;
    Raise raise = Raise::AccessViolation;
    volatile BYTE* noAccess = nullptr;
    int loads = 0;
    int disposes = 0;
    void* disposed = nullptr;
    void* block = nullptr;
    bool blockFreed = false;
};
FakeGdiplus g_gdiplus;

// The one image the fake loads; only its address is used.
int g_image;
GpImage* const kImage = reinterpret_cast<GpImage*>(&g_image);

const char kDescription[] = "Harbour";

void FaultIfAt(Step step) {
    if (g_gdiplus.faultAt != step) return;
    switch (g_gdiplus.raise) {
    case Raise::AccessViolation: g_gdiplus.noAccess[0] = 1; break;
    // MSVC's C++ exception code: another runtime's throw escaping GDI+.
    case Raise::SoftwareException: RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); break;
    case Raise::CppException: throw std::runtime_error("thrown inside GDI+");
    }
}

}  // namespace

// Out of line, as g++ would otherwise see free() meet the new-expressions it inlines into.
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p != nullptr && p == g_gdiplus.block) g_gdiplus.blockFreed = true;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

extern "C" {

GpStatus WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput*, void*) {
    *token = 1;
    return Ok;
}

VOID WINAPI GdiplusShutdown(ULONG_PTR) {}

GpStatus WINAPI GdipLoadImageFromFile(const WCHAR*, GpImage** image) {
    ++g_gdiplus.loads;
    // Set before the fault, as a load that got far enough to allocate would.
    *image = kImage;
    FaultIfAt(Step::Load);
    return Ok;
}

GpStatus WINAPI GdipGetPropertySize(GpImage* image, UINT* totalBufferSize, UINT* numProperties) {
    if (image != kImage) return InvalidParameter;
    FaultIfAt(Step::PropertySize);
    *totalBufferSize = sizeof(PropertyItem) + sizeof kDescription;
    *numProperties = 1;
    return Ok;
}

GpStatus WINAPI GdipGetAllPropertyItems(GpImage* image, UINT totalBufferSize, UINT numProperties,
                                        PropertyItem* allItems) {
    if (image != kImage || totalBufferSize != sizeof(PropertyItem) + sizeof kDescription || numProperties != 1)
        return InvalidParameter;
    g_gdiplus.block = allItems;
    g_gdiplus.blockFreed = false;
    FaultIfAt(Step::AllPropertyItems);
    // ImageDescription, ASCII; at ItemValue its value lies in a page the walk may not read.
    char* value = reinterpret_cast<char*>(allItems + 1);
    std::memcpy(value, kDescription, sizeof kDescription);
    allItems[0] = {0x010E, sizeof kDescription, PropertyTagTypeASCII, value};
    if (g_gdiplus.faultAt == Step::ItemValue) allItems[0].value = const_cast<BYTE*>(g_gdiplus.noAccess);
    return Ok;
}

GpStatus WINAPI GdipDisposeImage(GpImage* image) {
    ++g_gdiplus.disposes;
    g_gdiplus.disposed = image;
    FaultIfAt(Step::Dispose);
    return Ok;
}

}  // extern "C"

namespace {

struct InitFaultCase {
    const char* name;
    Step step;
    Raise raise;
};

const InitFaultCase kInitFaultCases[] = {
    {"LoadAccessViolation", Step::Load, Raise::AccessViolation},
    {"LoadSoftwareException", Step::Load, Raise::SoftwareException},
    {"LoadCppException", Step::Load, Raise::CppException},
    {"PropertySizeAccessViolation", Step::PropertySize, Raise::AccessViolation},
    {"PropertySizeSoftwareException", Step::PropertySize, Raise::SoftwareException},
    {"AllPropertyItemsAccessViolation", Step::AllPropertyItems, Raise::AccessViolation},
    {"AllPropertyItemsSoftwareException", Step::AllPropertyItems, Raise::SoftwareException},
    {"AllPropertyItemsCppException", Step::AllPropertyItems, Raise::CppException},
    {"ItemValueInANoAccessPage", Step::ItemValue, Raise::AccessViolation},
    {"DisposeAccessViolation", Step::Dispose, Raise::AccessViolation},
    {"DisposeSoftwareException", Step::Dispose, Raise::SoftwareException},
    {"FlagsInANoAccessPage", Step::Flags, Raise::AccessViolation},
};

void PrintTo(const InitFaultCase& c, std::ostream* os) { *os << c.name; }

class InitFault : public testing::TestWithParam<InitFaultCase> {
protected:
    void SetUp() override {
        g_gdiplus = FakeGdiplus{};
        g_gdiplus.noAccess = m_page.Bytes();
        ASSERT_HR(S_OK, h.persist()->Load(L"C:\\photos\\harbour.jpg", 0));
    }
    void TearDown() override { g_gdiplus = FakeGdiplus{}; }

    NoAccessPage m_page;
    FilterHandle h;
};

TEST_P(InitFault, AnswersAccessAndReleasesEverything) {
    const InitFaultCase& c = GetParam();
    g_gdiplus.faultAt = c.step;
    g_gdiplus.raise = c.raise;
    ULONG flags = 0xFFFFFFFF;

    EXPECT_HR(FILTER_E_ACCESS, h->Init(0, 0, nullptr, c.step == Step::Flags ? m_page.as<ULONG>() : &flags));
    EXPECT_EQ(0xFFFFFFFFu, flags) << "the fault path wrote the flags";
    EXPECT_TRUE(LockIsFree(h.peer().Lock()));
    EXPECT_EQ(1, g_gdiplus.loads);
    // Once: a fault inside the disposal is not followed by a second one.
    EXPECT_EQ(1, g_gdiplus.disposes);
    EXPECT_EQ(static_cast<void*>(kImage), g_gdiplus.disposed);
    if (c.step >= Step::AllPropertyItems) {
        EXPECT_NE(nullptr, g_gdiplus.block);
        EXPECT_TRUE(g_gdiplus.blockFreed) << "the item block leaked";
    }

    // The object goes on: the next Init harvests.
    g_gdiplus = FakeGdiplus{};
    EXPECT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ("Harbour", Printable(h.peer().Text(corvel::Field::Description)));
    EXPECT_EQ(1, g_gdiplus.disposes);
    EXPECT_TRUE(g_gdiplus.blockFreed);
}

INSTANTIATE_TEST_SUITE_P(InitFault, InitFault, testing::ValuesIn(kInitFaultCases),
                         [](const testing::TestParamInfo<InitFaultCase>& info) { return info.param.name; });

}  // namespace
