// The three readers behind ReadWrittenTexts, each over bytes already in memory but the first:
// the JPEG segment walk, the XMP packet reader and the IPTC IIM reader. Each appends
// what it reads and reads damage as nothing; none throws but std::bad_alloc.
#pragma once

#include "filter/WrittenTexts.h"
#include "platform/Win32.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

// Bounds of what the walk keeps. A segment holds at most 65533 bytes.
inline constexpr uint64_t kMaxSegmentWalk = 64u << 20;  // stream bytes before the first SOS
inline constexpr size_t kMaxSegments = 8192;
inline constexpr size_t kMaxExtendedXmp = 8u << 20;      // all Extended XMP chunks together
inline constexpr size_t kMaxPhotoshopResources = 4u << 20;
inline constexpr UINT kMaxXmpDepth = 64;
inline constexpr size_t kReadAhead = 4u << 10;    // reads are multiples, past what the walk needs
inline constexpr size_t kReadBlock = 72u << 10;   // a read of a stream that cannot seek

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
};

// Walks the JPEG in pStream from its current position (SOI) to the first SOS or EOI, reading
// what it needs and up to kReadAhead more (the next headers), seeking past the segments it
// does not keep; a stream that cannot seek is read in blocks of kReadBlock up to the first
// gap. A stream error or damage ends the walk with what it found. Puts the stream's position
// back. Throws std::bad_alloc.
void ReadJpegSegments(IStream* pStream, JpegSegments& out);

// The extended packet of the chunks with this GUID, or empty when they do not cover it all.
std::string JoinExtendedXmp(const std::vector<ExtendedXmpChunk>& chunks, const std::string& guid);

// Reads one XMP packet (UTF-8, or UTF-16 as its first bytes say) through XmlPull. A packet
// that is malformed, holds a DTD or passes XmlPull's bounds (nesting: kMaxXmpDepth) gives
// nothing. When pExtendedGuid is not null it receives the packet's xmpNote:HasExtendedXMP. S_OK, or
// E_OUTOFMEMORY; out is appended to only when the packet was read whole.
HRESULT ReadXmpPacket(const std::string& packet, WrittenTexts& out, std::string* pExtendedGuid);

// Reads the IIM of every 0x0404 resource among the Photoshop image resources.
void ReadPhotoshopIptc(const std::string& resources, WrittenTexts& out);

// Reads one IIM block (the 0x0404 resource's data).
void ReadIim(const BYTE* data, size_t cb, WrittenTexts& out);

// Whether bytes are UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(const BYTE* data, size_t cb);

}  // namespace corvel
