// Natively there is one registry, the stand-in's, and the server path is a file name as it
// stands. No version is read: the native module has no version resource.
#include "tools/RegistrationPlatform.h"

namespace corvel {

std::vector<RegistryView> VisibleRegistryViews() {
    return {{"stand-in", "", 0, static_cast<unsigned>(8 * sizeof(void*))}};
}

WText ServerFileName(const RegistryView& /*view*/, const FilterChain& chain) { return chain.server; }

bool ReadFileVersion(const WText& /*fileName*/, std::string& /*version*/) { return false; }

}  // namespace corvel
