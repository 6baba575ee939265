// The guard natively: there are no structured exceptions, and GuardFaults has caught the
// body's C++ exceptions inside it, so the body is simply called.
#include "platform/FaultGuard.h"

namespace corvel {

HRESULT InvokeGuarded(GuardedFn fn, void* context, HRESULT) { return fn(context); }

}  // namespace corvel
