// The object map's registry-update callback. Self-registration is built with the registrar.
#include "server/Module.h"

namespace corvel {

HRESULT UpdateFilterRegistry(BOOL /*fRegister*/) { return E_NOTIMPL; }

}  // namespace corvel
