// The setting is read once per process: a host's filter process reads many files, and each
// Init must not cost a registry lookup nor change its answers half-way through a crawl.
#include "filter/MetadataSetting.h"

namespace corvel {

MetadataMode ProcessMetadataMode() {
    // A function-local static: initialised once, thread-safe, at the first Init.
    static const MetadataMode s_mode = ReadMetadataSetting(0).mode;
    return s_mode;
}

}  // namespace corvel
