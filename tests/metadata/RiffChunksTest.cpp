/*
 * Checks which EXIF and XMP payloads the RIFF reader takes from WebP files built in memory. Each
 * table row holds a file and the two payloads expected of it, and the single parameterized test
 * compares both. The rows cover chunk order, padding, repeated chunks and sizes that do not match
 * the file.
 */
#include "metadata/RiffChunks.h"
#include "tests/metadata/ContainerBuilders.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace containertest;

const Bytes kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";  // odd: a pad byte follows

// An empty exif or xmp means that the reader must leave that payload empty.
struct RiffCase {
    const char* name;
    Bytes file;
    Bytes exif, xmp;
};
void PrintTo(const RiffCase& c, std::ostream* os) { *os << c.name; }

// In the huge chunk's row the data starts at offset 20, and 20 + 0xFFFFFFF0 is 4 in 32 bits: a
// wrapped sum would send the walk back into the file. The stale size of 4 covers just the WEBP
// tag, so a walk bounded by it would find no chunk at all.
const RiffCase kCases[] = {
    {"exif_and_xmp_after_the_image", WebP(RiffChunk("VP8X", Bytes(10, '\0')) + RiffChunk("VP8 ", Bytes(301, 'v')) +
                                          RiffChunk("EXIF", TinyTiff()) + RiffChunk("XMP ", kXmp)),
     TinyTiff(), kXmp},
    {"exif_prefix_taken_off", WebP(RiffChunk("EXIF", Z("Exif\0\0") + TinyTiff())), TinyTiff(), ""},
    {"padding_after_an_odd_chunk", WebP(RiffChunk("XMP ", kXmp) + RiffChunk("EXIF", TinyTiff())), TinyTiff(), kXmp},
    {"first_of_each", WebP(RiffChunk("XMP ", kXmp) + RiffChunk("XMP ", "<second/>")), "", kXmp},
    // Writers that append chunks leave the RIFF size stale: the file's end counts.
    {"riff_size_stale", Z("RIFF") + Le32(4) + "WEBP" + RiffChunk("VP8L", Bytes(20, 'l')) + RiffChunk("XMP ", kXmp), "", kXmp},
    {"chunk_past_the_end_keeps_what_came_before",
     WebP(RiffChunk("XMP ", kXmp) + Z("EXIF") + Le32(5000) + TinyTiff()), "", kXmp},
    {"huge_image_chunk_ends_the_walk", WebP(Z("VP8 ") + Le32(0xFFFFFFF0u) + RiffChunk("XMP ", kXmp)), "", ""},
    {"not_webp", Z("RIFF") + Le32(100) + "AVI " + RiffChunk("XMP ", kXmp), "", ""},
};

class RiffChunksTest : public testing::TestWithParam<RiffCase> {};

// Both payloads are compared in every row, so one stored in the other's place fails twice.
TEST_P(RiffChunksTest, KeepsTheExifAndXmpChunks) {
    const RiffCase& c = GetParam();
    corvel::MemorySource source(c.file.data(), c.file.size());
    corvel::ContainerPayloads out;
    corvel::ReadRiffChunks(source, out);
    EXPECT_EQ(out.exif, c.exif);
    EXPECT_EQ(out.xmp, c.xmp);
}

INSTANTIATE_TEST_SUITE_P(Cases, RiffChunksTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RiffCase>& info) { return std::string(info.param.name); });

}  // namespace
