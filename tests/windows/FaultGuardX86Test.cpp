// The 32-bit guard's own record on the thread's exception list: it comes off again on every
// way out, takes the records the body left below it along, and stands aside for an unwind.
#include "platform/FaultGuard.h"
#include "tests/windows/NoAccessPage.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using corvel::InvokeGuarded;
using testing_support::NoAccessPage;

constexpr HRESULT kFault = HRESULT(0x8004DEADL);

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

struct ListContext {
    volatile BYTE* page;
    EXCEPTION_REGISTRATION_RECORD* beforeInner;
    EXCEPTION_REGISTRATION_RECORD* afterInner;
};

HRESULT FaultOnPage(void* p) noexcept {
    static_cast<ListContext*>(p)->page[0] = 1;
    return S_OK;
}

struct WayOut {
    const char* name;
    HRESULT expected;
    corvel::GuardedFn body;
};

const WayOut kWaysOut[] = {
    {"Result", S_FALSE, [](void*) noexcept { return S_FALSE; }},
    {"Fault", kFault, FaultOnPage},
    {"SoftwareException", kFault, [](void*) noexcept -> HRESULT {
         RaiseException(0xE0C0FFEE, 0, 0, nullptr);
         return S_OK;
     }},
    {"InnerGuardTookTheFault", S_OK, [](void* p) noexcept -> HRESULT {
         auto* c = static_cast<ListContext*>(p);
         c->beforeInner = ExceptionList();
         HRESULT inner = InvokeGuarded(FaultOnPage, c, E_ABORT);
         c->afterInner = ExceptionList();
         return inner == E_ABORT ? S_OK : E_UNEXPECTED;
     }},
};

void PrintTo(const WayOut& wayOut, std::ostream* os) { *os << wayOut.name; }

class ExceptionListWayOut : public testing::TestWithParam<WayOut> {};

TEST_P(ExceptionListWayOut, LeavesTheListAsItWas) {
    NoAccessPage page;
    ListContext context{page.Bytes(), nullptr, nullptr};
    EXCEPTION_REGISTRATION_RECORD* listBefore = ExceptionList();

    EXPECT_EQ(GetParam().expected, InvokeGuarded(GetParam().body, &context, kFault));
    EXPECT_EQ(listBefore, ExceptionList());
    EXPECT_EQ(context.beforeInner, context.afterInner);
}

INSTANTIATE_TEST_SUITE_P(FaultGuard, ExceptionListWayOut, testing::ValuesIn(kWaysOut),
                         [](const testing::TestParamInfo<WayOut>& info) { return info.param.name; });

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
        [](void* p) noexcept -> HRESULT {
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
        [](void* p) noexcept -> HRESULT {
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

}  // namespace
