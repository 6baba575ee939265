// Runs a body and turns any fault raised inside it into a result code: a C++ exception in
// both builds, and on Windows also a structured exception (an access violation, say), which
// mingw-w64's g++ cannot catch with __try. A structured exception skips the destructors of
// the body's locals, so the body keeps whatever must be cleaned up outside itself.
#pragma once

#include "platform/Win32.h"

namespace corvel {

using GuardedFn = HRESULT (*)(void* context);

#if defined(_WIN32)
// Calls fn(context) under a structured-exception frame; onFault if an exception is raised.
HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT onFault) noexcept;
#else
inline HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT) noexcept { return fn(context); }
#endif

template <class Body>
HRESULT GuardFaults(HRESULT onFault, Body&& body) noexcept {
    struct Context {
        Body* body;
        HRESULT onFault;
    } context{&body, onFault};
    // C++ exceptions are caught here, inside the frame, so that none unwinds past it.
    GuardedFn thunk = [](void* p) -> HRESULT {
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
