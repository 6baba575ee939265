/*
 * Tells a file's container by comparing its leading bytes with signatures, then hands the source
 * to the walker for that kind. The source overload of SniffContainer fills a buffer and passes it
 * to the byte overload, which tries the fixed signatures, then ISOBMFF brands, then XMP text.
 * These steps keep no state between calls. ReadContainer does not sniff for itself: it trusts the
 * kind it is given, so a caller sniffs first.
 */
#include "metadata/Containers.h"

#include "metadata/ContainerBytes.h"
#include "metadata/IsobmffBoxes.h"
#include "metadata/PngChunks.h"
#include "metadata/RiffChunks.h"
#include "metadata/TiffContainer.h"
#include "metadata/XmpSidecar.h"

#include <algorithm>
#include <cstring>

namespace corvel {

namespace {

// The length is passed in because signatures such as "II*\0" hold a NUL, where strlen would stop
// short.
bool Is(const uint8_t* p, size_t cb, const char* bytes, size_t cbBytes) {
    return cb >= cbBytes && std::memcmp(p, bytes, cbBytes) == 0;
}

// Reads four bytes at brand without a bound, so the caller must have checked that they are there.
bool IsBrand(const uint8_t* brand, const char* const* brands, size_t nBrands) {
    for (size_t i = 0; i < nBrands; ++i) {
        if (std::memcmp(brand, brands[i], 4) == 0) return true;
    }
    return false;
}

constexpr const char* kAvifBrands[] = {"avif", "avis"};
constexpr const char* kHeifCodecBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
constexpr const char* kHeifGenericBrands[] = {"mif1", "msf1", "mif2", "miaf"};

template <size_t N>
bool IsBrand(const uint8_t* brand, const char* const (&brands)[N]) {
    return IsBrand(brand, brands, N);
}

ContainerKind SniffFtyp(const uint8_t* head, size_t cb) {
    // Sixteen bytes cover the box size, "ftyp", the major brand and the minor version, so the
    // reads up to the major brand stay inside the buffer.
    if (cb < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return ContainerKind::Unknown;
    const uint32_t size = Big32(head);
    if (size < 16) return ContainerKind::Unknown;
    const uint8_t* major = head + 8;
    if (IsBrand(major, kAvifBrands)) return ContainerKind::Avif;
    if (IsBrand(major, kHeifCodecBrands)) return ContainerKind::Heif;
    // Stops at the box's end or the buffer's, whichever is nearer: a size of 28 gives compatible
    // brands at 16, 20 and 24.
    const size_t end = std::min<size_t>(size, cb);
    bool fHeif = IsBrand(major, kHeifGenericBrands);
    bool fHeifCodec = false;
    for (size_t at = 16; at + 4 <= end; at += 4) {
        // An AVIF brand settles it at once, while HEIF brands are only noted, since an AVIF one
        // may still follow: mif1, heic, avif gives Avif.
        if (IsBrand(head + at, kAvifBrands)) return ContainerKind::Avif;
        fHeifCodec = fHeifCodec || IsBrand(head + at, kHeifCodecBrands);
        fHeif = fHeif || IsBrand(head + at, kHeifGenericBrands);
    }
    return fHeifCodec || fHeif ? ContainerKind::Heif : ContainerKind::Unknown;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the text opens, past white space and an XML declaration, as an XMP packet does:
// UTF-8 with or without its BOM, UTF-16 by its BOM.
ContainerKind SniffXmpText(const uint8_t* head, size_t cb) {
    size_t at = 0, step = 1, low = 0;  // low: the byte of a UTF-16 unit that holds ASCII
    if (Is(head, cb, "\xEF\xBB\xBF", 3)) {
        at = 3;
    } else if (Is(head, cb, "\xFF\xFE", 2)) {
        at = 2, step = 2, low = 0;
    } else if (Is(head, cb, "\xFE\xFF", 2)) {
        at = 2, step = 2, low = 1;
    }
    std::string text;  // the characters as ASCII, up to the first that is not
    // A UTF-16 unit cut in half by the end of the buffer is not read.
    for (; at + step <= cb; at += step) {
        const uint8_t c = head[at + low];
        // at + 1 - low is the unit's other byte, which must be zero for ASCII: after FF FE, the
        // bytes 3C 00 give '<'.
        if ((step == 2 && head[at + 1 - low] != 0) || c == 0 || c >= 0x80) break;
        text.push_back(static_cast<char>(c));
    }
    size_t i = 0;
    while (i < text.size() && IsXmlSpace(text[i])) ++i;
    // darktable and others write an XML declaration first.
    if (text.compare(i, 5, "<?xml") == 0 && i + 5 < text.size() && (IsXmlSpace(text[i + 5]) || text[i + 5] == '?')) {
        // The search starts right after "<?xml", so in "<?xml?>" it finds the end at i + 5.
        const size_t end = text.find("?>", i + 5);
        if (end == std::string::npos) return ContainerKind::Unknown;
        i = end + 2;
        while (i < text.size() && IsXmlSpace(text[i])) ++i;
    }
    for (const char* opening : {"<?xpacket", "<x:xmpmeta", "<rdf:RDF"}) {
        if (text.compare(i, std::strlen(opening), opening) == 0) return ContainerKind::XmpSidecar;
    }
    return ContainerKind::Unknown;
}

}  // namespace

ContainerKind SniffContainer(const uint8_t* head, size_t cb) {
    // Bytes past the limit never change the answer, however much the caller passes.
    cb = std::min(cb, kSniffBytes);
    if (Is(head, cb, "\xFF\xD8\xFF", 3)) return ContainerKind::Jpeg;
    if (Is(head, cb, "II*\0", 4) || Is(head, cb, "MM\0*", 4)) return ContainerKind::Tiff;
    if (Is(head, cb, "\x89PNG\r\n\x1A\n", 8)) return ContainerKind::Png;
    // The RIFF size in bytes 4 to 7 is not checked; cb >= 12 covers the read of "WEBP".
    if (Is(head, cb, "RIFF", 4) && cb >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0) return ContainerKind::WebP;
    const ContainerKind ftyp = SniffFtyp(head, cb);
    if (ftyp != ContainerKind::Unknown) return ftyp;
    return SniffXmpText(head, cb);
}

ContainerKind SniffContainer(ByteSource& source) {
    uint8_t head[kSniffBytes];
    size_t cb = 0;
    // A source may give less than asked before its end.
    while (cb < sizeof head) {
        // Each read continues where the last one ended; zero bytes means the end, and what was
        // gathered is sniffed.
        const size_t cbRead = source.ReadAt(cb, head + cb, sizeof head - cb);
        if (cbRead == 0) break;
        cb += cbRead;
    }
    return SniffContainer(head, cb);
}

void ReadContainer(ContainerKind kind, ByteSource& source, ContainerPayloads& out) {
    switch (kind) {
        case ContainerKind::Tiff: ReadTiffContainer(source, out); break;
        case ContainerKind::Png: ReadPngChunks(source, out); break;
        case ContainerKind::WebP: ReadRiffChunks(source, out); break;
        case ContainerKind::Heif:
        case ContainerKind::Avif: ReadIsobmffItems(source, out); break;
        case ContainerKind::XmpSidecar: ReadXmpSidecar(source, out); break;
        // Nothing is read and out stays as the caller passed it.
        case ContainerKind::Jpeg:
        case ContainerKind::Unknown: break;
    }
}

}  // namespace corvel
