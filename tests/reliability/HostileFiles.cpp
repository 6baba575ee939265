/*
 * Builds JPEG files in memory, most of them damaged on purpose. Most builders lay out a sound TIFF
 * block with the fixture builder, patch a count, link or offset in its bytes, and let
 * JpegAroundTiff wrap the result in an APP1 segment. The patches go in before the wrapping, while
 * offsets still count from the start of the TIFF block.
 */
#include "tests/reliability/HostileFiles.h"

#include <stdexcept>

namespace hostile {

namespace {

constexpr uint16_t kXPTitle = 0x9C9B;
constexpr uint16_t kMake = 0x010F;
constexpr uint16_t kModel = 0x0110;
constexpr uint16_t kArtist = 0x013B;
constexpr uint16_t kUserComment = 0x9286;
constexpr uint16_t kExifPointer = 0x8769;
constexpr size_t kIfd0 = 8;  // where the builder puts IFD0

// Little-endian, as is Put16; at() throws when a patch would fall outside the block, so a wrong
// offset cannot pass unnoticed.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

void Put16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The offset of the entry with this tag in the IFD at `ifd`.
size_t EntryOf(const Bytes& tiff, size_t ifd, uint16_t tag) {
    for (size_t i = 0, n = Get16(tiff, ifd); i < n; ++i) {
        // A two-byte entry count comes first, then entries of 12 bytes: with the IFD at 8, entry 2
        // lies at 8 + 2 + 24 = 34.
        size_t entry = ifd + 2 + 12 * i;
        if (Get16(tiff, entry) == tag) return entry;
    }
    throw std::logic_error("no such entry");
}

// The link follows the last entry. It is found through the stored count, so the count must still
// be the true one here.
size_t NextLinkOf(const Bytes& tiff, size_t ifd) { return ifd + 2 + 12 * Get16(tiff, ifd); }

}  // namespace

fixtures::ExifLayout BaseLayout() {
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Utf16(kXPTitle, u"Hostile title"), fixtures::Ascii(kMake, "Maker"),
                 fixtures::Ascii(kArtist, "An artist")};
    // TruncatedApp1 relies on this being the last value in the block, and the Exif pointer patches
    // need a sub-IFD to exist.
    layout.exif = {fixtures::Ascii(kUserComment, "A comment at the end")};
    return layout;
}

Bytes JpegAroundTiff(const Bytes& tiff) {
    // The builder's own file with its APP1 payload swapped; the frame after it stays.
    Bytes base = fixtures::BuildJpeg(fixtures::ExifLayout{});
    // Bytes 4 and 5 hold the APP1 length, which counts itself but not the SOI and marker, the four
    // bytes before it. This needs APP1 to come straight after SOI.
    size_t app1End = 4 + (static_cast<size_t>(base[4]) << 8 | base[5]);
    // Two bytes of length field and six of "Exif\0\0" count too, so the largest block that fits is
    // 65535 - 8 = 65527 bytes.
    size_t length = 2 + 6 + tiff.size();
    if (length > 0xFFFF) throw std::length_error("TIFF block too large for one APP1 segment");
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(app1End), base.end());
    return out;
}

Bytes TruncatedApp1() {
    Bytes tiff = fixtures::BuildTiffBlock(BaseLayout());
    Bytes file = JpegAroundTiff(tiff);
    // The block ends with the UserComment's 21 bytes; keep 10 of them.
    size_t tiffEnd = 12 + tiff.size();
    // This also drops the frame and scan, while the APP1 length still declares the whole block.
    file.resize(tiffEnd - 11);
    return file;
}

Bytes TruncatedIfd() {
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Ascii(kMake, "Cam"), fixtures::Ascii(kModel, "M1"), fixtures::Ascii(kArtist, "Ann")};
    Bytes tiff = fixtures::BuildTiffBlock(layout);
    tiff.resize(kIfd0 + 2 + 12 * 3);  // no next-IFD link, nothing after
    // The block is now 46 bytes long, but 200 entries would need it to reach 8 + 2 + 2400 = 2410.
    Put16(tiff, kIfd0, 200);
    return JpegAroundTiff(tiff);
}

Bytes IfdOffsetPastEnd() {
    Bytes tiff = fixtures::BuildTiffBlock(BaseLayout());
    Put32(tiff, 4, 0xFFFFFFF8u);
    return JpegAroundTiff(tiff);
}

