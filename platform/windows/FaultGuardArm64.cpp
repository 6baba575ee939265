// The structured-exception guard for ARM64 Windows, built with clang, which has __try/__except
// for this target (-fms-extensions, set for this file by CMake): the scope is a range in this
// function's unwind data, handled by __C_specific_handler, as on x64.
//
// clang's scope covers the calls made inside __try, not a faulting instruction of the body
// itself: the body is called through a pointer, so that all of it is a call.
#include "platform/FaultGuard.h"
#include "platform/windows/FaultGuardCodes.h"

namespace corvel {

// Not noexcept (see FaultGuard.h): clang would give this function the C++ personality, to end
// the process on a throw, and that personality sees the structured exception before the scope
// table does. Not inlined, so that the scope stays this function's own.
__attribute__((noinline)) HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT onFault) {
    HRESULT hr = onFault;
    // The code is read in the filter: under Wine GetExceptionCode() in the __except block
    // reads 0.
    __try {
        hr = fn(context);
    } __except (IsGuardedException(GetExceptionCode()) ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH) {
        hr = onFault;
    }
    return hr;
}

}  // namespace corvel
