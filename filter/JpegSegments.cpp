// The walk over a JPEG's marker segments up to the first SOS, reading the host's stream in few
// small reads: the segments before the image data are a few KB besides a camera's EXIF, which
// is seeked past. A segment that is not wanted is passed over without reading it; an APP1 or
// APP13 is read whole only when its signature says it is wanted.
#include "filter/WrittenReaders.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace corvel {

namespace {

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";                // and its NUL
constexpr char kExtendedSignature[] = "http://ns.adobe.com/xmp/extension/";     // and its NUL
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";                         // and its NUL
constexpr size_t kExtendedHeader = sizeof kExtendedSignature + 32 + 4 + 4;

bool StartsWith(const BYTE* data, size_t cb, const char* signature, size_t cbSignature) {
    return cb >= cbSignature && std::memcmp(data, signature, cbSignature) == 0;
}

uint32_t BigEndian32(const BYTE* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A window on the stream: the bytes of the last reads, at an offset from where the walk began.
// A read asks for what the walk needs and a little more, as the next segment's header follows;
// a segment passed over is seeked past, never read. The buffer is not cleared: only bytes read
// into it are ever handed out.
class StreamWindow {
public:
    explicit StreamWindow(IStream* pStream) : m_pStream(pStream) {
        ULARGE_INTEGER pos = {};
        LARGE_INTEGER zero = {};
        m_fSeekable = SUCCEEDED(m_pStream->Seek(zero, STREAM_SEEK_CUR, &pos));
        m_ullBase = pos.QuadPart;
    }

    // Back where the walk began.
    void Restore() {
        if (m_fSeekable && m_ullStream != 0) {
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(m_ullBase);
            m_pStream->Seek(to, STREAM_SEEK_SET, nullptr);
        }
    }

    // The cb bytes at offset, or null when the stream ends (or fails) before them. cb is at
    // most a segment's payload; the pointer holds until the next call.
    const BYTE* Get(uint64_t offset, size_t cb) {
        if (offset < m_ullStart || offset - m_ullStart > m_cbHeld || cb > m_cbHeld - (offset - m_ullStart)) {
            if (!Fill(offset, cb)) return nullptr;
        }
        return m_buffer.get() + (offset - m_ullStart);
    }

private:
    // Makes the window start at offset and hold at least cb bytes, keeping what it already
    // holds from there on, so that a segment that runs past the last read costs one read of
    // its rest.
    bool Fill(uint64_t offset, size_t cb) {
        // A stream that cannot seek is read in large blocks: what lies past a gap is lost to it.
        size_t cbWant = m_fSeekable ? (cb / kReadAhead + 1) * kReadAhead : std::max(cb, kReadBlock);
        size_t cbKept = 0;
        uint64_t heldEnd = m_ullStart + m_cbHeld;
        if (offset >= m_ullStart && offset <= heldEnd && heldEnd == m_ullStream) {
            cbKept = static_cast<size_t>(heldEnd - offset);
        } else if (offset != m_ullStream) {
            m_cbHeld = 0;
            if (!m_fSeekable || offset > static_cast<uint64_t>(INT64_MAX) - m_ullBase) return false;
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(m_ullBase + offset);
            if (FAILED(m_pStream->Seek(to, STREAM_SEEK_SET, nullptr))) return false;
            m_ullStream = offset;
        }
        const BYTE* kept = cbKept != 0 ? m_buffer.get() + (offset - m_ullStart) : nullptr;
        if (cbWant > m_cbCapacity) {
            std::unique_ptr<BYTE[]> larger(new BYTE[cbWant]);
            if (cbKept != 0) std::memcpy(larger.get(), kept, cbKept);
            m_buffer = std::move(larger);
            m_cbCapacity = cbWant;
        } else if (cbKept != 0) {
            std::memmove(m_buffer.get(), kept, cbKept);
        }
        m_ullStart = offset;
        m_cbHeld = cbKept;
        // A stream may give less than asked before its end.
        while (m_cbHeld < cbWant) {
            ULONG cbAsked = static_cast<ULONG>(cbWant - m_cbHeld);
            ULONG cbRead = 0;
            HRESULT hr = m_pStream->Read(m_buffer.get() + m_cbHeld, cbAsked, &cbRead);
            cbRead = std::min(cbRead, cbAsked);
            m_cbHeld += cbRead;
            m_ullStream += cbRead;
            if (FAILED(hr) || cbRead == 0 || hr == S_FALSE) break;
        }
        return cb <= m_cbHeld;
    }

    IStream* m_pStream;
    std::unique_ptr<BYTE[]> m_buffer;
    size_t m_cbCapacity = 0;
    bool m_fSeekable;
    ULONGLONG m_ullBase = 0;
    uint64_t m_ullStream = 0;  // the stream's position, relative to m_ullBase
    uint64_t m_ullStart = 0;   // of the bytes held
    size_t m_cbHeld = 0;
};

void Keep(const BYTE* payload, size_t cb, JpegSegments& out, size_t& cbExtended) {
    if (StartsWith(payload, cb, kXmpSignature, sizeof kXmpSignature)) {
        // One standard packet; a second one is not XMP's.
        if (out.xmp.empty()) {
            out.xmp.assign(reinterpret_cast<const char*>(payload) + sizeof kXmpSignature, cb - sizeof kXmpSignature);
        }
    } else if (StartsWith(payload, cb, kExtendedSignature, sizeof kExtendedSignature) && cb >= kExtendedHeader) {
        size_t cbData = cb - kExtendedHeader;
        if (cbExtended + cbData > kMaxExtendedXmp) return;
        const BYTE* p = payload + sizeof kExtendedSignature;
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
size_t SignatureBytes(BYTE marker, size_t cbPayload) {
    size_t cb = marker == 0xE1 ? std::max(sizeof kXmpSignature, sizeof kExtendedSignature) : sizeof kPhotoshopSignature;
    return std::min(cb, cbPayload);
}

bool Wanted(BYTE marker, const BYTE* head, size_t cb) {
    if (marker == 0xED) return StartsWith(head, cb, kPhotoshopSignature, sizeof kPhotoshopSignature);
    return StartsWith(head, cb, kXmpSignature, sizeof kXmpSignature) ||
           StartsWith(head, cb, kExtendedSignature, sizeof kExtendedSignature);
}

void Walk(StreamWindow& window, JpegSegments& out) {
    const BYTE* soi = window.Get(0, 2);
    if (soi == nullptr || soi[0] != 0xFF || soi[1] != 0xD8) return;
    uint64_t at = 2;
    size_t cbExtended = 0;
    for (size_t nSegment = 0; nSegment < kMaxSegments && at < kMaxSegmentWalk; ++nSegment) {
        // A marker, after any number of fill bytes.
        const BYTE* p = window.Get(at, 1);
        if (p == nullptr || p[0] != 0xFF) return;
        BYTE marker = 0xFF;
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
            const BYTE* head = window.Get(at + 2, cbHead);
            if (head == nullptr) return;  // cut short
            if (Wanted(marker, head, cbHead)) {
                const BYTE* payload = window.Get(at + 2, cbPayload);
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

void ReadJpegSegments(IStream* pStream, JpegSegments& out) {
    StreamWindow window(pStream);
    try {
        Walk(window, out);
    } catch (...) {
        window.Restore();
        throw;
    }
    window.Restore();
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
