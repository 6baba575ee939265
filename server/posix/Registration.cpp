// The native module carries no resources: registration belongs to the Windows build
// (Registration.cpp).
#include "server/Module.h"

namespace corvel {
HRESULT UpdateFilterRegistry(BOOL /*fRegister*/) { return E_NOTIMPL; }
}  // namespace corvel
