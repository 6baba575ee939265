// Runs a body and turns any fault raised inside it into a result code: a C++ exception in
// both builds, and on Windows also a structured exception (an access violation, a
// RaiseException), which mingw-w64's g++ cannot catch with __try. A structured exception
// skips the destructors of the body's locals, so the body keeps whatever must be cleaned up
// outside itself.
#pragma once

#include "platform/Win32.h"

namespace corvel {

// noexcept: a C++ exception must not leave the body (GuardFaults catches them inside it). On
// x64 a body that could throw would also give the guard function a C++ personality in place
// of its exception filter.
using GuardedFn = HRESULT (*)(void* context) noexcept;

// Calls fn(context); on Windows under a structured-exception frame, and onFault if an
// exception reaches it. One source per platform (x86, x64 and ARM64 on Windows), picked by
// CMake. Not noexcept, on any platform, though nothing leaves it: on ARM64 clang gives a
// noexcept function that holds a __try the C++ personality, which ends the process on the
// structured exception before the __except can take it. Its callers may be noexcept.
HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT onFault);

template <class Body>
HRESULT GuardFaults(HRESULT onFault, Body&& body) noexcept {
    struct Context {
        Body* body;
        HRESULT onFault;
    } context{&body, onFault};
    // C++ exceptions are caught here, inside the frame, so that none unwinds past it.
    GuardedFn thunk = [](void* p) noexcept -> HRESULT {
        auto* c = static_cast<Context*>(p);
        try {
            return (*c->body)();
        } catch (...) {
            return c->onFault;
        }
    };
    return InvokeGuarded(thunk, &context, onFault);
}

}  // namespace corvel
