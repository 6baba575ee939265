/*
 * Builds small HEIF files box by box and checks which Exif and XMP bytes the reader gets out of
 * them. An item is described in two places that share its id: iinf says what it is, iloc where its
 * bytes lie, either in the file or in meta's own idat. The builders write both for any version and
 * field size, and WithMdat settles file offsets that depend on the size of meta itself. Cases then
 * pairs each file with the payloads expected, many of them empty because one detail is wrong.
 */
#include "metadata/IsobmffBoxes.h"
#include "tests/metadata/ContainerBuilders.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace {

using namespace containertest;

const Bytes kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>heif</x:xmpmeta>";
// The Exif item as HEIF writers lay it out: the offset to the TIFF header, "Exif\0\0", the block.
const Bytes kExifItem = Be32(6) + Z("Exif\0\0") + TinyTiff();

Bytes Ftyp() { return Box("ftyp", Z("heic") + Be32(0) + "mif1heic"); }
// A zero field, the handler type "pict", then 12 reserved bytes and the NUL of an empty name.
Bytes Hdlr() { return FullBox("hdlr", 0, Be32(0) + "pict" + Bytes(13, '\0')); }

// infe version 2 (16-bit id) or 3 (32-bit id).
Bytes Infe(uint8_t version, uint32_t id, const char* type, const Bytes& rest = Z("\0")) {
    // The zero after the id means the item is not protected. By default what follows the type is
    // just the NUL of an empty item name.
    return FullBox("infe", version, (version == 2 ? Be16(id) : Be32(id)) + Be16(0) + type + rest);
}
// The first NUL ends the empty name, the second the content type. No content encoding follows,
// which means the bytes are stored as they are.
Bytes XmpInfe(uint8_t version, uint32_t id) { return Infe(version, id, "mime", Z("\0application/rdf+xml\0")); }
Bytes Iinf(uint8_t version, const std::vector<Bytes>& entries) {
    // Version 0 counts its entries in 16 bits, later versions in 32.
    Bytes body = version == 0 ? Be16(uint32_t(entries.size())) : Be32(uint32_t(entries.size()));
    for (const Bytes& e : entries) body += e;
    return FullBox("iinf", version, body);
}

struct Extent {
    uint64_t offset, length;
};
// An item's bytes are its extents joined in the order listed, which need not be their order in the
// file.
struct Location {
    uint32_t id;
    // Where offsets count from: 0 for the file, 1 for meta's idat, 2 for another item.
    unsigned method;  // versions 1 and 2 only
    // Added to each extent's offset. In iloc_v1_in_idat a base of 2 and an offset of
    // kExifItem.size() - 2 meet right behind the Exif item.
    uint64_t base;
    std::vector<Extent> extents;
};

// iloc of a version with the field sizes given (offset, length, base offset, index: 0, 4 or 8).
Bytes Iloc(uint8_t version, size_t cbOffset, size_t cbLength, size_t cbBase, size_t cbIndex,
           const std::vector<Location>& items) {
    // Two sizes share each byte: offset and length sizes of 4 give 0x44. Version 0 has no index,
    // so its low half of the second byte stays 0.
    Bytes body = Bytes(1, char(cbOffset << 4 | cbLength)) + Bytes(1, char(cbBase << 4 | (version == 0 ? 0 : cbIndex)));
    body += version < 2 ? Be16(uint32_t(items.size())) : Be32(uint32_t(items.size()));
    for (const Location& l : items) {
        body += version < 2 ? Be16(l.id) : Be32(l.id);
        if (version > 0) body += Be16(l.method);
        // The zero is the data reference, meaning this same file. BeN writes nothing for a size of
        // 0, so a base given along with cbBase 0 is lost.
        body += Be16(0) + BeN(l.base, cbBase) + Be16(uint32_t(l.extents.size()));
        // From version 1 on the index comes before the offset, and takes no bytes when its size is
        // 0.
        for (const Extent& e : l.extents) body += (version > 0 ? BeN(0, cbIndex) : "") + BeN(e.offset, cbOffset) + BeN(e.length, cbLength);
    }
    return FullBox("iloc", version, body);
}

Bytes Meta(const Bytes& children) { return FullBox("meta", 0, Hdlr() + children); }

