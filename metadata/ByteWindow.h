// A window on a byte source: the bytes of the last reads, so that a walker asks for a header
// or a payload by offset and the source is read in few, small reads. A read asks for what the
// walker needs and a little more, as the next header usually follows; what the walker passes
// over is never read.
#pragma once

#include "metadata/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvel {

class ByteWindow {
public:
    // cbReadAhead: reads are multiples of it; cbBlock: the least read of a source that cannot
    // seek, which then loses what lies past a gap.
    explicit ByteWindow(ByteSource& source, size_t cbReadAhead = 4u << 10, size_t cbBlock = 72u << 10);

    // The cb bytes at offset, or null when the source ends (or fails) before them. The pointer
    // holds until the next call. Throws std::bad_alloc.
    const uint8_t* Get(uint64_t offset, size_t cb);

private:
    bool Fill(uint64_t offset, size_t cb);

    ByteSource& m_source;
    const size_t m_cbReadAhead;
    const size_t m_cbBlock;
    const bool m_fSeekable;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_cbCapacity = 0;
    uint64_t m_next = 0;   // where the last read ended
    uint64_t m_start = 0;  // of the bytes held
    size_t m_cbHeld = 0;
};

}  // namespace corvel
