#include "server/Module.h"

namespace corvel {

namespace {
volatile LONG g_cLock = 0;
}

void ModuleLock() { InterlockedIncrement(&g_cLock); }
void ModuleUnlock() { InterlockedDecrement(&g_cLock); }
LONG ModuleLockCount() { return g_cLock; }

}  // namespace corvel
