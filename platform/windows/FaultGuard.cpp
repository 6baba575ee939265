// The structured-exception guard for 32-bit Windows. mingw-w64's g++ has no __try, so the
// guard does by hand what an MSVC __except frame does: it pushes a registration record on the
// thread's exception list (the TIB's ExceptionList, FS:[0]); the system's dispatcher calls the
// record's handler for every exception raised below it, and for a hardware fault the handler
// unwinds the records pushed since and jumps back into InvokeGuarded.
//
// g++ for i686 mingw unwinds C++ exceptions with DWARF tables, not through this list, so a
// throw never reaches the handler; GuardFaults catches those inside the body.
#include "platform/FaultGuard.h"

#if !defined(__i386__)
#error "this guard is for 32-bit x86, where the exception list is a chain of stack records"
#endif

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

// Faults of the processor: what a bad pointer, a bad index or bad data makes the body do.
// Not caught: software exceptions (other runtimes' exceptions, debugger notifications, which
// their raisers expect to pass by); stack overflow, because the spent guard page would leave
// the thread with none and its next overflow would end the process without a report; guard
// page hits, which belong to whoever set the guard; floating-point faults, masked unless the
// host unmasks them, and then the host's to handle.
bool IsHardwareFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:  // a mapped file that cannot be read any more
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:  // a call through a corrupt function pointer
    case EXCEPTION_PRIV_INSTRUCTION:
        return true;
    default:
        return false;
    }
}

EXCEPTION_DISPOSITION NTAPI OnException(EXCEPTION_RECORD* exception, PVOID establisherFrame,
                                        CONTEXT*, PVOID) {
    // Also called when an outer frame unwinds past this one; nothing to undo then.
    if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0 || !IsHardwareFault(exception->ExceptionCode))
        return ExceptionContinueSearch;
    auto* frame = static_cast<GuardFrame*>(establisherFrame);
    // Runs the unwind handlers of the records below this one (the dispatcher's own, __finally
    // blocks of system code the body called into) and pops them; this record stays on top.
    RtlUnwind(&frame->record, nullptr, exception, nullptr);
    __builtin_longjmp(frame->resume, 1);
}

}  // namespace

HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT onFault) noexcept {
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
