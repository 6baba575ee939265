// The process's allocator set for corvel-dump's load: file after file, each worker allocates
// and frees blocks of about the same sizes (the stand-in GDI+'s item block, the filter's texts,
// the walk's records and the output), and those blocks should come back from the worker's own
// heap, not be handed back to the system and faulted in again for the next file.
#pragma once

namespace corvel {

// Before any thread is started.
void TuneAllocator();

}  // namespace corvel
