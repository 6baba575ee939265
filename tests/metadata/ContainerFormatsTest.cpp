// The sniff and the walkers over real writers' files (tests/data/formats, made by exiftool and
// ImageMagick: make.sh there), and over files that are mostly image data.
#include "metadata/Containers.h"
#include "tests/metadata/ContainerBuilders.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

using namespace containertest;
using corvel::ContainerKind;
using corvel::ContainerPayloads;

// ---- the sniff -------------------------------------------------------------------------------

struct SniffCase {
    const char* name;
    Bytes head;
    ContainerKind kind;
};
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

// The major brand, a zero minor version, then the compatible brands run together at four bytes
// each, so "mif1heic" is two brands.
Bytes Ftyp(const char* major, const Bytes& compatible) { return Box("ftyp", Bytes(major, 4) + Be32(0) + compatible); }

// The near misses matter as much as the hits: each Unknown row shares its first bytes or its form
// with a kind that is taken. In ftyp_size_too_small the box claims 8 bytes, just its own header,
// so the "heic" after it lies outside the box and must not count. In space_past_the_sniff the
// blanks alone fill kSniffBytes, so the xpacket mark comes too late to be seen.
const SniffCase kSniffCases[] = {
    {"jpeg", Z("\xFF\xD8\xFF\xE1"), ContainerKind::Jpeg},
    {"tiff_le", Z("II*\0\x08\0\0\0"), ContainerKind::Tiff},
    {"tiff_be", Z("MM\0*\0\0\0\x08"), ContainerKind::Tiff},
    {"bigtiff_not_taken", Z("II+\0\x08\0\0\0"), ContainerKind::Unknown},
    {"png", PngSignature(), ContainerKind::Png},
    {"webp", Z("RIFF\0\0\0\0WEBPVP8 "), ContainerKind::WebP},
    {"riff_avi_not_webp", Z("RIFF\0\0\0\0AVI LIST"), ContainerKind::Unknown},
    {"heic_major", Ftyp("heic", "mif1heic"), ContainerKind::Heif},
    {"heif_generic_major_codec_compatible", Ftyp("mif1", "mif1heic"), ContainerKind::Heif},
    {"heif_generic_only", Ftyp("msf1", "msf1"), ContainerKind::Heif},
    {"avif_major", Ftyp("avif", "mif1miaf"), ContainerKind::Avif},
    {"avif_among_compatible", Ftyp("mif1", "mif1avifmiaf"), ContainerKind::Avif},
    {"heic_major_wins_over_avif_compatible", Ftyp("heic", "avif"), ContainerKind::Heif},
    {"mp4_not_heif", Ftyp("isom", "isomiso2mp41"), ContainerKind::Unknown},
    {"ftyp_size_too_small", Be32(8) + "ftypheic" + Be32(0), ContainerKind::Unknown},
    {"xpacket", "<?xpacket begin=''?>", ContainerKind::XmpSidecar},
    {"bom_and_space_xmpmeta", "\xEF\xBB\xBF \r\n\t<x:xmpmeta xmlns:x='adobe:ns:meta/'>", ContainerKind::XmpSidecar},
    {"rdf", "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>", ContainerKind::XmpSidecar},
    {"utf16le_bom", Z("\xFF\xFE<\0?\0x\0p\0a\0c\0k\0e\0t\0 \0"), ContainerKind::XmpSidecar},
    {"utf16be_bom", Z("\xFE\xFF\0<\0r\0d\0f\0:\0R\0D\0F\0 "), ContainerKind::XmpSidecar},
    {"xml_declaration_first", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">",
     ContainerKind::XmpSidecar},
    {"other_xml_not_xmp", "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'/>", ContainerKind::Unknown},
    {"xml_declaration_unclosed", "<?xml version='1.0' <x:xmpmeta>", ContainerKind::Unknown},
    {"xmlfoo_instruction_not_a_declaration", "<?xmlfoo?><x:xmpmeta>", ContainerKind::Unknown},
    {"space_past_the_sniff", Bytes(corvel::kSniffBytes, ' ') + "<?xpacket", ContainerKind::Unknown},
    {"empty", "", ContainerKind::Unknown},
};

