// The structured-exception guard under a real dispatcher, on either architecture: whatever
// reaches its frame becomes the onFault result, except what a nearer handler takes and the
// two exceptions that must not be swallowed.
#include "platform/FaultGuard.h"
#include "tests/windows/NoAccessPage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using corvel::GuardFaults;
using corvel::InvokeGuarded;
using testing_support::NoAccessPage;

constexpr HRESULT kFault = HRESULT(0x8004DEADL);

struct FaultCase {
    const char* name;
    void (*fault)(volatile BYTE* page);
};

const FaultCase kFaultCases[] = {
    {"Read", [](volatile BYTE* page) { (void)page[0]; }},
    {"Write", [](volatile BYTE* page) { page[4095] = 1; }},
    {"Execute", [](volatile BYTE* page) { reinterpret_cast<void (*)()>(const_cast<BYTE*>(page))(); }},
    {"NullRead", [](volatile BYTE*) {
         volatile BYTE* volatile null = nullptr;
         (void)*null;
     }},
    {"DivideByZero", [](volatile BYTE*) {
#if defined(__aarch64__)
         // ARM64's divide gives 0 for a zero divisor, so MSVC's code checks the divisor and
         // breaks with this code, which Windows raises as EXCEPTION_INT_DIVIDE_BY_ZERO.
         __asm__ volatile("brk #0xf004");
#else
         // Both volatile, or g++ works out 1 / x without dividing.
         volatile int dividend = 1, divisor = 0;
         volatile int quotient = dividend / divisor;
         (void)quotient;
#endif
     }},
    {"IllegalInstruction", [](volatile BYTE*) { __builtin_trap(); }},
    {"Breakpoint", [](volatile BYTE*) { __debugbreak(); }},
    // Software exceptions that nothing inside took: an application's own code, MSVC's C++
    // exception (another runtime's throw escaping GDI+), one that may not be continued.
    {"RaiseException", [](volatile BYTE*) { RaiseException(0xE0C0FFEE, 0, 0, nullptr); }},
    {"MsvcCppException", [](volatile BYTE*) {
         ULONG_PTR info[3] = {0x19930520, 0, 0};
         RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, info);
     }},
    // A debugger notification whose raiser left it unhandled ends the process unless taken.
    {"UnhandledPrintNotification", [](volatile BYTE*) {
         static const char text[] = "corvel: raised with no handler\n";
         ULONG_PTR info[2] = {sizeof text, reinterpret_cast<ULONG_PTR>(text)};
         RaiseException(DBG_PRINTEXCEPTION_C, 0, 2, info);
     }},
};

void PrintTo(const FaultCase& faultCase, std::ostream* os) { *os << faultCase.name; }

// What a faulting body sees: how to fault, and how far it got.
struct FaultContext {
    const FaultCase* faultCase;
    volatile BYTE* page;
    volatile bool before;
    volatile bool after;
};

class FaultKind : public testing::TestWithParam<FaultCase> {
protected:
    NoAccessPage m_page;
};

TEST_P(FaultKind, BecomesOnFault) {
    FaultContext context{&GetParam(), m_page.Bytes(), false, false};

    HRESULT hr = InvokeGuarded(
        [](void* p) noexcept -> HRESULT {
            auto* c = static_cast<FaultContext*>(p);
            c->before = true;
            c->faultCase->fault(c->page);
            c->after = true;
            return S_OK;
        },
        &context, kFault);

    EXPECT_EQ(kFault, hr);
    EXPECT_TRUE(context.before);
    EXPECT_FALSE(context.after) << "execution went on past the fault";
    // And the next call is guarded as well.
    EXPECT_EQ(kFault, InvokeGuarded(
                          [](void* p) noexcept -> HRESULT {
                              static_cast<FaultContext*>(p)->faultCase->fault(static_cast<FaultContext*>(p)->page);
                              return S_OK;
                          },
                          &context, kFault));
}

