// What the Windows guards take, on x86 and x64 alike.
#pragma once

#include "platform/Win32.h"

namespace corvel {

// Every exception that reaches the guard's frame: one that no nearer handler took (GDI+'s own,
// a catch in the body) would otherwise cross into the host and end it. That holds for
// software exceptions too: another runtime's C++ exception, a RaiseException with any code,
// and the debugger notifications (OutputDebugString's DBG_PRINTEXCEPTION_C, the thread-naming
// 0x406D1388), whose raisers catch them themselves and which an attached debugger sees before
// any frame does, so that one gets here only when nothing else would take it.
// Not taken: stack overflow, because the spent guard page would leave the thread with none and
// its next overflow would end the process without a report; guard page hits, which belong to
// whoever set the guard.
inline bool IsGuardedException(DWORD code) {
    return code != EXCEPTION_STACK_OVERFLOW && code != EXCEPTION_GUARD_PAGE;
}

}  // namespace corvel
