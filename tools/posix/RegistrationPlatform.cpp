// Natively there is one registry, the stand-in's, and the server path is a file name as it
// stands. No version is read: the native module has no version resource.
#include "tools/RegistrationPlatform.h"

namespace corvel {

// Its hosts are programs like this one: CORVEL_STAND_IN_MACHINE is the build's own machine in
// Windows' terms, from the build (0 where Windows has none).
std::vector<RegistryView> VisibleRegistryViews() {
    return {{"stand-in", "", 0, static_cast<unsigned>(8 * sizeof(void*)),
             static_cast<uint16_t>(CORVEL_STAND_IN_MACHINE)}};
}

WText ServerFileName(const RegistryView& /*view*/, const FilterChain& chain) { return chain.server; }

bool ReadFileVersion(const WText& /*fileName*/, std::string& /*version*/) { return false; }

}  // namespace corvel
