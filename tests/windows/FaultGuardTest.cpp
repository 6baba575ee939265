// The structured-exception guard under a real dispatcher: faults become the onFault result,
// the thread's exception list comes back as it was, and everything else passes through.
#include "platform/FaultGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using corvel::GuardFaults;
using corvel::InvokeGuarded;

// NT_TIB::ExceptionList of this thread, at FS:[0] (NtCurrentTeb() from mingw-w64's headers
// draws a false -Warray-bounds from GCC 12).
EXCEPTION_REGISTRATION_RECORD* ExceptionList() {
    EXCEPTION_REGISTRATION_RECORD* head;
    __asm__ volatile("movl %%fs:%c1, %0" : "=r"(head) : "i"(offsetof(NT_TIB, ExceptionList)));
    return head;
}

void SetExceptionList(EXCEPTION_REGISTRATION_RECORD* head) {
    __asm__ volatile("movl %0, %%fs:%c1" : : "r"(head), "i"(offsetof(NT_TIB, ExceptionList)) : "memory");
}

// One page that faults on every read, write and execute.
class NoAccessPage {
public:
    NoAccessPage()
        : m_pBytes(static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS))) {}
    ~NoAccessPage() { VirtualFree(m_pBytes, 0, MEM_RELEASE); }
    NoAccessPage(const NoAccessPage&) = delete;
    NoAccessPage& operator=(const NoAccessPage&) = delete;

    volatile BYTE* Bytes() const { return m_pBytes; }

private:
    BYTE* m_pBytes;
};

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
         // Both volatile, or g++ works out 1 / x without dividing.
         volatile int dividend = 1, divisor = 0;
         volatile int quotient = dividend / divisor;
         (void)quotient;
     }},
    {"IllegalInstruction", [](volatile BYTE*) { __builtin_trap(); }},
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