INSTANTIATE_TEST_SUITE_P(FaultGuard, FaultKind, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(FaultGuard, PassesTheBodysResultThrough) {
    // S_FALSE is 1, the value the x86 resume point sees after a fault.
    for (HRESULT result : {S_OK, S_FALSE, E_FAIL, E_OUTOFMEMORY, FILTER_E_END_OF_CHUNKS, kFault}) {
        SCOPED_TRACE(testing::Message() << std::hex << result);
        HRESULT hr =
            InvokeGuarded([](void* p) noexcept { return *static_cast<HRESULT*>(p); }, &result, E_UNEXPECTED);
        EXPECT_EQ(result, hr);
    }
}

TEST(FaultGuard, GuardFaultsCatchesCppExceptionsAndFaults) {
    NoAccessPage page;

    EXPECT_EQ(kFault, GuardFaults(kFault, []() -> HRESULT { throw std::runtime_error("thrown in the body"); }));

    // The body's own catch (...) sees no structured exception: g++ cannot catch one.
    bool caughtInBody = false;
    EXPECT_EQ(kFault, GuardFaults(kFault, [&]() -> HRESULT {
                  try {
                      page.Bytes()[0] = 1;
                  } catch (...) {
                      caughtInBody = true;
                  }
                  return S_OK;
              }));
    EXPECT_FALSE(caughtInBody);

    // C++ exceptions still work after the guard's way out of a fault.
    EXPECT_EQ(kFault, GuardFaults(kFault, []() -> HRESULT { throw 42; }));
    EXPECT_EQ(S_OK, GuardFaults(kFault, [] { return S_OK; }));
}

LONG g_printNotifications = 0;

LONG WINAPI CountPrintNotifications(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode == DBG_PRINTEXCEPTION_C) ++g_printNotifications;
    return EXCEPTION_CONTINUE_SEARCH;
}

// Handlers nearer to the fault than the guard keep what they take, and the body goes on: a
// catch in the body (on x64 a C++ throw is a structured exception that passes the dispatcher),
// and system code's own handler (OutputDebugString raises DBG_PRINTEXCEPTION_C and catches it).
TEST(FaultGuard, LeavesWhatANearerHandlerTakes) {
    int caught = 0;
    EXPECT_EQ(S_FALSE, GuardFaults(kFault, [&]() -> HRESULT {
                  for (int i = 0; i < 3; ++i) {
                      try {
                          throw std::runtime_error("caught in the body");
                      } catch (const std::runtime_error&) {
                          ++caught;
                      }
                  }
                  return S_FALSE;
              }));
    EXPECT_EQ(3, caught);

    // Watched on its way (a vectored handler sees every exception first), to show it was raised.
    g_printNotifications = 0;
    PVOID watch = AddVectoredExceptionHandler(1, CountPrintNotifications);
    HRESULT hr = InvokeGuarded(
        [](void*) noexcept -> HRESULT {
            OutputDebugStringA("corvel: a notification the raiser handles\n");
            return S_FALSE;
        },
        nullptr, kFault);
    RemoveVectoredExceptionHandler(watch);
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(1, g_printNotifications);
}

// A guard page hit is not the guard's to take: it goes on to the top-level filter, which here
// resumes it, so that the body finishes (the hit has cleared the guard).
DWORD g_topLevelSaw = 0;

