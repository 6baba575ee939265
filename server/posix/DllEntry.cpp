// Process attach and detach of the native library: its constructor and destructor run the
// code that DllMain runs on Windows.
#include "server/Module.h"

#include <dlfcn.h>

namespace {

__attribute__((constructor)) void OnLoad() {
    // The instance handle is the library's load address, as on Windows.
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&OnLoad), &info);
    corvel::ModuleAttach(static_cast<HINSTANCE>(info.dli_fbase));
}

__attribute__((destructor)) void OnUnload() { corvel::ModuleDetach(); }

}  // namespace
