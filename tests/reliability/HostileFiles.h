// Damaged and hostile JPEG files, built on the fixture builder: each starts from a well-formed
// file and breaks one thing a reader must survive. Every file carries texts where the damage
// leaves them readable, so a test can tell what survived. Little-endian TIFF throughout.
#pragma once

#include "tests/fixtures/FixtureBuilder.h"

#include <cstddef>
#include <vector>

namespace hostile {

using fixtures::Bytes;

// The tags most builders start from: IFD0 XPTitle "Hostile title", Make "Maker",
// Artist "An artist"; the Exif sub-IFD UserComment (ASCII) "A comment at the end".
fixtures::ExifLayout BaseLayout();

// A JPEG whose APP1 segment holds this TIFF block, followed by a small frame and scan.
Bytes JpegAroundTiff(const Bytes& tiff);

// The file ends inside the APP1 segment, half-way through its last value (the UserComment).
Bytes TruncatedApp1();
// IFD0 declares 200 entries; the segment ends after the three it holds (Make "Cam",
// Model "M1", Artist "Ann", all stored inline).
Bytes TruncatedIfd();
// The header's IFD0 offset lies past the end of the block (0xFFFFFFF8: wraps when added to).
Bytes IfdOffsetPastEnd();
// IFD0 is whole; its Exif pointer lies past the end of the block.
Bytes ExifPointerPastEnd();
// IFD0's next-IFD link points at IFD0 itself.
Bytes SelfLinkedIfd();
// The Exif pointer points back at IFD0, which holds the pointer: a loop through the sub-IFD.
Bytes ExifPointerToIfd0();
// Make, XPTitle, a LONG and a RATIONAL whose count x unit size overflows 32 bits (the first
// two with count 0xFFFFFFFF); Model "Model kept" is sound.
Bytes CountOverflow();
// XPTitle's value offset wraps past the end (0xFFFFFFF0); Make's runs over the block's end;
// Model "Model kept" is sound.
Bytes ValueOffsetPastEnd();
// The base tags' APP1 segment after other APPn segments whose lengths (2 to 65535, the
// length field included) are given; the reader must step over them, across its reads.
Bytes ExifAfterSegments(const std::vector<size_t>& lengths);
// IFD0 with `cUnknown` ASCII tags of ids no harvest reads, then Make "Many", Model "Tags",
// XPTitle "Many tags" and Artist "At the end".
Bytes ThousandsOfTextTags(size_t cUnknown);

}  // namespace hostile
