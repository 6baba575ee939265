// Process attach and detach. On Windows the runtime's entry point calls DllMain; the native
// library runs the same code from its constructor and destructor.
#include "server/Module.h"

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        corvel::ModuleAttach(hinstDLL);
        DisableThreadLibraryCalls(hinstDLL);
    } else if (fdwReason == DLL_PROCESS_DETACH) {
        corvel::ModuleDetach();
    }
    return TRUE;
}

#else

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

#endif