class SniffTest : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, TellsTheContainerByItsFirstBytes) {
    const SniffCase& c = GetParam();
    // The sniff has one form for bytes in memory and one for a source; both must give the same
    // answer for the same head.
    EXPECT_EQ(corvel::SniffContainer(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.kind);
    corvel::MemorySource source(c.head.data(), c.head.size());
    EXPECT_EQ(corvel::SniffContainer(source), c.kind);
}

INSTANTIATE_TEST_SUITE_P(Cases, SniffTest, testing::ValuesIn(kSniffCases),
                         [](const testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

// ---- real writers' files ---------------------------------------------------------------------

struct FileCase {
    const char* file;
    ContainerKind kind;
    const char* exifHas;       // in the TIFF block, or null for none
    // This and the fields below follow the same rule as exifHas: a text that must occur somewhere
    // in the payload, or null when the payload must be empty.
    const char* xmpHas;
    const char* iimHas;
    const char* photoshopHas;
    // Keyword and text, to be written in sorted order, since the test sorts what it read before
    // comparing.
    std::vector<std::pair<std::string, std::string>> texts;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file; }

// Test names may hold only letters, digits and underscores, so "tiff-le.tif" becomes
// "tiff_le_tif". The cast keeps isalnum from getting a negative char, which is undefined.
std::string Name(const char* file) {
    std::string s(file);
    for (char& c : s) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

const FileCase kFileCases[] = {
    // The EXIF items of a TIFF come through GDI+ or the EXIF walk: the walker gives none.
    {"tiff-le.tif", ContainerKind::Tiff, nullptr, "XMP title", "IPTC object", nullptr, {}},
    {"tiff-be.tif", ContainerKind::Tiff, nullptr, "XMP title", "IPTC object", nullptr, {}},
    {"dng-like.dng", ContainerKind::Tiff, nullptr, "XMP title", "IPTC object", nullptr, {}},
    // exiftool: eXIf, XMP in iTXt, IPTC as a raw profile "iptc" that holds 8BIM resources.
    {"png-exiftool.png", ContainerKind::Png, "Fixture Camera", "XMP title", nullptr, "IPTC object", {}},
    // ImageMagick: eXIf after IDAT, raw profiles 8bim (resources), iptc (IIM) and xmp.
    {"png-raw-profiles.png", ContainerKind::Png, "Fixture Camera", "XMP title", "IPTC object", "IPTC object", {}},
    {"png-text.png", ContainerKind::Png, nullptr, nullptr, nullptr, nullptr,
     {{"Author", "PNG author"}, {"Comment", "PNG comment"}, {"Copyright", "PNG copyright"},
      {"Description", "PNG description caf\xC3\xA9"}, {"Source", "PNG source"}, {"Title", "PNG title"}}},
    {"webp-lossy.webp", ContainerKind::WebP, "Fixture Camera", "XMP title", nullptr, nullptr, {}},
    {"image.heic", ContainerKind::Heif, "Fixture Camera", "XMP title", nullptr, nullptr, {}},
    {"image.avif", ContainerKind::Avif, "Fixture Camera", "XMP title", nullptr, nullptr, {}},
    {"sidecar.xmp", ContainerKind::XmpSidecar, nullptr, "Sidecar headline", nullptr, nullptr, {}},
};

class FormatFileTest : public testing::TestWithParam<FileCase> {};

// Null is a claim of its own: the payload must be empty, so a walker that puts data in the wrong
// field fails here too. Otherwise a part of the payload is enough, as the writers add bytes of
// their own around it.
void ExpectHas(const std::string& payload, const char* has, const char* what) {
    if (has == nullptr) {
        EXPECT_EQ(payload, "") << what;
    } else {
        EXPECT_NE(payload.find(has), std::string::npos) << what << " lacks " << has;
    }
}

TEST_P(FormatFileTest, GivesThePayloadsTheWriterPutThere) {
    const FileCase& c = GetParam();
    const Bytes file = ReadFile(std::string(CORVEL_FORMATS_DIR "/") + c.file);
    // ReadFile gives an empty string for a file it cannot open, so a wrong folder stops here with
    // the file's name and not as a puzzling sniff result.
    ASSERT_FALSE(file.empty()) << c.file;
    corvel::MemorySource source(file.data(), file.size());
    // Stops the test on a mismatch, since the walk below goes by the expected kind and would say
    // little about a file of another one.
    ASSERT_EQ(corvel::SniffContainer(source), c.kind);
    ContainerPayloads out;
    corvel::ReadContainer(c.kind, source, out);
    ExpectHas(out.exif, c.exifHas, "exif");
    if (!out.exif.empty()) {
        // The payload must begin at the TIFF header itself, with any "Exif\0\0" before it taken
        // off. The length of 4 is passed because both marks hold a NUL or could be followed by
        // one.
        EXPECT_TRUE(out.exif.compare(0, 4, "MM\0*", 4) == 0 || out.exif.compare(0, 4, "II*\0", 4) == 0);
    }
    ExpectHas(out.xmp, c.xmpHas, "xmp");
    ExpectHas(out.iim, c.iimHas, "iim");
    if (!out.iim.empty()) {
        // 0x1C marks the start of an IIM record, so this field holds bare records; those still
        // wrapped in 8BIM resources belong in photoshop.
        EXPECT_EQ(out.iim[0], '\x1C');
    }
    ExpectHas(out.photoshop, c.photoshopHas, "photoshop");
    if (!out.photoshop.empty()) {
        EXPECT_EQ(out.photoshop.compare(0, 4, "8BIM"), 0);
    }
    std::vector<std::pair<std::string, std::string>> texts;
    for (const corvel::PngText& t : out.texts) texts.emplace_back(t.keyword, t.text);
    // The order of the text chunks in the file is no part of what is checked.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, c.texts);
}

INSTANTIATE_TEST_SUITE_P(Files, FormatFileTest, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) { return Name(info.param.file); });

// ---- files that are mostly image data --------------------------------------------------------

// 12 MP of 24-bit pixels: what a camera's image data costs when nothing skips it.
constexpr uint64_t kImageBytes = 36u << 20;

// A file described by its pieces only. build is called twice for each case, so it must lay out the
// same bytes and give the same size both times, whatever source it gets.
struct LargeCase {
    const char* name;
    ContainerKind kind;
    // Lays the file out in the source and gives its size.
    uint64_t (*build)(SparseSource& source);
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

const Bytes kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>large</x:xmpmeta>";

const LargeCase kLargeCases[] = {
    {"tiff_ifd_after_the_strip", ContainerKind::Tiff,
     [](SparseSource& s) {
         // The strip begins right after the 8-byte header, so the IFD lies 36 MB into the file.
         const uint64_t ifd = 8 + kImageBytes;
         s.Put(0, Z("II*\0") + Le32(uint32_t(ifd)));
         // An IFD with one entry: the count, tag 700 (XMP), type 7 (undefined bytes), the length,
         // the value's offset, then 0 for no next IFD. Count, entry and link take 2 + 12 + 4 = 18
         // bytes, so the XMP starts at ifd + 18.
         s.Put(ifd, Le16(1) + Le16(700) + Le16(7) + Le32(uint32_t(kXmp.size())) + Le32(uint32_t(ifd + 18)) + Le32(0) + kXmp);
         return ifd + 18 + kXmp.size();
     }},
    {"png_xmp_after_one_idat", ContainerKind::Png,
     [](SparseSource& s) {
         // The IDAT is written as a bare length and type, as PngChunk would need its 36 MB payload
         // in memory.
         const Bytes head = PngHeader() + Be32(uint32_t(kImageBytes)) + "IDAT";
         s.Put(0, head);
         // The first four bytes are the CRC that ends the IDAT. The five NULs in the iTXt end the
         // keyword, say "not compressed" with a zero flag and method, and leave the language and
         // translated keyword empty.
         const Bytes tail = Be32(0) + PngChunk("iTXt", Z("XML:com.adobe.xmp\0\0\0\0\0") + kXmp) + PngEnd();
         s.Put(head.size() + kImageBytes, tail);
         return head.size() + kImageBytes + tail.size();
     }},
    {"webp_exif_after_the_image", ContainerKind::WebP,
     [](SparseSource& s) {
         // The RIFF size is written as 0, so the chunks behind the image have to be found without
         // relying on it.
         const Bytes head = Z("RIFF") + Le32(0) + "WEBP" + "VP8 " + Le32(uint32_t(kImageBytes));
         s.Put(0, head);
         // The image's size is even, so no pad byte comes between it and the EXIF chunk.
         const Bytes tail = RiffChunk("EXIF", Z("Exif\0\0") + TinyTiff()) + RiffChunk("XMP ", kXmp);
         s.Put(head.size() + kImageBytes, tail);
         return head.size() + kImageBytes + tail.size();
     }},
    {"heic_mdat_before_meta", ContainerKind::Heif,
     [](SparseSource& s) {
         const Bytes ftyp = Ftyp("heic", "mif1heic");
         // The 16 is mdat's header in its long form: size 1, type and a 64-bit size.
         const uint64_t xmpAt = ftyp.size() + 16;  // the XMP's bytes first in mdat, then the image
         // The 64-bit size counts its own 16-byte header as well as the XMP and the image.
         s.Put(0, ftyp + Be32(1) + "mdat" + Be64(16 + kXmp.size() + kImageBytes) + kXmp);
         // Item 1 is the image and item 2 the XMP, known by its content type; the ids tie these
         // entries to iloc's.
         const Bytes infe = FullBox("infe", 2, Be16(1) + Be16(0) + "hvc1" + Z("\0")) +
                            FullBox("infe", 2, Be16(2) + Be16(0) + "mime" + Z("\0application/rdf+xml\0"));
         // 0x44 gives offsets and lengths 4 bytes each, and the 0 leaves out the base offset. Each
         // item is then its id, a data reference of 0, one extent, and that extent's offset and
         // length. Item 1 covers the whole image, so a walker that fetched items before looking at
         // their types would break the byte limit.
         const Bytes iloc = FullBox("iloc", 0, Z("\x44\0") + Be16(2) +
                                                   Be16(1) + Be16(0) + Be16(1) + Be32(uint32_t(xmpAt + kXmp.size())) + Be32(uint32_t(kImageBytes)) +
                                                   Be16(2) + Be16(0) + Be16(1) + Be32(uint32_t(xmpAt)) + Be32(uint32_t(kXmp.size())));
         // The 13 zeros are hdlr's 12 reserved bytes and the NUL of an empty name.
         const Bytes meta = FullBox("meta", 0, FullBox("hdlr", 0, Be32(0) + "pict" + Bytes(13, '\0')) +
                                                   FullBox("iinf", 0, Be16(2) + infe) + iloc);
         const uint64_t metaAt = xmpAt + kXmp.size() + kImageBytes;
         s.Put(metaAt, meta);
         return metaAt + meta.size();
     }},
};

class LargeFileTest : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeFileTest, ReadsTheMetadataAndNeverTheImageData) {
    const LargeCase& c = GetParam();
    // SparseSource must be given its size when made, but the size is known only after a build. The
    // first build goes into a throwaway source, where Put takes pieces past the end, and the
    // second fills the real one.
    SparseSource probe(0);
    SparseSource source(c.build(probe));
    c.build(source);
    ContainerPayloads out;
    corvel::ReadContainer(c.kind, source, out);
    // Three of the cases carry only XMP; the WebP one carries both payloads and passes with
    // either.
    EXPECT_TRUE(out.xmp == kXmp || out.exif == TinyTiff());
    // The headers, the metadata and a read-ahead of a few KB each: never the 36 MB between.
    EXPECT_LT(source.cbRead, 64u << 10) << source.nReads << " reads";
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeFileTest, testing::ValuesIn(kLargeCases),
                         [](const testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

// A 12-MP PNG as libpng writes it, in 8 KB IDAT chunks: each header is read (the text chunks
// may follow the image data), never the image data, in reads of a few hundred bytes.
TEST(LargeFileTest, APngInSmallIdatChunksCostsAHeaderReadForEach) {
    constexpr uint32_t kIdat = 8192;
    // 36 MB in pieces of 8192 bytes makes 4608 chunks.
    constexpr uint64_t kChunks = kImageBytes / kIdat;
    const Bytes head = PngHeader();
    // Each chunk costs 12 bytes beside its data: length, type and CRC. The last 64 bytes leave
    // room for the tail, which takes 23 for the tEXt and 12 for the IEND.
    SparseSource source(head.size() + kChunks * (kIdat + 12) + 64);
    source.Put(0, head);
    uint64_t at = head.size();
    // Only the 8 header bytes are put in; the source gives zeros for the pixels and the CRC.
    for (uint64_t i = 0; i < kChunks; ++i, at += kIdat + 12) source.Put(at, Be32(kIdat) + "IDAT");
    const Bytes tail = PngChunk("tEXt", Z("Title\0large")) + PngEnd();
    source.Put(at, tail);
    ContainerPayloads out;
    corvel::ReadContainer(ContainerKind::Png, source, out);
    // Proves that the walk got past all the IDATs, without which a low byte count would mean
    // nothing.
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0].text, "large");
    // 1024 bytes for each chunk is an eighth of the image data: enough for a small read-ahead at
    // each header, too little for reading the chunks through.
    EXPECT_LT(source.cbRead, kChunks * 1024) << source.nReads << " reads";
}

}  // namespace
