// The structured-exception guard for 64-bit Windows. x64 has no exception list: the dispatcher
// walks the stack through the unwind tables and calls the handler each function names there.
// mingw-w64's __try1/__except1 (excpt.h) name __C_specific_handler for this function, with a
// scope table of one range, [__try1, __except1), whose filter is ExceptionFilter. When the
// filter takes an exception, __C_specific_handler unwinds every frame below this one (running
// their unwind handlers) and resumes at the end of the range, with this frame as it was.
//
// __try1 closes its table with ".text": this file is built into .text, not with
// -ffunction-sections.
//
// On x64 GCC's C++ exceptions are structured exceptions too, so the handler of a catch in the
// body is nearer and takes them first; GuardFaults catches the rest inside the body.
#include "platform/FaultGuard.h"
#include "platform/windows/FaultGuardCodes.h"

#include <excpt.h>

// The scope table names the filter by its assembler name, hence C linkage; "used", as only
// that table refers to it.
extern "C" __attribute__((used)) LONG CorvelFaultGuardFilter(EXCEPTION_POINTERS* pointers, void*) {
    return corvel::IsGuardedException(pointers->ExceptionRecord->ExceptionCode) ? EXCEPTION_EXECUTE_HANDLER
                                                                                : EXCEPTION_CONTINUE_SEARCH;
}

namespace corvel {

// Not inlined: the range's labels are the function's own, and the scope table is attached to
// the function (its .seh_proc) that holds them. The body is called through a pointer, so that
// none of it moves out of the range; fn is noexcept, so that g++ gives this function no
// handler of its own to replace __C_specific_handler with.
__attribute__((noinline)) HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT onFault) {
    // In memory, as the resume point at __except1 reads it back: a fault leaves onFault.
    volatile HRESULT hr = onFault;
    __try1(CorvelFaultGuardFilter)
    hr = fn(context);
    __except1
    return hr;
}

}  // namespace corvel