LONG WINAPI ResumeGuardPageHit(EXCEPTION_POINTERS* pointers) {
    g_topLevelSaw = pointers->ExceptionRecord->ExceptionCode;
    return g_topLevelSaw == EXCEPTION_GUARD_PAGE ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

// What the system raises for a guard page hit, seen first by a vectored handler that clears the
// page's protection and resumes. Wine's 32-bit side under qemu-i386 (a kernel that runs no
// 32-bit code) raises EXCEPTION_ILLEGAL_INSTRUCTION for every page fault, a guard page's too:
// qemu's signal carries no x86 trap number (Wine logs "Got unexpected trap -1"), so Wine never
// learns that the fault was a page fault, nor clears the guard.
DWORD g_guardHitRaised = 0;
void* g_guardHitPage = nullptr;

LONG WINAPI ClearAndResume(EXCEPTION_POINTERS* pointers) {
    // Only the first: the illegal instruction's record names no address.
    if (g_guardHitRaised == 0) g_guardHitRaised = pointers->ExceptionRecord->ExceptionCode;
    DWORD old;
    VirtualProtect(g_guardHitPage, 1, PAGE_READWRITE, &old);
    return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD GuardPageHitCode() {
    auto* page = static_cast<volatile BYTE*>(
        VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD));
    if (page == nullptr) return 0;
    g_guardHitRaised = 0;
    g_guardHitPage = const_cast<BYTE*>(page);
    PVOID watch = AddVectoredExceptionHandler(1, ClearAndResume);
    page[0] = 1;
    RemoveVectoredExceptionHandler(watch);
    VirtualFree(const_cast<BYTE*>(page), 0, MEM_RELEASE);
    return g_guardHitRaised;
}

TEST(FaultGuard, LetsGuardPageHitsPass) {
    if (DWORD raised = GuardPageHitCode(); raised != EXCEPTION_GUARD_PAGE) {
        char why[200];
        wsprintfA(why, "this system raises 0x%08lX, not EXCEPTION_GUARD_PAGE, for a guard page hit "
                       "(Wine's 32-bit side under qemu-i386 does): there is no guard page hit to let pass",
                  static_cast<unsigned long>(raised));
        GTEST_SKIP() << why;
    }
    auto* page = static_cast<volatile BYTE*>(
        VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD));
    ASSERT_NE(nullptr, page);
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ResumeGuardPageHit);
    g_topLevelSaw = 0;
    HRESULT hr = InvokeGuarded(
        [](void* p) noexcept -> HRESULT {
            static_cast<volatile BYTE*>(p)[0] = 7;
            return S_OK;
        },
        const_cast<BYTE*>(page), kFault);
    SetUnhandledExceptionFilter(previous);

    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(EXCEPTION_GUARD_PAGE, g_topLevelSaw);
    EXPECT_EQ(7, page[0]);
    VirtualFree(const_cast<BYTE*>(page), 0, MEM_RELEASE);
}

struct NestedContext {
    volatile BYTE* page;
    HRESULT inner;
};

HRESULT FaultOnPage(void* p) noexcept {
    static_cast<NestedContext*>(p)->page[0] = 1;
    return S_OK;
}

TEST(FaultGuard, InnerGuardCatchesItsFaultAndTheOuterBodyGoesOn) {
    NoAccessPage page;
    NestedContext context{page.Bytes(), S_OK};

    HRESULT hr = InvokeGuarded(
        [](void* p) noexcept -> HRESULT {
            auto* c = static_cast<NestedContext*>(p);
            c->inner = InvokeGuarded(FaultOnPage, c, E_ABORT);
            return S_FALSE;
        },
        &context, kFault);

    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(E_ABORT, context.inner);
}

TEST(FaultGuard, OuterGuardCatchesAFaultAfterTheInnerOneReturned) {
    NoAccessPage page;
    NestedContext context{page.Bytes(), S_FALSE};

    HRESULT hr = InvokeGuarded(
        [](void* p) noexcept -> HRESULT {
            auto* c = static_cast<NestedContext*>(p);
            c->inner = InvokeGuarded([](void*) noexcept { return S_OK; }, nullptr, E_ABORT);
            return FaultOnPage(c);
        },
        &context, kFault);

    EXPECT_EQ(kFault, hr);
    EXPECT_EQ(S_OK, context.inner);
}

TEST(FaultGuard, CatchesFaultAfterFaultOnOneThread) {
    NoAccessPage page;
    NestedContext context{page.Bytes(), S_OK};
    int caught = 0;
    for (int i = 0; i < 2000; ++i) caught += InvokeGuarded(FaultOnPage, &context, kFault) == kFault;
    EXPECT_EQ(2000, caught);
}

TEST(FaultGuard, ThreadsGuardAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    NoAccessPage page;
    std::atomic<int> waiting{kThreads};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            NestedContext context{page.Bytes(), S_OK};
            HRESULT own = MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, t);
            --waiting;
            while (waiting > 0) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                if (InvokeGuarded(FaultOnPage, &context, kFault) != kFault) ++wrong;
                HRESULT hr = InvokeGuarded([](void* p) noexcept { return *static_cast<HRESULT*>(p); }, &own, kFault);
                if (hr != own) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
