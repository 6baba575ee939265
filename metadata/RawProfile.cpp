/*
 * Turns the text of a raw profile back into its binary payload and files it in the matching field
 * of the container's payloads. RouteRawProfile decodes first, then picks the field by the leading
 * bytes; the type decides only for XMP without a signature. Keep applies each field's own bound
 * and lets the first payload found win.
 */
#include "metadata/RawProfile.h"

#include "metadata/ContainerBytes.h"

#include <cctype>

namespace corvel {

namespace {

constexpr char kXmpApp1[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL
constexpr char kPhotoshop[] = "Photoshop 3.0";                // and its NUL

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return i == a.size() && b[i] == '\0';
}

void Keep(std::string& field, std::string bytes, size_t cbMax) {
    if (field.empty() && !bytes.empty() && bytes.size() <= cbMax) field = std::move(bytes);
}

}  // namespace

bool DecodeRawProfile(const std::string& text, size_t cbMax, std::string& bytes) {
    bytes.clear();
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    // The type's line (exiftool writes "IPTC profile" there), then the length.
    const size_t typeStart = i;
    while (i < n && text[i] != '\n') ++i;
    if (i == typeStart) return false;
    while (i < n && IsSpace(text[i])) ++i;
    size_t cb = 0;
    const size_t digitsStart = i;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        cb = cb * 10 + static_cast<size_t>(text[i] - '0');
        // Checked after each digit, so cb is at most ten times cbMax plus nine when it is refused,
        // and a long run of digits cannot wrap it.
        if (cb > cbMax) return false;
    }
    if (i == digitsStart || cb == 0) return false;
    // Two digits a byte at least: a length the text cannot hold is refused before any allocation.
    if (cb > (n - i) / 2) return false;
    bytes.reserve(cb);
    // The high digit waiting for its partner, or -1 when there is none. For "4a" it becomes 4,
    // then (4 << 4) | 10 gives 0x4A; white space between the two leaves it waiting.
    int high = -1;
    for (; i < n && bytes.size() < cb; ++i) {
        const char c = text[i];
        if (IsSpace(c)) continue;
        const int v = HexValue(c);
        if (v < 0) break;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    if (bytes.size() != cb) {
        bytes.clear();
        return false;
    }
    return true;
}

void RouteRawProfile(const std::string& type, const std::string& text, ContainerPayloads& out) {
    std::string bytes;
    // The cap leaves room for the signature in front of a full-size XMP packet; it is cut off
    // before Keep measures the rest.
    if (!DecodeRawProfile(text, kMaxContainerXmp + sizeof kXmpApp1, bytes)) return;
    if (StartsWith(bytes, "Exif\0\0", 6) || IsTiffBlock(bytes)) {
        DropExifPrefix(bytes);
        if (IsTiffBlock(bytes)) Keep(out.exif, std::move(bytes), kMaxContainerExif);
    } else if (StartsWith(bytes, kXmpApp1, sizeof kXmpApp1)) {
        Keep(out.xmp, bytes.substr(sizeof kXmpApp1), kMaxContainerXmp);
    } else if (StartsWith(bytes, kPhotoshop, sizeof kPhotoshop) || StartsWith(bytes, "8BIM", 4)) {
        if (bytes[0] == 'P') bytes.erase(0, sizeof kPhotoshop);
        if (StartsWith(bytes, "8BIM", 4)) Keep(out.photoshop, std::move(bytes), kMaxContainerPhotoshop);
    } else if (static_cast<uint8_t>(bytes[0]) == 0x1C) {
        Keep(out.iim, std::move(bytes), kMaxContainerIim);
    } else if (EqualsNoCase(type, "xmp")) {
        Keep(out.xmp, std::move(bytes), kMaxContainerXmp);
    }
}

}  // namespace corvel
