// The structured-exception guard for 32-bit Windows. mingw-w64's g++ has no __try, so the
// guard does by hand what an MSVC __except frame does: it pushes a registration record on the
// thread's exception list (the TIB's ExceptionList, FS:[0]); the system's dispatcher calls the
// record's handler for every exception raised below it that no nearer record handled, and the
// handler unwinds the records pushed since and jumps back into InvokeGuarded.
//
// g++ for i686 mingw unwinds C++ exceptions with DWARF tables, not through this list, so a
// throw never reaches the handler; GuardFaults catches those inside the body.
#include "platform/FaultGuard.h"
#include "platform/windows/FaultGuardCodes.h"

namespace corvel {
namespace {

struct GuardFrame {
    // First, so that the establisher frame the dispatcher hands the handler is the GuardFrame.
    EXCEPTION_REGISTRATION_RECORD record;
    void* resume[5];  // __builtin_setjmp's buffer
};

// The head of this thread's exception list, FS:[0]. Read and written here rather than through
// NtCurrentTeb(), whose mingw-w64 definition draws a false -Warray-bounds from GCC 12.
EXCEPTION_REGISTRATION_RECORD* ListHead() {
    EXCEPTION_REGISTRATION_RECORD* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetListHead(EXCEPTION_REGISTRATION_RECORD* head) {
    // "memory": the record's fields are stored before the dispatcher can see it.
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

EXCEPTION_DISPOSITION NTAPI OnException(EXCEPTION_RECORD* exception, PVOID establisherFrame,
                                        CONTEXT*, PVOID) {
    // Also called when an outer frame unwinds past this one; nothing to undo then.
    if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0 || !IsGuardedException(exception->ExceptionCode))
        return ExceptionContinueSearch;
    auto* frame = static_cast<GuardFrame*>(establisherFrame);
    // Runs the unwind handlers of the records below this one (the dispatcher's own, __finally
    // blocks of system code the body called into) and pops them; this record stays on top.
    RtlUnwind(&frame->record, nullptr, exception, nullptr);
    __builtin_longjmp(frame->resume, 1);
}

}  // namespace

HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT onFault) {
    GuardFrame frame;
    frame.record.Next = ListHead();
    frame.record.Handler = &OnException;
    if (__builtin_setjmp(frame.resume) != 0) {
        // Back from the handler: RtlUnwind has left this frame's record on top.
        SetListHead(frame.record.Next);
        return onFault;
    }
    SetListHead(&frame.record);
    HRESULT hr = fn(context);
    SetListHead(frame.record.Next);
    return hr;
}

}  // namespace corvel