TEST_P(FaultKind, BecomesOnFaultAndRestoresTheList) {
    FaultContext context{&GetParam(), m_page.Bytes(), false, false};
    auto* listBefore = ExceptionList();

    HRESULT hr = InvokeGuarded(
        [](void* p) -> HRESULT {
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
    EXPECT_EQ(listBefore, ExceptionList());
}

INSTANTIATE_TEST_SUITE_P(FaultGuard, FaultKind, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(FaultGuard, PassesTheBodysResultThrough) {
    // S_FALSE is 1, the value the resume point sees after a fault.
    for (HRESULT result : {S_OK, S_FALSE, E_FAIL, E_OUTOFMEMORY, FILTER_E_END_OF_CHUNKS, kFault}) {
        SCOPED_TRACE(testing::Message() << std::hex << result);
        auto* listBefore = ExceptionList();
        HRESULT hr = InvokeGuarded([](void* p) { return *static_cast<HRESULT*>(p); }, &result, E_UNEXPECTED);
        EXPECT_EQ(result, hr);
        EXPECT_EQ(listBefore, ExceptionList());
    }
}

TEST(FaultGuard, GuardFaultsCatchesCppExceptionsAndFaults) {
    NoAccessPage page;
    auto* listBefore = ExceptionList();

    EXPECT_EQ(kFault, GuardFaults(kFault, []() -> HRESULT { throw std::runtime_error("thrown in the body"); }));
    EXPECT_EQ(listBefore, ExceptionList());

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
    EXPECT_EQ(listBefore, ExceptionList());

    // C++ exceptions still work after the longjmp out of a fault.
    EXPECT_EQ(kFault, GuardFaults(kFault, []() -> HRESULT { throw 42; }));
    EXPECT_EQ(S_OK, GuardFaults(kFault, [] { return S_OK; }));
}

// A software exception is not the guard's to take: it goes on to the top-level filter, which
// here resumes it so that the body can finish.
constexpr DWORD kSoftwareException = 0xE0C0FFEE;
DWORD g_topLevelSaw = 0;

LONG WINAPI ResumeSoftwareException(EXCEPTION_POINTERS* pointers) {
    g_topLevelSaw = pointers->ExceptionRecord->ExceptionCode;
    return g_topLevelSaw == kSoftwareException ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

TEST(FaultGuard, LetsSoftwareExceptionsPass) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ResumeSoftwareException);
    g_topLevelSaw = 0;
    HRESULT hr = InvokeGuarded(
        [](void*) -> HRESULT {
            RaiseException(kSoftwareException, 0, 0, nullptr);
            return S_OK;
        },
        nullptr, kFault);
    SetUnhandledExceptionFilter(previous);

    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(kSoftwareException, g_topLevelSaw);
}

struct NestedContext {
    volatile BYTE* page;
    HRESULT inner;
    EXCEPTION_REGISTRATION_RECORD* listBeforeInner;
    EXCEPTION_REGISTRATION_RECORD* listAfterInner;
};

HRESULT FaultOnPage(void* p) {
    static_cast<NestedContext*>(p)->page[0] = 1;
    return S_OK;
}

TEST(FaultGuard, InnerGuardCatchesItsFaultAndTheOuterBodyGoesOn) {
    NoAccessPage page;
    NestedContext context{page.Bytes(), S_OK, nullptr, nullptr};
    auto* listBefore = ExceptionList();

    HRESULT hr = InvokeGuarded(
        [](void* p) -> HRESULT {
            auto* c = static_cast<NestedContext*>(p);
            c->listBeforeInner = ExceptionList();
            c->inner = InvokeGuarded(FaultOnPage, c, E_ABORT);
            c->listAfterInner = ExceptionList();
            return S_FALSE;
        },
        &context, kFault);

    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(E_ABORT, context.inner);
    EXPECT_EQ(context.listBeforeInner, context.listAfterInner);
    EXPECT_EQ(listBefore, ExceptionList());
}

TEST(FaultGuard, OuterGuardCatchesAFaultAfterTheInnerOneReturned) {
    NoAccessPage page;
    NestedContext context{page.Bytes(), S_FALSE, nullptr, nullptr};
    auto* listBefore = ExceptionList();

    HRESULT hr = InvokeGuarded(
        [](void* p) -> HRESULT {
            auto* c = static_cast<NestedContext*>(p);
            c->inner = InvokeGuarded([](void*) { return S_OK; }, nullptr, E_ABORT);
            return FaultOnPage(c);
        },
        &context, kFault);

    EXPECT_EQ(kFault, hr);
    EXPECT_EQ(S_OK, context.inner);
    EXPECT_EQ(listBefore, ExceptionList());
}

// A record of the body's own that lets every exception pass, as the __finally frames of
// system code do: the guard must unwind it, so that its cleanup runs, not just drop it.
struct HandlerCalls {
    int dispatching;
    int unwinding;
};

struct PassingRecord {
    EXCEPTION_REGISTRATION_RECORD record;
    HandlerCalls* calls;
};

EXCEPTION_DISPOSITION NTAPI CountAndPass(EXCEPTION_RECORD* exception, PVOID frame, CONTEXT*, PVOID) {
    HandlerCalls* calls = static_cast<PassingRecord*>(frame)->calls;
    ++((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0 ? calls->unwinding : calls->dispatching);
    return ExceptionContinueSearch;
}

struct UnwindContext {
    volatile BYTE* page;
    HandlerCalls calls;
};

TEST(FaultGuard, UnwindsTheRecordsTheBodyLeftOnTheList) {
    NoAccessPage page;
    UnwindContext context{page.Bytes(), {0, 0}};
    auto* listBefore = ExceptionList();

    HRESULT hr = InvokeGuarded(
        [](void* p) -> HRESULT {
            auto* c = static_cast<UnwindContext*>(p);
            // On the stack, where the dispatcher accepts records; the fault skips its pop.
            PassingRecord passing{{}, &c->calls};
            passing.record.Next = ExceptionList();
            passing.record.Handler = &CountAndPass;
            SetExceptionList(&passing.record);
            c->page[0] = 1;
            SetExceptionList(passing.record.Next);
            return S_OK;
        },
        &context, kFault);

    EXPECT_EQ(kFault, hr);
    EXPECT_EQ(1, context.calls.dispatching);
    EXPECT_EQ(1, context.calls.unwinding);
    EXPECT_EQ(listBefore, ExceptionList());
}

// An outer frame that took an exception unwinds every record below it, the guard's too; the
// guard must stand aside then, even for an access violation, and let the unwind go on.
TEST(FaultGuard, StandsAsideWhenAnOuterFrameUnwindsPastIt) {
    HandlerCalls outerCalls{0, 0};
    PassingRecord outer{{ExceptionList(), &CountAndPass}, &outerCalls};
    SetExceptionList(&outer.record);

    HRESULT hr = InvokeGuarded(
        [](void* p) -> HRESULT {
            EXCEPTION_RECORD violation{};
            violation.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
            RtlUnwind(p, nullptr, &violation, nullptr);
            return ExceptionList() == p ? S_OK : E_UNEXPECTED;
        },
        &outer.record, kFault);
    EXCEPTION_REGISTRATION_RECORD* listAfter = ExceptionList();
    SetExceptionList(outer.record.Next);

    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(&outer.record, listAfter);
}

TEST(FaultGuard, CatchesFaultAfterFaultOnOneThread) {
    NoAccessPage page;
    NestedContext context{page.Bytes(), S_OK, nullptr, nullptr};
    auto* listBefore = ExceptionList();
    int caught = 0;
    for (int i = 0; i < 2000; ++i) {
        caught += InvokeGuarded(FaultOnPage, &context, kFault) == kFault;
        ASSERT_EQ(listBefore, ExceptionList()) << "after fault " << i;
    }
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
            NestedContext context{page.Bytes(), S_OK, nullptr, nullptr};
            HRESULT own = MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, t);
            auto* listBefore = ExceptionList();
            --waiting;
            while (waiting > 0) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                if (InvokeGuarded(FaultOnPage, &context, kFault) != kFault) ++wrong;
                HRESULT hr = InvokeGuarded([](void* p) { return *static_cast<HRESULT*>(p); }, &own, kFault);
                if (hr != own) ++wrong;
                if (ExceptionList() != listBefore) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
