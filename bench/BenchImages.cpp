/*
 * Builds the JPEGs that the benchmarks read, each from an ExifLayout whose tag lists are filled
 * here and handed to fixtures::BuildJpeg. The camera image and the many-items image take their
 * harvested texts from one shared helper; the long-text image makes its own. Nothing is random or
 * kept between calls, so equal arguments give equal tags.
 */
#include "bench/BenchImages.h"

#include <stdexcept>

namespace bench {

using fixtures::Ascii;
using fixtures::Bytes;
using fixtures::ExifLayout;
using fixtures::Raw;
using fixtures::Short;
using fixtures::Tag;
using fixtures::Utf16;

namespace {

// Type 5 is a numerator and a denominator of 32 bits each, laid down here with the lowest byte
// first: 72/1 becomes 48 00 00 00 01 00 00 00.
Tag Rational(uint16_t id, uint32_t num, uint32_t den) {
    Bytes b;
    for (uint32_t v : {num, den})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return Raw(id, 5, b);
}

// Widens char by char, so it holds for ASCII only: a UTF-8 sequence would come out as one unit per
// byte.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The eleven harvested tags, in the order a camera and a photo manager write them.
void KnownTextTags(std::vector<Tag>& ifd0, std::vector<Tag>& exif, const std::string& n) {
    ifd0.push_back(Ascii(0x010E, "Harbour at dusk " + n));          // ImageDescription
    ifd0.push_back(Ascii(0x010F, "Canon"));                          // Make
    ifd0.push_back(Ascii(0x0110, "Canon EOS 5D Mark IV"));           // Model
    ifd0.push_back(Ascii(0x0132, "2023:08:14 19:42:07"));            // DateTime
    ifd0.push_back(Ascii(0x013B, "Ana Lopes"));                      // Artist
    ifd0.push_back(Utf16(0x9C9B, Wide("Harbour " + n)));             // XPTitle
    ifd0.push_back(Utf16(0x9C9C, Wide("Boats coming in, photo " + n)));  // XPComment
    ifd0.push_back(Utf16(0x9C9D, Wide("Ana Lopes")));                // XPAuthor
    ifd0.push_back(Utf16(0x9C9E, Wide("harbour;boats;evening")));    // XPKeywords
    ifd0.push_back(Utf16(0x9C9F, Wide("Lisbon " + n)));              // XPSubject
    // The only tag for the second list. A caller that passes one vector as both lists gets it as
    // the eleventh element.
    exif.push_back(Ascii(0x9286, "Shot from the pier " + n));        // UserComment
}

}  // namespace

ExifLayout CameraTags(unsigned serial) {
    ExifLayout layout;
    const std::string n = std::to_string(serial);
    KnownTextTags(layout.ifd0, layout.exif, n);
    layout.ifd0.push_back(Short(0x0112, 1));                      // Orientation
    layout.ifd0.push_back(Rational(0x011A, 72, 1));               // XResolution
    layout.ifd0.push_back(Rational(0x011B, 72, 1));               // YResolution
    layout.ifd0.push_back(Short(0x0128, 2));                      // ResolutionUnit
    layout.ifd0.push_back(Ascii(0x0131, "Firmware 1.4.0"));       // Software
    // Runs from 1/250 to 1/256 with the serial: 9 gives 1/252.
    layout.exif.push_back(Rational(0x829A, 1, 250 + serial % 7));  // ExposureTime
    layout.exif.push_back(Rational(0x829D, 56, 10));              // FNumber
    layout.exif.push_back(Short(0x8822, 3));                      // ExposureProgram
    layout.exif.push_back(Short(0x8827, 400));                    // ISOSpeedRatings
    // Type 7 is raw bytes: four digits with no terminating NUL.
    layout.exif.push_back(Raw(0x9000, 7, {'0', '2', '3', '1'}));   // ExifVersion
    layout.exif.push_back(Ascii(0x9003, "2023:08:14 19:42:07"));   // DateTimeOriginal
    layout.exif.push_back(Ascii(0x9004, "2023:08:14 19:42:07"));   // DateTimeDigitized
    layout.exif.push_back(Rational(0x920A, 50, 1));               // FocalLength
    layout.exif.push_back(Short(0x9207, 5));                      // MeteringMode
    layout.exif.push_back(Short(0x9209, 16));                     // Flash
    layout.exif.push_back(Short(0xA001, 1));                      // ColorSpace
    layout.exif.push_back(Short(0xA402, 0));                      // ExposureMode
    layout.exif.push_back(Short(0xA403, 0));                      // WhiteBalance
    layout.ifd1.push_back(Short(0x0103, 6));                      // Compression (thumbnail)
    layout.ifd1.push_back(Rational(0x011A, 72, 1));
    layout.ifd1.push_back(Rational(0x011B, 72, 1));
    return layout;
}

Bytes CameraJpeg(unsigned serial, uint16_t width, uint16_t height, size_t scanBytes) {
    return fixtures::BuildJpeg(CameraTags(serial), width, height, scanBytes);
}

Bytes ManyItemsJpeg(unsigned n) {
    ExifLayout layout;
    // The eleven known ids once per IFD, each IFD with texts of its own.
    std::vector<Tag> known[2];
    // The same vector serves as both lists, so each set holds all eleven tags in one run.
    for (int k = 0; k < 2; ++k) KnownTextTags(known[k], known[k], std::to_string(k));
    // Carried from the first loop into the second, so the IFDs keep alternating and the total is
    // exactly n: 100 gives 22 known tags and 78 unknown ones. An unknown text has at most three
    // characters, which leaves the fourth inline byte for a NUL.
    unsigned i = 0;
    // Parity picks the IFD and i / 2 the tag: 5 puts known[1][2] into the Exif IFD.
    for (; i < n && i < 2 * known[0].size(); ++i)
        (i % 2 == 0 ? layout.ifd0 : layout.exif).push_back(known[i % 2][i / 2]);
    // Unknown ids with short inline texts: 12 bytes an entry, so 4,000 fit in one segment.
    for (uint16_t id = 0x1000; i < n; ++i, ++id)
        (i % 2 == 0 ? layout.ifd0 : layout.exif).push_back(Ascii(id, "t" + std::to_string(id % 100)));
    return fixtures::BuildJpeg(layout, 640, 480, 16 * 1024);
}

Bytes LongTextJpeg(unsigned units) {
    ExifLayout layout;
    const uint16_t ids[] = {0x010E, 0x010F, 0x0110, 0x0132, 0x013B};
    // The division drops the remainder: 64000 and 64003 both give 12800 per tag.
    unsigned each = units / 5;
    // Fewer than 15 units end here, which also keeps the unsigned each - 2 below from wrapping
    // round.
    if (each < 3) throw std::invalid_argument("text too short");
    for (uint16_t id : ids) {
        std::string text(each - 2, 'x');  // each line ends in CR LF
        for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + k % 26);
        layout.ifd0.push_back(Ascii(id, text));
    }
    return fixtures::BuildJpeg(layout, 640, 480, 16 * 1024);
}

}  // namespace bench
