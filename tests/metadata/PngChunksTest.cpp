/*
 * Runs the PNG chunk reader over files built in memory and compares what it hands back with what
 * each case expects. Small builders write tEXt, zTXt, iTXt, IDAT and raw profile chunks; a table
 * pairs each resulting file with its expected payloads and texts, and one parameterized test takes
 * every row through the reader. A separate test at the end spends the inflate budget of a whole
 * file, which no single row could show. The table copies the sample payloads defined above it, and
 * dynamic initialization runs in order of definition, so those constants must stay ahead of it.
 */
#include "metadata/PngChunks.h"
#include "metadata/RawProfile.h"
#include "tests/metadata/ContainerBuilders.h"

#include <gtest/gtest.h>

#include <ostream>
#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

using namespace containertest;

Bytes Deflate(const Bytes& bytes) {
    // compressBound gives the worst case for this input, so compress2 has room even when the data
    // does not shrink. compress2 then overwrites cb with the size it really wrote, and the resize
    // below cuts the unused tail, which would otherwise end up inside the chunk.
    uLongf cb = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(cb, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &cb, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    out.resize(cb);
    return out;
}

Bytes Png(const Bytes& chunks) { return PngHeader() + chunks + PngEnd(); }
Bytes TEXt(const char* keyword, const Bytes& text) { return PngChunk("tEXt", keyword + Z("\0") + text); }
// The method byte is a parameter so that a case can write one the reader does not know; the text
// is deflated the same way whatever it says.
Bytes ZTXt(const char* keyword, const Bytes& text, char method = 0) {
    return PngChunk("zTXt", keyword + Z("\0") + Bytes(1, method) + Deflate(text));
}
// The compression flag and the data must agree, so both follow fCompressed. The language and
// translated keyword are filled in, which makes the reader step over two fields of real length to
// reach the text.
Bytes ITXt(const char* keyword, const Bytes& text, bool fCompressed = false) {
    return PngChunk("iTXt", keyword + Z("\0") + Bytes(1, fCompressed) + Z("\0en\0Titel\0") + (fCompressed ? Deflate(text) : text));
}
// Filler, not a valid image stream: the cases only need the walk to get past it to the chunks
// behind.
Bytes Idat(size_t cb) { return PngChunk("IDAT", Bytes(cb, 'P')); }

// ImageMagick's layout: a line with the type, the length right-aligned, 72 digits a line.
Bytes RawProfile(const char* type, const Bytes& bytes) {
    static const char kHex[] = "0123456789abcdef";
    char length[16];
    // Padded to eight columns, so 10 bytes give six spaces and then 10. The count is of decoded
    // bytes, not of hex digits.
    std::snprintf(length, sizeof length, "%8zu", bytes.size());
    Bytes text = Bytes("\n") + type + "\n" + length;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // True at i = 0 as well, which ends the length line before the first digit. With 37 bytes
        // the second break comes at i = 36, leaving 72 digits on one line and 2 on the next.
        if (i % 36 == 0) text += '\n';
        // Without the cast a byte such as 0xC3 could be a negative char, and the shift would index
        // before the table. As unsigned it gives 12 and 3, written c3.
        text += kHex[uint8_t(bytes[i]) >> 4];
        text += kHex[uint8_t(bytes[i]) & 15];
    }
    return text + "\n";
}

const Bytes kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>caf\xC3\xA9</x:xmpmeta>";
const Bytes kIim = Z("\x1C\x02\x05\0\x05title");
// The \x0A is the length of kIim, 10 bytes; change the sample and this must change with it.
const Bytes kResources = Z("8BIM\x04\x04\0\0\0\0\0\x0A") + kIim + Z("\0");
// Past the text's bound, in a few KB.
const Bytes kBomb(corvel::kMaxPngText + 1, ' ');

