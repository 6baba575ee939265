// The filter object's life, binding by name, and the rule that no fault leaves it holding
// its lock or answering outside its results.
#include "tests/support/AllocationHooks.h"
#include "tests/support/TestSupport.h"

#if !defined(_WIN32)
#include "platform/posix/GdiplusHooks.h"
#include "platform/posix/TestHooks.h"
#endif

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using testing_support::FilterHandle;
using testing_support::LockIsFree;
using testing_support::Printable;
using testing_support::W;
using testing_support::WidePath;

namespace {

// ---- IPersistFile ------------------------------------------------------------------------------

TEST(FileBinding, GetCurFileBeforeLoadFails) {
    FilterHandle h;
    LPOLESTR name = reinterpret_cast<LPOLESTR>(0x1);
    EXPECT_HR(E_FAIL, h.persist()->GetCurFile(&name));
    EXPECT_EQ(reinterpret_cast<LPOLESTR>(0x1), name);
}

TEST(FileBinding, LoadReplacesTheNameExactly) {
    FilterHandle h;
    // Not made absolute, not checked, not changed in case; dwMode is not read.
    const WString names[] = {W(u"C:\\A.JPG"), W(u"relative/b.jpg"), W(u""), W(u"\u00c5 \U0001F600.jpg"),
                             WString(5000, 'x')};
    DWORD mode = 0;
    for (const WString& n : names) {
        SCOPED_TRACE(Printable(n.substr(0, 40)));
        ASSERT_HR(S_OK, h.persist()->Load(n.c_str(), mode));
        mode = mode * 3 + 0x12;
        LPOLESTR first = nullptr, second = nullptr;
        ASSERT_HR(S_OK, h.persist()->GetCurFile(&first));
        ASSERT_HR(S_OK, h.persist()->GetCurFile(&second));
        EXPECT_NE(first, second) << "two calls share one block";
        EXPECT_EQ(Printable(n), Printable(first));
        first[0] = 'Z';
        EXPECT_EQ(Printable(n), Printable(second));
        CoTaskMemFree(first);
        CoTaskMemFree(second);
    }
}

TEST(FileBinding, FixedAnswers) {
    FilterHandle h;
    for (int state = 0; state < 2; ++state) {
        CLSID clsid = {};
        EXPECT_HR(S_OK, h.persist()->GetClassID(&clsid));
        EXPECT_TRUE(IsEqualGUID(CLSID_JpegFilter, clsid));
        EXPECT_HR(S_FALSE, h.persist()->IsDirty());
        EXPECT_HR(E_FAIL, h.persist()->Save(nullptr, TRUE));
        EXPECT_HR(E_FAIL, h.persist()->Save(WIDE("x.jpg"), FALSE));
        EXPECT_HR(S_OK, h.persist()->SaveCompleted(nullptr));
        EXPECT_HR(S_OK, h.persist()->SaveCompleted(WIDE("x.jpg")));
        ASSERT_HR(S_OK, h.persist()->Load(WIDE("bound.jpg"), 0));
    }
}

TEST(FileBinding, NullArgumentsAreRefused) {
    FilterHandle h;
    EXPECT_HR(E_POINTER, h.persist()->Load(nullptr, 0));
    EXPECT_HR(E_POINTER, h.persist()->GetCurFile(nullptr));
    EXPECT_HR(E_POINTER, h.persist()->GetClassID(nullptr));
    EXPECT_TRUE(LockIsFree(h.peer().Lock()));
}

TEST(FileBinding, LoadWithoutMemoryLeavesTheObjectUnbound) {
    FilterHandle h;
    ASSERT_HR(S_OK, h.persist()->Load(WIDE("old.jpg"), 0));
    testing_support::FailNewAt(1);
    HRESULT hr = h.persist()->Load(WIDE("new.jpg"), 0);
    testing_support::FailNewAt(0);
    EXPECT_HR(E_OUTOFMEMORY, hr);
    EXPECT_EQ(nullptr, h.peer().FileName());
    LPOLESTR name = nullptr;
    EXPECT_HR(E_FAIL, h.persist()->GetCurFile(&name));
    ULONG flags = 7;
    EXPECT_HR(E_FAIL, h->Init(0, 0, nullptr, &flags));
    EXPECT_TRUE(LockIsFree(h.peer().Lock()));
}

#if !defined(_WIN32)
TEST(FileBinding, GetCurFileWithoutTaskMemory) {
    FilterHandle h;
    ASSERT_HR(S_OK, h.persist()->Load(WIDE("a.jpg"), 0));
    LPOLESTR name = reinterpret_cast<LPOLESTR>(0x1);
    PalFailTaskAllocation(1);
    EXPECT_HR(E_OUTOFMEMORY, h.persist()->GetCurFile(&name));
    PalFailTaskAllocation(0);
    EXPECT_EQ(nullptr, name);
}

TEST(ValueMemory, GetValueWithoutTaskMemory) {
    for (long n : {1L, 2L}) {  // the PROPVARIANT block, then the string
        SCOPED_TRACE(n);
        FilterHandle h;
        h.peer().Text(corvel::Field::Title) = W(u"Title");
        STAT_CHUNK stat;
        h->GetChunk(&stat);
        h->GetChunk(&stat);
        PROPVARIANT* pv = reinterpret_cast<PROPVARIANT*>(0x1);
        PalFailTaskAllocation(n);
        EXPECT_HR(E_OUTOFMEMORY, h->GetValue(&pv));
        PalFailTaskAllocation(0);
        EXPECT_EQ(reinterpret_cast<PROPVARIANT*>(0x1), pv);
        // The chunk's one value is spent, whatever the call returned; the next chunk works.
        EXPECT_HR(FILTER_E_NO_MORE_VALUES, h->GetValue(&pv));
        h->GetChunk(&stat);
        ASSERT_HR(S_OK, h->GetValue(&pv));
        PropVariantClear(pv);
        CoTaskMemFree(pv);
    }
}
#endif

// ---- lifetime and GDI+ ------------------------------------------------------------------------

TEST(FilterLifetime, FreshObjectReleasesCleanly) {
    LONG before = corvel::ModuleLockCount();
    {
        FilterHandle h;
        EXPECT_NE(0u, h.peer().GdiplusToken());
        EXPECT_EQ(before + 1, corvel::ModuleLockCount());
    }
    EXPECT_EQ(before, corvel::ModuleLockCount());
}

TEST(FilterLifetime, TwoObjectsEachHaveTheirOwnGdiplus) {
    fixtures::TempDir dir;
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Utf16(0x9C9B, u"Still here")};
    WString path = WidePath(testing_support::WriteImage(dir, "p.jpg", layout));
    auto* first = new FilterHandle();
    FilterHandle second;
#if !defined(_WIN32)
    // Wine's GDI+ hands every start-up the same token; the stand-in tells them apart.
    EXPECT_NE(first->peer().GdiplusToken(), second.peer().GdiplusToken());
#endif
    ASSERT_HR(S_OK, second.persist()->Load(path.c_str(), 0));
    delete first;  // its shut-down must not end the other's start-up
    ULONG flags;
    ASSERT_HR(S_OK, second->Init(0, 0, nullptr, &flags));
    EXPECT_EQ("Still here", Printable(second.peer().Text(corvel::Field::Title)));
}