Bytes ExifPointerPastEnd() {
    Bytes tiff = fixtures::BuildTiffBlock(BaseLayout());
    // An entry holds tag (2 bytes), type (2) and count (4), so its value or offset starts at byte
    // 8.
    Put32(tiff, EntryOf(tiff, kIfd0, kExifPointer) + 8, static_cast<uint32_t>(tiff.size() + 64));
    return JpegAroundTiff(tiff);
}

Bytes SelfLinkedIfd() {
    Bytes tiff = fixtures::BuildTiffBlock(BaseLayout());
    Put32(tiff, NextLinkOf(tiff, kIfd0), kIfd0);
    return JpegAroundTiff(tiff);
}

Bytes ExifPointerToIfd0() {
    Bytes tiff = fixtures::BuildTiffBlock(BaseLayout());
    Put32(tiff, EntryOf(tiff, kIfd0, kExifPointer) + 8, kIfd0);
    return JpegAroundTiff(tiff);
}

Bytes CountOverflow() {
    fixtures::ExifLayout layout;
    Bytes title = fixtures::Utf16(kXPTitle, u"Title").value;
    // The last argument is the declared count, apart from the bytes supplied. The LONG and
    // RATIONAL bring just the 4 and 8 bytes their wrapped sizes come to, so a size check done in
    // 32 bits would accept them.
    layout.ifd0 = {fixtures::Raw(kMake, 2, fixtures::Latin1(std::string("Maker\0", 6)), 0xFFFFFFFFu),
                 fixtures::Raw(kXPTitle, 1, title, 0xFFFFFFFFu),
                 fixtures::Raw(0x0111, 4, {8, 0, 0, 0}, 0x40000001u),              // LONG: 4 x count wraps to 4
                 fixtures::Raw(0x011A, 5, {72, 0, 0, 0, 1, 0, 0, 0}, 0x20000001u),  // RATIONAL: wraps to 8
                 fixtures::Ascii(kModel, "Model kept")};
    return JpegAroundTiff(fixtures::BuildTiffBlock(layout));
}

Bytes ValueOffsetPastEnd() {
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Utf16(kXPTitle, u"Title"), fixtures::Ascii(kMake, "Maker name"),
                 fixtures::Ascii(kModel, "Model kept")};
    Bytes tiff = fixtures::BuildTiffBlock(layout);
    Put32(tiff, EntryOf(tiff, kIfd0, kXPTitle) + 8, 0xFFFFFFF0u);
    // Only 4 bytes remain from here to the end, fewer than the ten letters of "Maker name".
    Put32(tiff, EntryOf(tiff, kIfd0, kMake) + 8, static_cast<uint32_t>(tiff.size() - 4));
    return JpegAroundTiff(tiff);
}

Bytes ExifAfterSegments(const std::vector<size_t>& lengths) {
    Bytes jpeg = fixtures::BuildJpeg(BaseLayout());
    Bytes out = {0xFF, 0xD8};
    for (size_t length : lengths) {
        if (length < 2 || length > 0xFFFF) throw std::length_error("segment length out of range");
        out.insert(out.end(), {0xFF, 0xE2, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        // The length includes its own two bytes, so a length of 2 adds no payload. The filler
        // holds no 0xFF that could pass for a marker.
        out.resize(out.size() + length - 2, 0x5A);
    }
    // Skips the SOI of the built file, as the output already has one.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes ThousandsOfTextTags(size_t cUnknown) {
    fixtures::ExifLayout layout;
    // For 4000 tags the ids run from 0x1000 to 0x1F9F, clear of the named tags. The entries alone
    // take 48000 bytes; 5461 of them would need 65532 and make JpegAroundTiff throw.
    for (size_t i = 0; i < cUnknown; ++i) layout.ifd0.push_back(fixtures::Ascii(static_cast<uint16_t>(0x1000 + i), "t"));
    layout.ifd0.push_back(fixtures::Ascii(kMake, "Many"));
    layout.ifd0.push_back(fixtures::Ascii(kModel, "Tags"));
    layout.ifd0.push_back(fixtures::Utf16(kXPTitle, u"Many tags"));
    layout.ifd0.push_back(fixtures::Ascii(kArtist, "At the end"));
    return JpegAroundTiff(fixtures::BuildTiffBlock(layout));
}

}  // namespace hostile
