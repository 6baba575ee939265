/*
 * Walks a PNG's chunks and collects its EXIF block, XMP packet and a fixed set of texts into a
 * ContainerPayloads. PngWalk::Run checks the signature, then hops from header to header and hands
 * eXIf chunks to Exif and the three text kinds to Text. Text reads the keyword first, and that
 * decides whether the rest is read, how large it may be and where it goes; SplitText then finds
 * the text in the payload. Compressed texts draw on one inflate budget shared by the whole walk. A
 * chunk that is refused is skipped and the walk goes on.
 */
#include "metadata/PngChunks.h"


#include "metadata/ByteWindow.h"
#include "metadata/ContainerBytes.h"
#include "metadata/Inflate.h"
#include "metadata/RawProfile.h"
#include "metadata/Utf.h"

#include <algorithm>
#include <cstring>

namespace corvel {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG limits a chunk's length to 31 bits, so a larger one means that the walk is no longer at a
// real header, and Run stops.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr size_t kMaxKeyword = 79;
// Room for a text chunk's header (keyword, flags, language, translated keyword) past its text's
// bound; a language tag and translated keyword longer than this leave the chunk out.
constexpr size_t kTextHeaderSlack = 1024;
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kRawProfile[] = "Raw profile type ";
constexpr const char* kOwnKeywords[] = {"Title", "Author", "Description", "Comment", "Copyright", "Source"};

// Must stay constexpr, because Run uses its results as case labels.
constexpr uint32_t Type(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
           (uint32_t(uint8_t(name[2])) << 8) | uint8_t(name[3]);
}

enum class Use { None, Xmp, OwnText, RawProfile };

// Matches are exact and case-sensitive, except that a raw profile needs only its 17-character
// prefix: "Raw profile type exif" gives RawProfile. XMP counts only in an iTXt chunk.
Use UseOf(const std::string& keyword, uint32_t type) {
    if (keyword == kXmpKeyword) return type == Type("iTXt") ? Use::Xmp : Use::None;
    if (keyword.compare(0, sizeof kRawProfile - 1, kRawProfile) == 0) return Use::RawProfile;
    for (const char* own : kOwnKeywords) {
        if (keyword == own) return Use::OwnText;
    }
    return Use::None;
}

// The largest text accepted for a use, counted after inflating where the chunk is compressed.
size_t BoundOf(Use use) {
    switch (use) {
        case Use::Xmp: return kMaxContainerXmp;
        case Use::OwnText: return kMaxPngText;
        case Use::RawProfile: return kMaxRawProfileText;
        default: return 0;
    }
}


// A text chunk's parts after its keyword.
struct TextChunk {
    std::string keyword;
    Use use = Use::None;
    bool fCompressed = false;
    bool fUtf8 = false;        // iTXt
    // Points into the payload given to SplitText and owns nothing, so it must be used while that
    // buffer still stands.
    const uint8_t* text = nullptr;
    size_t cbText = 0;
};

// Splits a whole tEXt, zTXt or iTXt payload; false for one that is malformed or holds a
// compression method PNG does not define.
bool SplitText(uint32_t type, const uint8_t* p, size_t cb, TextChunk& chunk) {
    // Searches 80 bytes, so that a keyword of the full 79 can still have its NUL found. An empty
    // keyword is refused too.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, std::min(cb, kMaxKeyword + 1)));
    if (nul == nullptr || nul == p) return false;
    size_t at = static_cast<size_t>(nul - p) + 1;
    if (type == Type("zTXt")) {
        // One byte after the keyword names the compression method, and 0 (deflate) is the only one
        // defined.
        if (at >= cb || p[at] != 0) return false;
        chunk.fCompressed = true;
        ++at;
    } else if (type == Type("iTXt")) {
        // The first byte is the compression flag, the second the method, which matters only when
        // the flag is 1. The NUL lies inside cb, so cb - at cannot wrap.
        if (cb - at < 2 || p[at] > 1 || (p[at] == 1 && p[at + 1] != 0)) return false;
        chunk.fCompressed = p[at] == 1;
        chunk.fUtf8 = true;
        at += 2;
        for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
            // Each field ends at its own NUL and may be empty. After "fr", NUL, "Titre", NUL, the
            // text starts.
            const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p + at, 0, cb - at));
            if (end == nullptr) return false;
            at = static_cast<size_t>(end - p) + 1;
        }
    }
    chunk.text = p + at;
    chunk.cbText = cb - at;
    return true;
}

class PngWalk {
public:
    PngWalk(ByteSource& source, ContainerPayloads& out) : m_window(source, 512), m_out(out) {}