#if !defined(_WIN32)
// Without GDI+ the file is not read, and Init says so; the object ends without shutting down
// a start-up it never had (a token of 0 may be another's).
TEST(FilterLifetime, FailedGdiplusStartup) {
    fixtures::TempDir dir;
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Utf16(0x9C9B, u"Unseen")};
    WString path = WidePath(testing_support::WriteImage(dir, "p.jpg", layout));
    const long strayBefore = PalGdiplusStrayShutdowns();
    {
        PalGdiplusFailNextStartup(1);
        FilterHandle h;
        EXPECT_EQ(0u, h.peer().GdiplusToken());
        ASSERT_HR(S_OK, h.persist()->Load(path.c_str(), 0));
        ULONG flags = 5;
        EXPECT_HR(FILTER_E_ACCESS, h->Init(0, 0, nullptr, &flags));
        EXPECT_EQ(5u, flags);
        EXPECT_TRUE(h.peer().Text(corvel::Field::Title).empty());
        EXPECT_TRUE(h.peer().Contents().empty());
        EXPECT_TRUE(LockIsFree(h.peer().Lock()));
    }
    const long strayAfter = PalGdiplusStrayShutdowns();
    EXPECT_EQ(strayBefore, strayAfter) << "GdiplusShutdown called for the failed start-up";
    // A start-up that worked is shut down with its own token.
    { FilterHandle h; }
    EXPECT_EQ(strayAfter, PalGdiplusStrayShutdowns());
}
#endif

// ---- faults during the harvest -----------------------------------------------------------------

