// The walk over a JPEG's marker segments up to the first SOS, in few small reads: the segments
// before the image data are a few KB besides a camera's EXIF, which is passed over. A segment that is not wanted is passed over without reading it; an APP1 or
// APP13 is read whole only when its signature says it is wanted.
#include "metadata/JpegSegments.h"

#include "metadata/ByteWindow.h"

#include <algorithm>
#include <cstring>

namespace corvel {

namespace {

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";                // and its NUL
constexpr char kExtendedSignature[] = "http://ns.adobe.com/xmp/extension/";     // and its NUL
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";                         // and its NUL
constexpr size_t kExtendedHeader = sizeof kExtendedSignature + 32 + 4 + 4;

bool StartsWith(const uint8_t* data, size_t cb, const char* signature, size_t cbSignature) {
    return cb >= cbSignature && std::memcmp(data, signature, cbSignature) == 0;
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Keep(const uint8_t* payload, size_t cb, JpegSegments& out, size_t& cbExtended) {
    if (StartsWith(payload, cb, kXmpSignature, sizeof kXmpSignature)) {
        // One standard packet; a second one is not XMP's.
        if (out.xmp.empty()) {
            out.xmp.assign(reinterpret_cast<const char*>(payload) + sizeof kXmpSignature, cb - sizeof kXmpSignature);
        }
    } else if (StartsWith(payload, cb, kExtendedSignature, sizeof kExtendedSignature) && cb >= kExtendedHeader) {
        size_t cbData = cb - kExtendedHeader;
        if (cbExtended + cbData > kMaxExtendedXmp) return;
        const uint8_t* p = payload + sizeof kExtendedSignature;
        ExtendedXmpChunk chunk;
        chunk.guid.assign(reinterpret_cast<const char*>(p), 32);
        chunk.fullLength = BigEndian32(p + 32);
        chunk.offset = BigEndian32(p + 36);
        chunk.data.assign(reinterpret_cast<const char*>(payload) + kExtendedHeader, cbData);
        out.extended.push_back(std::move(chunk));
        cbExtended += cbData;
    }
}

// Whether an APP1 (XMP, Extended XMP) or APP13 (Photoshop) payload is one the walk keeps, by
// its first bytes alone: an EXIF APP1 is as large as a segment gets and is never read.
size_t SignatureBytes(uint8_t marker, size_t cbPayload) {
    size_t cb = marker == 0xE1 ? std::max(sizeof kXmpSignature, sizeof kExtendedSignature) : sizeof kPhotoshopSignature;
    return std::min(cb, cbPayload);
}

bool Wanted(uint8_t marker, const uint8_t* head, size_t cb) {
    if (marker == 0xED) return StartsWith(head, cb, kPhotoshopSignature, sizeof kPhotoshopSignature);
    return StartsWith(head, cb, kXmpSignature, sizeof kXmpSignature) ||
           StartsWith(head, cb, kExtendedSignature, sizeof kExtendedSignature);
}

void Walk(ByteWindow& window, JpegSegments& out) {
    const uint8_t* soi = window.Get(0, 2);
    if (soi == nullptr || soi[0] != 0xFF || soi[1] != 0xD8) return;
    uint64_t at = 2;
    size_t cbExtended = 0;
    for (size_t nSegment = 0; nSegment < kMaxSegments && at < kMaxSegmentWalk; ++nSegment) {
        // A marker, after any number of fill bytes.
        const uint8_t* p = window.Get(at, 1);
        if (p == nullptr || p[0] != 0xFF) return;
        uint8_t marker = 0xFF;
        while (marker == 0xFF && at < kMaxSegmentWalk) {
            ++at;
            p = window.Get(at, 1);
            if (p == nullptr) return;
            marker = p[0];
        }
        ++at;
        if (marker == 0xDA || marker == 0xD9 || marker == 0x00 || marker == 0xD8) return;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        p = window.Get(at, 2);
        if (p == nullptr) return;
        size_t cbSegment = (size_t{p[0]} << 8) | p[1];
        if (cbSegment < 2) return;
        size_t cbPayload = cbSegment - 2;
        if (marker == 0xE1 || marker == 0xED) {
            size_t cbHead = SignatureBytes(marker, cbPayload);
            const uint8_t* head = window.Get(at + 2, cbHead);
            if (head == nullptr) return;  // cut short
            if (Wanted(marker, head, cbHead)) {
                const uint8_t* payload = window.Get(at + 2, cbPayload);
                if (payload == nullptr) return;  // cut short: the segment is not whole
                if (marker == 0xE1) {
                    Keep(payload, cbPayload, out, cbExtended);
                } else {
                    size_t cb = cbPayload - sizeof kPhotoshopSignature;
                    if (out.photoshop.size() + cb <= kMaxPhotoshopResources) {
                        out.photoshop.append(reinterpret_cast<const char*>(payload) + sizeof kPhotoshopSignature, cb);
                    }
                }
            }
        }
        at += cbSegment;
    }
}

}  // namespace

void ReadJpegSegments(ByteSource& source, JpegSegments& out) {
    ByteWindow window(source, kReadAhead, kReadBlock);
    Walk(window, out);
}

std::string JoinExtendedXmp(const std::vector<ExtendedXmpChunk>& chunks, const std::string& guid) {
    std::vector<const ExtendedXmpChunk*> parts;
    for (const ExtendedXmpChunk& chunk : chunks) {
        if (chunk.guid == guid) parts.push_back(&chunk);
    }
    if (parts.empty()) return {};
    std::stable_sort(parts.begin(), parts.end(),
                     [](const ExtendedXmpChunk* a, const ExtendedXmpChunk* b) { return a->offset < b->offset; });
    uint32_t fullLength = parts.front()->fullLength;
    if (fullLength == 0 || fullLength > kMaxExtendedXmp) return {};
    std::string packet;
    packet.reserve(fullLength);
    for (const ExtendedXmpChunk* part : parts) {
        if (part->fullLength != fullLength) return {};
        if (part->offset < packet.size()) continue;  // a chunk written twice
        if (part->offset != packet.size() || part->data.size() > fullLength - packet.size()) return {};
        packet += part->data;
    }
    if (packet.size() != fullLength) return {};
    return packet;
}

}  // namespace corvel
