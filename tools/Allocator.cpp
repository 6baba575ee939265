#include "tools/Allocator.h"

namespace corvel {

// The Windows heap keeps what is freed for the next allocation of its size; nothing to set.
void TuneAllocator() {}

}  // namespace corvel