// A payload left empty is an expectation too: the reader must not have filled it. The texts are
// listed in file order.
struct PngCase {
    const char* name;
    Bytes file;
    Bytes exif, xmp, iim, photoshop;
    std::vector<std::pair<std::string, std::string>> texts;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PngCase.
// It prints the name in place of the object's raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

using Texts = std::vector<std::pair<std::string, std::string>>;

// Damage cases mostly put a good chunk beside the bad one, to tell skipping from stopping. After a
// damaged zTXt stream the next Title is still expected, while a length of 0x80000000, one past
// PNG's limit of 2^31 - 1, must hide the Title behind it. The profile that declares 100 bytes but
// carries only the three in 3c783e must give nothing, not a shortened packet.
const PngCase kCases[] = {
    {"exif_and_xmp", Png(PngChunk("eXIf", TinyTiff()) + ITXt("XML:com.adobe.xmp", kXmp) + Idat(40)), TinyTiff(), kXmp, "", "", {}},
    {"exif_prefix_taken_off", Png(PngChunk("eXIf", Z("Exif\0\0") + TinyTiff())), TinyTiff(), "", "", "", {}},
    {"exif_not_tiff_left_out", Png(PngChunk("eXIf", "not a TIFF block")), "", "", "", "", {}},
    {"compressed_xmp", Png(ITXt("XML:com.adobe.xmp", kXmp, true)), "", kXmp, "", "", {}},
    {"xmp_only_from_itxt", Png(TEXt("XML:com.adobe.xmp", kXmp)), "", "", "", "", {}},
    {"metadata_after_the_image_data", Png(Idat(5000) + Idat(5000) + PngChunk("eXIf", TinyTiff()) + TEXt("Title", "late")),
     TinyTiff(), "", "", "", {{"Title", "late"}}},
    // Latin-1 in tEXt and zTXt, UTF-8 in iTXt; other keywords are not kept.
    {"own_keywords", Png(TEXt("Title", "Caf\xE9") + ZTXt("Comment", "zipped \xA9") + ITXt("Author", "Zo\xC3\xAB") +
                         TEXt("Software", "not kept") + TEXt("title", "case counts")),
     "", "", "", "", {{"Title", "Caf\xC3\xA9"}, {"Comment", "zipped \xC2\xA9"}, {"Author", "Zo\xC3\xAB"}}},
    {"itxt_not_utf8_left_out", Png(ITXt("Description", "Caf\xE9") + TEXt("Source", "kept")), "", "", "", "", {{"Source", "kept"}}},
    {"ztxt_unknown_method_left_out", Png(ZTXt("Comment", "x", 1) + TEXt("Comment", "kept")), "", "", "", "", {{"Comment", "kept"}}},
    {"ztxt_bomb_reads_as_nothing_and_the_walk_goes_on", Png(ZTXt("Comment", kBomb) + TEXt("Title", "after")),
     "", "", "", "", {{"Title", "after"}}},
    {"ztxt_damaged_stream", Png(PngChunk("zTXt", Z("Comment\0\0") + "\x78\x9C garbage") + TEXt("Title", "after")),
     "", "", "", "", {{"Title", "after"}}},
    {"keyword_without_its_nul", Png(PngChunk("tEXt", "Title")), "", "", "", "", {}},
    {"text_ends_at_a_nul", Png(TEXt("Comment", Z("cut\0\x04\0")) + ITXt("Title", Z("also\0cut"))), "", "", "", "",
     {{"Comment", "cut"}, {"Title", "also"}}},
    // ImageMagick's raw profiles, routed by their bytes.
    {"raw_profile_exif", Png(ZTXt("Raw profile type exif", RawProfile("exif", Z("Exif\0\0") + TinyTiff()))),
     TinyTiff(), "", "", "", {}},
    {"raw_profile_iptc_iim", Png(ZTXt("Raw profile type iptc", RawProfile("iptc", kIim))), "", "", kIim, "", {}},
    {"raw_profile_iptc_8bim", Png(ZTXt("Raw profile type iptc", RawProfile("IPTC profile", kResources))), "", "", "", kResources, {}},
    {"raw_profile_8bim_after_photoshop_signature",
     Png(TEXt("Raw profile type 8bim", RawProfile("8bim", Z("Photoshop 3.0\0") + kResources))), "", "", "", kResources, {}},
    {"raw_profile_xmp", Png(ZTXt("Raw profile type xmp", RawProfile("xmp", kXmp))), "", kXmp, "", "", {}},
    {"raw_profile_app1_xmp", Png(ZTXt("Raw profile type APP1", RawProfile("APP1", Z("http://ns.adobe.com/xap/1.0/\0") + kXmp))),
     "", kXmp, "", "", {}},
    {"raw_profile_length_past_the_digits", Png(TEXt("Raw profile type xmp", "\nxmp\n     100\n3c783e\n")), "", "", "", "", {}},
    {"raw_profile_not_hex", Png(TEXt("Raw profile type xmp", "\nxmp\n       3\n3c78zz\n")), "", "", "", "", {}},
    // Damage and the walk's end.
    {"chunk_past_the_end_keeps_what_came_before",
     Png(TEXt("Title", "before") + Be32(1000) + "tEXt" + "Comment"), "", "", "", "", {{"Title", "before"}}},
    {"length_over_png_limit_ends_the_walk", PngHeader() + Be32(0x80000000u) + "tEXt" + TEXt("Title", "x"), "", "", "", "", {}},
    {"nothing_after_iend", Png("") + TEXt("Title", "after the end"), "", "", "", "", {}},
    {"no_signature", Bytes("\x89PNG\r\n\x1A") + "x" + TEXt("Title", "x"), "", "", "", "", {}},
};

class PngChunksTest : public testing::TestWithParam<PngCase> {};

TEST_P(PngChunksTest, KeepsTheMetadataChunks) {
    const PngCase& c = GetParam();
    // The source is given a pointer and a size; the bytes belong to the parameter, which outlives
    // the test body.
    corvel::MemorySource source(c.file.data(), c.file.size());
    corvel::ContainerPayloads out;
    corvel::ReadPngChunks(source, out);
    EXPECT_EQ(out.exif, c.exif);
    EXPECT_EQ(out.xmp, c.xmp);
    EXPECT_EQ(out.iim, c.iim);
    EXPECT_EQ(out.photoshop, c.photoshop);
    // Flattened to pairs so that one comparison covers keyword, text, order and number, and a
    // surplus text fails as surely as a missing one.
    Texts texts;
    for (const corvel::PngText& t : out.texts) texts.emplace_back(t.keyword, t.text);
    EXPECT_EQ(texts, c.texts);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PngChunksTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// Every compressed chunk together is bounded too: many chunks of the largest text each read as
// nothing once the file's inflate budget is spent.
TEST(PngChunksBudgetTest, TheInflatedBytesOfAFileAreBounded) {
    // Just under the bound for one text, so that a chunk is refused for the file's total and not
    // for its own size.
    const Bytes big(corvel::kMaxPngText - 16, 'b');
    Bytes chunks;
    // Two chunks more than fit. With a budget of 10 and texts of 3, five chunks would be written
    // and three expected back, since the 1 left over cannot hold a fourth.
    const size_t nChunks = corvel::kMaxPngInflated / big.size() + 2;
    for (size_t i = 0; i < nChunks; ++i) chunks += ZTXt("Comment", big);
    const Bytes file = Png(chunks);
    corvel::MemorySource source(file.data(), file.size());
    corvel::ContainerPayloads out;
    corvel::ReadPngChunks(source, out);
    EXPECT_EQ(out.texts.size(), corvel::kMaxPngInflated / big.size());
}

}  // namespace
