// Bounded inflate of a zlib stream (RFC 1950: PNG's zTXt and compressed iTXt), through zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

// Inflates the zlib stream in data into out (replacing what it held) when it is whole and
// inflates to at most cbMax bytes. A stream that is damaged, ends early, or would give more
// than cbMax (a decompression bomb) gives false and leaves out empty: inflating stops at the
// bound, and out never holds or reserves more than cbMax bytes. Bytes after the stream's end
// are ignored. *pcbInflated, where given, receives the bytes inflated whatever the result (the
// work done), for a caller that bounds the work over many streams. Throws std::bad_alloc only.
bool InflateBounded(const uint8_t* data, size_t cb, size_t cbMax, std::string& out, size_t* pcbInflated = nullptr);

}  // namespace corvel