// ftyp, then meta, then an mdat holding `data` whose offset in the file the builder gives to
// the locations it makes: the file is built twice, the second time with the offset known.
template <typename MakeMeta>
Bytes WithMdat(const Bytes& data, MakeMeta makeMeta) {
    // Built only to be measured. This works because offsets are written in fields of fixed width,
    // so meta is as long with 0 as with the real offset.
    const Bytes head = Ftyp() + makeMeta(0);
    // The 8 is the header of the mdat box.
    const uint64_t dataAt = head.size() + 8;
    return Ftyp() + makeMeta(dataAt) + Box("mdat", data);
}

struct IsobmffCase {
    const char* name;
    Bytes file;
    // What the reader should give: the Exif block from its TIFF header on, without the offset and
    // prefix before it. Empty means that nothing may be given.
    Bytes exif, xmp;
};
void PrintTo(const IsobmffCase& c, std::ostream* os) { *os << c.name; }

std::vector<IsobmffCase> Cases() {
    const Bytes tiff = TinyTiff();
    std::vector<IsobmffCase> cases;
    // Version 0, 4-byte fields, the file's offsets: as libheif writes it.
    cases.push_back({"iloc_v0_in_the_file", WithMdat(kExifItem + kXmp, [&](uint64_t at) {
                         // Item 1, the image, has no entry in iloc, and that must not keep items 2
                         // and 3 from being found.
                         return Meta(Iinf(0, {Infe(2, 1, "hvc1"), Infe(2, 2, "Exif"), XmpInfe(2, 3)}) +
                                     Iloc(0, 4, 4, 0, 0, {{2, 0, 0, {{at, kExifItem.size()}}},
                                                          {3, 0, 0, {{at + kExifItem.size(), kXmp.size()}}}}));
                     }),
                     tiff, kXmp});
    // Version 1, method 1: both items in meta's idat, found by base offset and extent offset.
    cases.push_back({"iloc_v1_in_idat", Ftyp() + Meta(Iinf(1, {Infe(2, 7, "Exif"), XmpInfe(2, 8)}) +
                                                      Iloc(1, 4, 4, 4, 0, {{7, 1, 0, {{0, kExifItem.size()}}},
                                                                           {8, 1, 2, {{kExifItem.size() - 2, kXmp.size()}}}}) +
                                                      Box("idat", kExifItem + kXmp)),
                     tiff, kXmp});
    // Version 2, 32-bit ids, infe version 3, 8-byte fields and an index: several extents joined.
    {
        // The XMP is cut after 20 bytes and stored back to front, with other data between. Joining
        // the pieces in file order would put its end first.
        const Bytes data = kXmp.substr(20) + "IMAGE" + kExifItem + kXmp.substr(0, 20);
        // The ids 70000 and 70001 do not fit in 16 bits, so a reader that cut them short would
        // look for the wrong items. The base holds the file offset, and the extents count from it:
        // the last 20 bytes of data first, then its start.
        cases.push_back({"iloc_v2_several_extents", WithMdat(data, [&](uint64_t at) {
                             return Meta(Iinf(1, {Infe(3, 70000, "Exif"), XmpInfe(3, 70001)}) +
                                         Iloc(2, 8, 8, 8, 4, {{70001, 0, at, {{data.size() - 20, 20}, {0, kXmp.size() - 20}}},
                                                              {70000, 0, at, {{kXmp.size() - 20 + 5, kExifItem.size()}}}}));
                         }),
                         tiff, kXmp});
    }
    // The Exif item's offset skips whatever lies before its TIFF header; no "Exif\0\0" is needed.
    cases.push_back({"exif_offset_without_prefix", Ftyp() + Meta(Iinf(0, {Infe(2, 1, "Exif")}) +
                                                                 Iloc(1, 4, 4, 0, 0, {{1, 1, 0, {{0, 4 + 3 + tiff.size()}}}}) +
                                                                 Box("idat", Be32(3) + "pad" + tiff)),
                     tiff, ""});
    // The item is 4 + 14 = 18 bytes long, so an offset of 1000 points far behind it.
    cases.push_back({"exif_offset_past_the_item", Ftyp() + Meta(Iinf(0, {Infe(2, 1, "Exif")}) +
                                                                Iloc(1, 4, 4, 0, 0, {{1, 1, 0, {{0, 4 + tiff.size()}}}}) +
                                                                Box("idat", Be32(1000) + tiff)),
                     "", ""});
    // A box of 64-bit size before meta, and meta of size 0 (to the end of the file).
    cases.push_back({"box64_then_meta_to_the_end",
                     Ftyp() + Box64("free", Bytes(40, 'f')) + Be32(0) + "meta" + Bytes(4, '\0') + Hdlr() +
                         Iinf(0, {XmpInfe(2, 1)}) + Iloc(1, 4, 4, 0, 0, {{1, 1, 0, {{0, kXmp.size()}}}}) + Box("idat", kXmp),
                     "", kXmp});
    // What reads as nothing.
    cases.push_back({"method_2_from_another_item", Ftyp() + Meta(Iinf(0, {XmpInfe(2, 1)}) +
                                                                 Iloc(1, 4, 4, 0, 0, {{1, 2, 0, {{0, kXmp.size()}}}}) +
                                                                 Box("idat", kXmp)),
                     "", ""});
    // Starting at 1 with the full length, the extent ends one byte past the idat. The item is
    // dropped whole and not given in part.
    cases.push_back({"extent_past_the_idat", Ftyp() + Meta(Iinf(0, {XmpInfe(2, 1)}) +
                                                           Iloc(1, 4, 4, 0, 0, {{1, 1, 0, {{1, kXmp.size()}}}}) +
                                                           Box("idat", kXmp)),
                     "", ""});
    // mdat is the last box, so one byte more than the XMP runs past the end of the file.
    cases.push_back({"extent_past_the_file", WithMdat(kXmp, [&](uint64_t at) {
                         return Meta(Iinf(0, {XmpInfe(2, 1)}) + Iloc(0, 4, 4, 0, 0, {{1, 0, 0, {{at, kXmp.size() + 1}}}}));
                     }),
                     "", ""});
    // The stored bytes are plain XMP, yet the entry says they are packed; the item is refused by
    // what the entry says.
    cases.push_back({"xmp_with_a_content_encoding", Ftyp() + Meta(Iinf(0, {Infe(2, 1, "mime", Z("\0application/rdf+xml\0deflate\0"))}) +
                                                                  Iloc(1, 4, 4, 0, 0, {{1, 1, 0, {{0, kXmp.size()}}}}) +
                                                                  Box("idat", kXmp)),
                     "", ""});
    // The bytes are XMP again, but the declared content type decides.
    cases.push_back({"mime_of_another_type", Ftyp() + Meta(Iinf(0, {Infe(2, 1, "mime", Z("\0text/plain\0"))}) +
                                                           Iloc(1, 4, 4, 0, 0, {{1, 1, 0, {{0, kXmp.size()}}}}) +
                                                           Box("idat", kXmp)),
                     "", ""});
    // A length size of 2 is not allowed. The extents are left empty, as BeN has no form for it.
    cases.push_back({"field_size_not_0_4_8", Ftyp() + Meta(Iinf(0, {XmpInfe(2, 1)}) +
                                                           Iloc(1, 4, 2, 0, 0, {{1, 1, 0, {}}}) + Box("idat", kXmp)),
                     "", ""});
    cases.push_back({"iloc_version_3", Ftyp() + Meta(Iinf(0, {XmpInfe(2, 1)}) + FullBox("iloc", 3, Bytes(20, '\0'))), "", ""});
    {
        // Only the last 10 bytes of the XMP are gone and the tables before it are whole, but meta
        // now claims more than the file holds.
        const Bytes whole = Ftyp() + Meta(Iinf(0, {XmpInfe(2, 1)}) + Iloc(1, 4, 4, 0, 0, {{1, 1, 0, {{0, kXmp.size()}}}}) +
                                          Box("idat", kXmp));
        cases.push_back({"meta_cut_short", whole.substr(0, whole.size() - 10), "", ""});
    }
    // The child claims 5000 bytes inside a meta of a few dozen.
    cases.push_back({"child_past_meta", Ftyp() + FullBox("meta", 0, Be32(5000) + "iinf" + Bytes(8, '\0')), "", ""});
    // XMP lying in mdat with no meta to point to it is not searched for.
    cases.push_back({"no_meta", Ftyp() + Box("mdat", kXmp), "", ""});
    return cases;
}

class IsobmffBoxesTest : public testing::TestWithParam<IsobmffCase> {};

TEST_P(IsobmffBoxesTest, FindsTheExifAndXmpItems) {
    const IsobmffCase& c = GetParam();
    corvel::MemorySource source(c.file.data(), c.file.size());
    corvel::ContainerPayloads out;
    corvel::ReadIsobmffItems(source, out);
    // Both payloads are compared in each case, so an XMP item taken for Exif, or the other way
    // round, fails as well.
    EXPECT_EQ(out.exif, c.exif);
    EXPECT_EQ(out.xmp, c.xmp);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsobmffBoxesTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<IsobmffCase>& info) { return std::string(info.param.name); });

}  // namespace