    void Run() {
        const uint8_t* signature = m_window.Get(0, sizeof kSignature);
        if (signature == nullptr || std::memcmp(signature, kSignature, sizeof kSignature) != 0) return;
        uint64_t at = sizeof kSignature;
        for (size_t nChunk = 0; nChunk < kMaxPngChunks; ++nChunk) {
            const uint8_t* header = m_window.Get(at, 8);
            if (header == nullptr) return;
            const uint32_t cb = Big32(header);
            const uint32_t type = Big32(header + 4);
            if (cb > kMaxChunkLength || type == Type("IEND")) return;
            const uint64_t payload = at + 8;
            switch (type) {
                case Type("eXIf"): Exif(payload, cb); break;
                case Type("tEXt"):
                case Type("zTXt"):
                case Type("iTXt"): Text(type, payload, cb); break;
                default: break;  // IDAT among them: passed over
            }
            // A chunk at 8 with 100 bytes of data has its payload at 16 and the next header at
            // 120.
            at = payload + cb + 4;  // and the CRC
        }
    }

private:
    void Exif(uint64_t payload, uint32_t cb) {
        // The first block kept wins. The 6 extra bytes leave room for an "Exif\0\0" prefix, and
        // the size is tested again below because a block without one could use that room itself.
        if (!m_out.exif.empty() || cb > kMaxContainerExif + 6) return;
        const uint8_t* p = m_window.Get(payload, cb);
        if (p == nullptr) return;
        std::string block(reinterpret_cast<const char*>(p), cb);
        DropExifPrefix(block);
        if (IsTiffBlock(block) && block.size() <= kMaxContainerExif) m_out.exif = std::move(block);
    }

    void Text(uint32_t type, uint64_t payload, uint32_t cb) {
        // The keyword decides the bound; it is read before the rest.
        const uint8_t* head = m_window.Get(payload, std::min<size_t>(cb, kMaxKeyword + 1));
        if (head == nullptr) return;
        const void* nul = std::memchr(head, 0, std::min<size_t>(cb, kMaxKeyword + 1));
        if (nul == nullptr) return;
        const std::string keyword(reinterpret_cast<const char*>(head), static_cast<const uint8_t*>(nul) - head);
        const Use use = UseOf(keyword, type);
        // Asked before the whole chunk is read, so a text with no place left costs neither a read
        // nor any inflate budget.
        if (use == Use::None || !Wants(use)) return;
        const size_t cbBound = BoundOf(use);
        if (cb > cbBound + kTextHeaderSlack) return;
        const uint8_t* p = m_window.Get(payload, cb);
        TextChunk chunk;
        if (p == nullptr || !SplitText(type, p, cb, chunk)) return;
        std::string text;
        if (chunk.fCompressed) {
            size_t cbInflated = 0;
            const bool fWhole = InflateBounded(chunk.text, chunk.cbText, std::min(cbBound, m_cbInflateLeft), text,
                                               &cbInflated);
            // Charged even when inflating failed, so that many damaged streams cannot add up to
            // unbounded work. The min keeps the unsigned budget from wrapping below zero.
            m_cbInflateLeft -= std::min(cbInflated, m_cbInflateLeft);
            if (!fWhole) return;
        } else {
            // The slack in the earlier size test is meant for the header, so the text itself is
            // held to its bound here.
            if (chunk.cbText > cbBound) return;
            text.assign(reinterpret_cast<const char*>(chunk.text), chunk.cbText);
        }
        switch (use) {
            case Use::Xmp: m_out.xmp = std::move(text); break;
            case Use::OwnText:
                // A text ends at a NUL, which PNG's texts may not hold, as every other text does.
                text.erase(std::min(text.find('\0'), text.size()));
                // iTXt is UTF-8 already and only needs checking, after the cut at the NUL; the
                // other two kinds are Latin-1, where any byte is valid, and are converted.
                if (chunk.fUtf8 && !IsUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size())) return;
                m_out.texts.push_back(PngText{keyword, chunk.fUtf8 ? std::move(text) : Latin1ToUtf8(text),
                                              type == Type("tEXt")   ? PngText::Chunk::Text
                                              : type == Type("zTXt") ? PngText::Chunk::CompressedText
                                                                     : PngText::Chunk::InternationalText});
                break;
            // Passes on what follows the prefix, "exif" in the example above, as the profile's
            // name.
            case Use::RawProfile: RouteRawProfile(keyword.substr(sizeof kRawProfile - 1), text, m_out); break;
            default: break;
        }
    }

    // Takes one XMP packet and a limited number of texts; raw profiles are not limited here.
    bool Wants(Use use) const {
        switch (use) {
            case Use::Xmp: return m_out.xmp.empty();
            case Use::OwnText: return m_out.texts.size() < kMaxPngTexts;
            default: return true;
        }
    }

    ByteWindow m_window;
    ContainerPayloads& m_out;
    // Bytes that may still be inflated over all chunks together, so many small streams are bounded
    // as well as one large one.
    size_t m_cbInflateLeft = kMaxPngInflated;
};

}  // namespace

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (char c : latin1) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            utf8.push_back(c);
        } else {
            // Two bytes hold any value from 0x80 to 0xFF: 0xE9 gives 0xC3 0xA9. The result can
            // therefore grow to twice the input, past what was reserved.
            utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return utf8;
}

void ReadPngChunks(ByteSource& source, ContainerPayloads& out) {
    PngWalk(source, out).Run();
}

}  // namespace corvel
