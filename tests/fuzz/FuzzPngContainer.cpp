// The PngChunks walker over any bytes, through a window on memory as the filter reads a stream,
// and the sniff over the same bytes.
#include "metadata/PngChunks.h"
#include "tests/fuzz/ContainerCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvel::SniffContainer(data, size);
    corvel::MemorySource source(data, size);
    corvel::ContainerPayloads out;
    corvel::ReadPngChunks(source, out);
    CheckPayloads(out);
    return 0;
}
