#include "tools/Allocator.h"

#include <malloc.h>

namespace corvel {

namespace {

// glibc gives a heap's free top back to the system once it passes 128 KiB, and each thread's
// heap is trimmed so: a file with a few thousand entries frees a block that large at the end of
// every file, and the next file faults it in page by page. Kept up to this much per heap
// instead: a worker's steady state is a few such blocks.
constexpr int kTrimThreshold = 16 << 20;
// Setting the trim threshold fixes glibc's mmap threshold too (it no longer grows with the
// blocks freed), so set it as well: blocks below it come from the heap, larger ones (a filter
// at its bounds) are mapped and unmapped by themselves.
constexpr int kMmapThreshold = 4 << 20;

}  // namespace

void TuneAllocator() {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace corvel