// Every allocation of a harvest made to fail in turn: Init answers S_OK or FILTER_E_ACCESS,
// never writes the flags on a failure, frees its lock, and works again once memory returns.
TEST(HarvestFaults, EveryAllocationFailureIsContained) {
    fixtures::TempDir dir;
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Utf16(0x9C9B, u"A title long enough to need the heap"), fixtures::Ascii(0x010F, "Make"),
                 fixtures::Ascii(0x010E, "A description long enough to need the heap")};
    WString path = WidePath(testing_support::WriteImage(dir, "p.jpg", layout));
    WString full;
    {
        FilterHandle h;
        ASSERT_HR(S_OK, h.persist()->Load(path.c_str(), 0));
        ULONG flags;
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        full = h.peer().Contents();
    }
    int accessFailures = 0;
    for (long n = 1; n <= 100; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        // A fresh object each time: a re-Init reuses the strings' memory and would not allocate.
        FilterHandle h;
        ASSERT_HR(S_OK, h.persist()->Load(path.c_str(), 0));
        ULONG flags = 0xF00D;
        testing_support::FailNewAt(n);
        HRESULT hr = h->Init(0, 0, nullptr, &flags);
        testing_support::FailNewAt(0);
        if (hr == FILTER_E_ACCESS) {
            ++accessFailures;
            EXPECT_EQ(0xF00Du, flags);
            EXPECT_EQ(0u, h.peer().Chunk());
        } else {
            ASSERT_HR(S_OK, hr);
        }
        ASSERT_TRUE(LockIsFree(h.peer().Lock()));
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        ASSERT_EQ(Printable(full), Printable(h.peer().Contents()));
    }
    EXPECT_GT(accessFailures, 0) << "no allocation of the walk was reached";
}

// An item block that cannot be had is a failure, as a text that cannot be built is: the image
// has items that were not read, so Init must not answer as for an image without any.
TEST(HarvestFaults, NoMemoryForTheItemBlockFailsInit) {
    fixtures::TempDir dir;
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Utf16(0x9C9B, u"Title")};
    WString path = WidePath(testing_support::WriteImage(dir, "p.jpg", layout));
    FilterHandle h;
    ASSERT_HR(S_OK, h.persist()->Load(path.c_str(), 0));
    ULONG flags = 0;
    // Once first, so that what GDI+ sets up once per thread is behind us.
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    // The allocations GDI+ makes before the block: the load and the size query, as Init makes them.
    long before = testing_support::NewCount();
    GpImage* image = nullptr;
    GdipLoadImageFromFile(path.c_str(), &image);
    UINT cbTotal = 0, cItems = 0;
    GpStatus status = GdipGetPropertySize(image, &cbTotal, &cItems);
    long used = testing_support::NewCount() - before;
    GdipDisposeImage(image);
    ASSERT_EQ(Ok, status);
    ASSERT_NE(0u, cbTotal);

    flags = 0xF00D;
    testing_support::FailNewAt(used + 1);
    HRESULT hr = h->Init(0, 0, nullptr, &flags);
    testing_support::FailNewAt(0);
    EXPECT_HR(FILTER_E_ACCESS, hr);
    EXPECT_EQ(0xF00Du, flags);
    EXPECT_TRUE(h.peer().Contents().empty()) << Printable(h.peer().Contents());
    EXPECT_EQ(0u, h.peer().Chunk());
    EXPECT_TRUE(LockIsFree(h.peer().Lock()));
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    EXPECT_EQ("Title", Printable(h.peer().Text(corvel::Field::Title)));
}

// Calls from several threads on one object interleave whole: every text read is one that an
// Init produced, never a torn one.
TEST(FilterConcurrency, CallsOnOneObjectInterleaveWhole) {
    fixtures::TempDir dir;
    fixtures::ExifLayout a, b;
    a.ifd0 = {fixtures::Utf16(0x9C9B, u"Alpha alpha alpha")};
    b.ifd0 = {fixtures::Utf16(0x9C9B, u"Beta")};
    WString pathA = WidePath(testing_support::WriteImage(dir, "a.jpg", a));
    WString pathB = WidePath(testing_support::WriteImage(dir, "b.jpg", b));
    FilterHandle h;
    ASSERT_HR(S_OK, h.persist()->Load(pathA.c_str(), 0));
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ULONG flags;
                h.persist()->Load(((i + t) % 2 ? pathA : pathB).c_str(), 0);
                h->Init(0, 0, nullptr, &flags);
                STAT_CHUNK stat;
                h->GetChunk(&stat);
                WCHAR buf[64];
                ULONG cwc = 64;
                HRESULT hr = h->GetText(&cwc, buf);
                if (hr == FILTER_S_LAST_TEXT || hr == S_OK) {
                    WString got(buf, cwc);
                    WString full1 = W(u"Alpha alpha alpha\r\n"), full2 = W(u"Beta\r\n");
                    // Another thread may have moved the walk; a piece is still a piece of one text.
                    if (full1.find(got) == WString::npos && full2.find(got) == WString::npos) ++torn;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_TRUE(LockIsFree(h.peer().Lock()));
}

}  // namespace
