// Process attach and detach: the runtime's entry point calls DllMain. The native library runs
// the same code from its constructor and destructor (posix/DllEntry.cpp).
#include "server/Module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        corvel::ModuleAttach(hinstDLL);
        DisableThreadLibraryCalls(hinstDLL);
    } else if (fdwReason == DLL_PROCESS_DETACH) {
        corvel::ModuleDetach();
    }
    return TRUE;
}
