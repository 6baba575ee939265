/*
 * Checks which XMP, IIM and Photoshop payloads the TIFF reader takes from the first IFD. A builder
 * lays out small files in either byte order from a list of entries, whose type, count and offset
 * may contradict the value they carry. The table pairs such files, and a few headers written by
 * hand, with the expected payloads, and one parameterized test runs them all.
 */
#include "metadata/TiffContainer.h"
#include "tests/metadata/ContainerBuilders.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace {

using namespace containertest;

// Nothing here is checked against the rest: count and type are written as given, so a case can
// describe a value that its bytes do not match.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes value;          // placed after the IFD when longer than 4 bytes
    // Signed and wider than the field, so that -1 can mean unset while every 32-bit offset stays
    // usable.
    int64_t offset = -1;  // the value's offset as written, when not where it is placed
};

// A TIFF of either byte order: the header, a strip of cbStrip bytes, then IFD0 and its values.
Bytes Tiff(bool fBig, const std::vector<Entry>& entries, uint32_t cbStrip = 16) {
    auto u16 = [fBig](uint32_t v) { return fBig ? Be16(v) : Le16(v); };
    auto u32 = [fBig](uint32_t v) { return fBig ? Be32(v) : Le32(v); };
    // The IFD follows the 8-byte header and the strip: at 24 for the default strip, at 100008 for
    // the large one.
    const uint32_t ifd = 8 + cbStrip;
    Bytes out = (fBig ? Z("MM\0*") : Z("II*\0")) + u32(ifd) + Bytes(cbStrip, 'S') + u16(uint32_t(entries.size()));
    // Skips the 2-byte entry count, 12 bytes an entry and the 4-byte link to the next IFD. With
    // three entries and the default strip that is 24 + 2 + 36 + 4 = 66, so a first value of 37
    // bytes puts the second at 103.
    uint32_t valueAt = ifd + 2 + uint32_t(entries.size()) * 12 + 4;
    Bytes values;
    for (const Entry& e : entries) {
        out += u16(e.tag) + u16(e.type) + u32(e.count);
        // Decided by the bytes supplied, not by count times type. A short value sits at the start
        // of the field in both byte orders, with zeros after it.
        if (e.value.size() <= 4) {
            out += e.value + Bytes(4 - e.value.size(), '\0');
        } else {
            // A false offset changes only what the entry says. The value is still appended, so the
            // offsets of later entries stay right.
            out += u32(e.offset >= 0 ? uint32_t(e.offset) : valueAt + uint32_t(values.size()));
            values += e.value;
        }
    }
    // The zero says that no further IFD follows; its 4 bytes are already counted in valueAt.
    return out + u32(0) + values;
}

const Bytes kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
const Bytes kIim = Z("\x1C\x02\x05\0\x04titl\x1C\x02\x19\0\x02ke");  // 16 bytes: 4 LONGs
// Also 16 bytes, 12 of header and 4 of data, the count its entry gives.
const Bytes kResources = Z("8BIM\x04\x04\0\0\0\0\0\x04\x1C\x02\x05\0");

struct TiffCase {
    const char* name;
    Bytes file;
    Bytes xmp, iim, photoshop;
};
void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }

// The overflow row claims 0x80000000 values of 8 bytes, a product that is 0 in 32 bits and would
// look harmless if computed there. The row with 500 entries would need 6000 bytes where 40 follow.
const TiffCase kCases[] = {
    {"all_three_le", Tiff(false, {{700, 1, uint32_t(kXmp.size()), kXmp}, {33723, 7, 16, kIim}, {34377, 7, 16, kResources}}),
     kXmp, kIim, kResources},
    // IIM typed LONG: the bytes as written, in either byte order, never swapped.
    {"iim_typed_long_be", Tiff(true, {{33723, 4, 4, kIim}}), "", kIim, ""},
    {"iim_typed_long_le", Tiff(false, {{33723, 4, 4, kIim}}), "", kIim, ""},
    {"value_inline", Tiff(false, {{700, 7, 3, "<x>"}}), "<x>", "", ""},
    {"ifd_after_a_large_strip", Tiff(true, {{700, 7, uint32_t(kXmp.size()), kXmp}}, 100000), kXmp, "", ""},
    {"first_of_a_repeated_tag", Tiff(false, {{700, 7, uint32_t(kXmp.size()), kXmp}, {700, 7, 5, "<two>"}}), kXmp, "", ""},
    // Damage: each entry stands alone.
    {"value_past_the_end_others_kept",
     Tiff(false, {{700, 7, uint32_t(kXmp.size()), kXmp, 1 << 20}, {33723, 7, 16, kIim}}), "", kIim, ""},
    {"count_times_type_overflows", Tiff(false, {{700, 12, 0x80000000u, "12345678"}, {33723, 7, 16, kIim}}), "", kIim, ""},
    {"type_undefined_by_tiff", Tiff(false, {{700, 99, uint32_t(kXmp.size()), kXmp}}), "", "", ""},
    {"count_zero", Tiff(false, {{700, 7, 0, ""}}), "", "", ""},
    {"ifd_offset_past_the_end", Z("II*\0") + Le32(5000) + Bytes(40, '\0'), "", "", ""},
    {"entry_count_past_the_end", Z("II*\0") + Le32(8) + Le16(500) + Bytes(40, '\0'), "", "", ""},
    {"cut_in_the_header", Z("MM\0*\0"), "", "", ""},
    {"bigtiff", Z("II+\0") + Le16(8) + Le16(0) + Le32(16) + Le32(0), "", "", ""},
};

class TiffContainerTest : public testing::TestWithParam<TiffCase> {};

// Where one entry is bad and another good, the good one must still arrive, so all payloads are
// compared in every row.
TEST_P(TiffContainerTest, KeepsIfd0sPayloadsEachByItsOwnChecks) {
    const TiffCase& c = GetParam();
    corvel::MemorySource source(c.file.data(), c.file.size());
    corvel::ContainerPayloads out;
    corvel::ReadTiffContainer(source, out);
    EXPECT_EQ(out.xmp, c.xmp);
    EXPECT_EQ(out.iim, c.iim);
    EXPECT_EQ(out.photoshop, c.photoshop);
    // No row expects EXIF from this reader, so the field must stay empty whatever the file holds.
    EXPECT_EQ(out.exif, "");
}

// GoogleTest builds the test's name from the row's, which therefore has to be unique and free of
// spaces and punctuation other than underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TiffContainerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TiffCase>& info) { return std::string(info.param.name); });

}  // namespace
