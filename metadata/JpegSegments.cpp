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

enum class Kind { Skipped, Xmp, Extended, Photoshop };

struct WalkState {
    size_t cbExtended = 0;
    // A Photoshop payload left out for the budget ends the resources: a later one joined to
    // those before it would not follow them.
    bool fPhotoshopEnded = false;
};

// What the walk keeps of an APP1 or APP13, by its first bytes and its length alone, so that a
// segment it will not keep is never read: an EXIF APP1 is as large as a segment gets, and a
// second standard packet or a payload past its budget is no use.
Kind Kept(uint8_t marker, const uint8_t* head, size_t cbHead, size_t cbPayload, const JpegSegments& out,
          WalkState& state) {
    if (marker == 0xED) {
        if (!StartsWith(head, cbHead, kPhotoshopSignature, sizeof kPhotoshopSignature) || state.fPhotoshopEnded)
            return Kind::Skipped;
        if (out.photoshop.size() + (cbPayload - sizeof kPhotoshopSignature) > kMaxPhotoshopResources) {
            state.fPhotoshopEnded = true;
            return Kind::Skipped;
        }
        return Kind::Photoshop;
    }
    if (StartsWith(head, cbHead, kXmpSignature, sizeof kXmpSignature))
        return out.xmp.empty() ? Kind::Xmp : Kind::Skipped;  // one standard packet; a second is not XMP's
    if (StartsWith(head, cbHead, kExtendedSignature, sizeof kExtendedSignature) && cbPayload >= kExtendedHeader &&
        state.cbExtended + (cbPayload - kExtendedHeader) <= kMaxExtendedXmp)
        return Kind::Extended;
    return Kind::Skipped;
}

void Keep(Kind kind, const uint8_t* payload, size_t cb, JpegSegments& out, WalkState& state) {
    const char* bytes = reinterpret_cast<const char*>(payload);
    if (kind == Kind::Xmp) {
        out.xmp.assign(bytes + sizeof kXmpSignature, cb - sizeof kXmpSignature);
    } else if (kind == Kind::Photoshop) {
        out.photoshop.append(bytes + sizeof kPhotoshopSignature, cb - sizeof kPhotoshopSignature);
    } else if (kind == Kind::Extended) {
        size_t cbData = cb - kExtendedHeader;
        const uint8_t* p = payload + sizeof kExtendedSignature;
        ExtendedXmpChunk chunk;
        chunk.guid.assign(reinterpret_cast<const char*>(p), 32);
        chunk.fullLength = BigEndian32(p + 32);
        chunk.offset = BigEndian32(p + 36);
        chunk.data.assign(bytes + kExtendedHeader, cbData);
        out.extended.push_back(std::move(chunk));
        state.cbExtended += cbData;
    }
}

// The head of an APP1 or APP13 that tells the walk what it holds: the signatures, and in an
// EXIF APP1 the TIFF block's byte order.
size_t SignatureBytes(uint8_t marker, size_t cbPayload) {
    size_t cb = marker == 0xE1 ? std::max(sizeof kXmpSignature, sizeof kExtendedSignature) : sizeof kPhotoshopSignature;
    return std::min(cb, cbPayload);
}

void Walk(ByteWindow& window, JpegSegments& out) {
    const uint8_t* soi = window.Get(0, 2);
    if (soi == nullptr || soi[0] != 0xFF || soi[1] != 0xD8) return;
    uint64_t at = 2;
    WalkState state;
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
            if (marker == 0xE1 && out.exifByteOrder == 0 && StartsWith(head, cbHead, "Exif\0\0", 6) && cbHead >= 8)
                out.exifByteOrder = head[6] == 'M' && head[7] == 'M' ? 'M' : 'I';
            Kind kind = Kept(marker, head, cbHead, cbPayload, out, state);
            if (kind != Kind::Skipped) {
                const uint8_t* payload = window.Get(at + 2, cbPayload);
                if (payload == nullptr) return;  // cut short: the segment is not whole
                Keep(kind, payload, cbPayload, out, state);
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
    // The chunks must cover the packet, each where the last ended (one written twice is passed
    // over), before any room is made for it.
    size_t covered = 0;
    for (const ExtendedXmpChunk* part : parts) {
        if (part->fullLength != fullLength) return {};
        if (part->offset < covered) continue;
        if (part->offset != covered || part->data.size() > fullLength - covered) return {};
        covered += part->data.size();
    }
    if (covered != fullLength) return {};
    std::string packet;
    packet.reserve(fullLength);
    for (const ExtendedXmpChunk* part : parts) {
        if (part->offset < packet.size()) continue;
        packet += part->data;
    }
    if (packet.size() != fullLength) return {};
    return packet;
}

}  // namespace corvel
