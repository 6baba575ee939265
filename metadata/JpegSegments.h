// The JPEG segment walk: a JPEG's marker segments from its SOI up to the first SOS (or EOI),
// and what they hold for the descriptive readers. Takes a byte source whose offset 0 is the
// SOI. Bounds: kMaxSegmentWalk bytes and kMaxSegments segments walked, kMaxExtendedXmp bytes of
// Extended XMP kept, kMaxPhotoshopResources of image resources (a payload past a budget is
// passed over, unread, and no later Photoshop payload is joined to those before it); a segment
// holds at most 65533 bytes. Damage (a marker where none can be, a length that runs past the end, a source that
// fails) ends the walk with what it found. Reads what it keeps and the headers around it, and
// passes over the rest by offset. Throws std::bad_alloc.
#pragma once

#include "metadata/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

inline constexpr uint64_t kMaxSegmentWalk = 64u << 20;  // source bytes before the first SOS
inline constexpr size_t kMaxSegments = 8192;
inline constexpr size_t kMaxExtendedXmp = 8u << 20;      // all Extended XMP chunks together
inline constexpr size_t kMaxPhotoshopResources = 4u << 20;
inline constexpr size_t kReadAhead = 4u << 10;    // reads are multiples, past what the walk needs
inline constexpr size_t kReadBlock = 72u << 10;   // a read of a source that cannot seek

struct ExtendedXmpChunk {
    std::string guid;       // 32 hex digits, as written
    uint32_t fullLength;    // of the whole extended packet
    uint32_t offset;        // of this chunk's bytes in it
    std::string data;
};

// What the segments up to the first SOS hold for the readers.
struct JpegSegments {
    std::string xmp;                         // the first standard packet, after its signature
    std::vector<ExtendedXmpChunk> extended;  // in the file's order
    std::string photoshop;                   // every APP13 "Photoshop 3.0" payload, joined
    // The TIFF block's byte order in the first APP1 "Exif" segment: 'M' big-endian, 'I'
    // little-endian, 0 when there is none.
    char exifByteOrder = 0;
};

void ReadJpegSegments(ByteSource& source, JpegSegments& out);

// The extended packet of the chunks with this GUID, or empty when they do not cover it all.
std::string JoinExtendedXmp(const std::vector<ExtendedXmpChunk>& chunks, const std::string& guid);

}  // namespace corvel
