// Writes the fuzz targets' seed corpora, built by the fixture builder:
//   corvel_fuzz_seeds OUTDIR [REGISTRY_SCRIPT]
// makes OUTDIR/image_reader, OUTDIR/item_walk, OUTDIR/registry_script, OUTDIR/descriptive_readers and
// OUTDIR/whole_filter. A registry script
// file given (resources/Corvel.rgs) becomes one more registry seed.
#include "tests/fixtures/CostlyFiles.h"
#include "tests/fixtures/FixtureBuilder.h"
#include "tests/fixtures/DescriptiveFixtures.h"
#include "tests/fuzz/ImageSeeds.h"
#include "tests/fuzz/ItemRecords.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

using fixtures::Bytes;
namespace fs = std::filesystem;

// Makes the directory on each call, so a corpus needs no setup of its own and a directory that
// exists already is no error. A failure to create it throws and ends the run in main.
void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    fixtures::WriteFile((dir / name).string(), bytes);
}

void ImageSeeds(const fs::path& dir) {
    for (const auto& seed : seeds::ImageSeeds()) Write(dir, seed.first, seed.second);
}

// Writes the low byte of each unit first, whatever the machine's own order: U+20AC becomes AC 20.
// A character beyond U+FFFF is already two units in the string and gives four bytes. The
// terminator is one zero unit, two bytes.
Bytes Utf16Le(const std::u16string& s, bool terminated) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
}

// Copies by the string's length, so NULs inside it survive; the terminator is one more byte after
// them.
Bytes Text(const std::string& s, bool terminated = true) {
    Bytes out(s.begin(), s.end());
    if (terminated) out.push_back(0);
    return out;
}

// Builds each input as items and lets EncodeItems write it, so DecodeItems gives the same items
// back. That holds while the buffer is 1 to 256, types stay below 13 and values are shorter than
// 65536 bytes.
void ItemSeeds(const fs::path& dir) {
    using fuzzing::Item;
    fuzzing::ItemInput all;
    all.cwcBuffer = 7;
    for (const corvel::TagRow& tag : corvel::kTags) {
        auto id = static_cast<uint16_t>(tag.id);
        // Each id gets a value of type 2 and one of type 1, whichever type the tag normally has.
        all.items.push_back(Item{id, 2, Text("ascii " + std::to_string(id))});
        all.items.push_back(Item{id, 1, Utf16Le(u"bytes \u20ac", true)});
    }
    Write(dir, "all-ids.bin", fuzzing::EncodeItems(all));

    fuzzing::ItemInput repeats;
    // The largest size the format holds, stored as 255; 257 would wrap to 0 and read back as 1.
    repeats.cwcBuffer = 256;
    // A repeated id, an empty value after a good one, a text without its NUL, one with a NUL
    // inside (the length 7 keeps what follows it), UTF-16 cut after 5 bytes in the middle of a
    // character, and bytes above 0x7F.
    repeats.items = {Item{0x9286, 2, Text("first comment")}, Item{0x9286, 2, Text("second comment")},
                     Item{0x9C9B, 1, Utf16Le(u"title", true)}, Item{0x9C9B, 1, {}},
                     Item{0x010E, 2, Text("no NUL", false)}, Item{0x010F, 2, Text(std::string("in\0side", 7))},
                     Item{0x9C9D, 1, {'o', 0, 'd', 0, 'd'}}, Item{0x0110, 2, {0x80, 0x9F, 0xFF, 0}}};
    Write(dir, "repeats-and-edges.bin", fuzzing::EncodeItems(repeats));

    fuzzing::ItemInput others;
    // One character at a time: U+1F600 takes two UTF-16 units, so the pair cannot fit in a single
    // fill.
    others.cwcBuffer = 1;
    others.items = {Item{0x010F, 3, {1, 0}}, Item{0x010F, 7, Text("undefined")}, Item{0x5026, 2, Text("thumb")},
                    Item{0x0132, 2, Text("2024:01:02 03:04:05")}, Item{0x9C9F, 1, Utf16Le(u"\U0001F600", true)}};
    Write(dir, "other-types.bin", fuzzing::EncodeItems(others));

    fuzzing::ItemInput large;
    large.cwcBuffer = 200;
    // 600 characters are three fills of 200. With the terminator they take 1202 bytes, too many
    // for the one-byte length, so the record carries FF B2 04 before the value.
    large.items = {Item{0x9C9C, 1, Utf16Le(std::u16string(600, u'x'), true)}};
    Write(dir, "long-value.bin", fuzzing::EncodeItems(large));
}

// A registry seed: the failure-hook byte, then the script's characters (ASCII here).
Bytes Script(uint8_t failAt, const std::string& text) {
    Bytes out = {failAt};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

void RegistrySeeds(const fs::path& dir, const char* rgsPath) {
    Write(dir, "nested.rgs",
          Script(0, "HKLM\n{\n  NoRemove Software\n  {\n    ForceRemove 'My Key' = s 'it''s %MODULE%'\n"
                    "    {\n      val Name = s 'v'\n      Sub\n    }\n  }\n}\n"));
    // The first key's name begins with a brace right after the brace that opens the block, so the
    // parser has to tell the two apart. Short and long root names, a CRLF and a doubled percent
    // sign are here too.
    Write(dir, "roots.rgs",
          Script(0, "HKCR { {5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65} = s 'x' { InprocServer32 = s '%MODULE%' "
                    "{ val ThreadingModel = s 'Both' } } }\r\nHKEY_CURRENT_USER { A { B { C } } }\r\n"
                    "HKU { NoRemove X { val Y = s '%%' } }"));
    // The hook byte 3 comes with a script that has more than three keys and values to write,
    // nested and side by side.
    Write(dir, "failing-writes.rgs", Script(3, "HKLM { NoRemove A { ForceRemove B = s '1' { val c = s '2' val d = s "
                                               "'3' } E = s '4' } }"));
    // The quote never closes, so both closing braces fall inside the string and the HKLM block
    // stays open as well.
    Write(dir, "broken.rgs", Script(0, "HKLM { A = s 'unterminated } }"));
    if (rgsPath != nullptr) {
        // Binary mode keeps the script's line ends as they are in the file.
        std::ifstream in(rgsPath, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that did not open also reads as empty text, so this one test covers both cases.
        // The seeds written above stay on disk.
        if (text.empty()) throw std::runtime_error(std::string("cannot read ") + rgsPath);
        Write(dir, "Corvel.rgs", Script(0, text));
        Write(dir, "Corvel-failing.rgs", Script(5, text));
    }
}

// The descriptive readers: whole JPEGs with XMP, Extended XMP and IIM, and a packet and
// a resource block alone, which the target also reads as they are. Returns the whole JPEG.
Bytes DescriptiveSeeds(const fs::path& dir) {
    using fixtures::IimRecord;
    using fixtures::Join;
    using fixtures::XmpPacket;
    // The main packet's HasExtendedXMP and the extended segments must carry this same value, or
    // the parts do not belong to the packet.
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    // The x-default title comes second, so taking the first entry gives another text. The City
    // inside LocationShown is a different field from the photoshop:City attribute.
    std::string main = XmpPacket(
        "<rdf:Description rdf:about=\"\" photoshop:City=\"Bergen\" xmpNote:HasExtendedXMP=\"" + guid + "\">"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Sturm</rdf:li><rdf:li xml:lang=\"x-default\">Storm</rdf:li>"
        "</rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>fjord</rdf:li></rdf:Bag></dc:subject>"
        "<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><Iptc4xmpExt:City>Oslo"
        "</Iptc4xmpExt:City></rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown></rdf:Description>\n");
    std::string extended = XmpPacket(
        "<rdf:Description rdf:about=\"\"><mwg-rs:Regions rdf:parseType=\"Resource\"><mwg-rs:RegionList><rdf:Bag>"
        "<rdf:li><rdf:Description mwg-rs:Name=\"Anna\"/></rdf:li></rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>"
        "<dc:creator><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><rdf:value>Bo</rdf:value></rdf:li></rdf:Seq>"
        "</dc:creator></rdf:Description>\n");
    // Dataset 1:90 comes first because its escape sequence declares UTF-8 for the texts after it,
    // such as the C3 A6 in the first keyword. Dataset 2:25 appears twice, as a repeatable field
    // may.
    Bytes iim = Join({IimRecord(1, 90, "\x1B%G"), IimRecord(2, 5, "Object"), IimRecord(2, 25, "kw \xC3\xA6"),
                      IimRecord(2, 25, "kw2"), IimRecord(2, 120, std::string(300, 'c'), 4), IimRecord(2, 80, "By")});
    Bytes resources = Join({fixtures::Resource(0x03ED, "", {0, 0x48, 0, 1}),
                            fixtures::Resource(0x0404, "odd", iim, false, false)});
    std::vector<Bytes> segments = {fixtures::Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}),
                                   fixtures::XmpSegment(main)};
    for (Bytes& part : fixtures::ExtendedXmpSegments(guid, extended, 400)) segments.push_back(part);
    // The resources split over two segments.
    size_t half = resources.size() / 2;
    // The cut goes by byte count, not by resource, so the halves must stay in this order to join
    // into whole resources. An odd size loses nothing, as the second half runs to the end.
    segments.push_back(fixtures::PhotoshopSegment(Bytes(resources.begin(), resources.begin() + half)));
    segments.push_back(fixtures::PhotoshopSegment(Bytes(resources.begin() + half, resources.end())));
    Write(dir, "all.jpg", fixtures::JpegWithSegments(segments));
    Write(dir, "packet.xml", Bytes(main.begin(), main.end()));
    Write(dir, "resources.bin", resources);
    Write(dir, "iim.bin", iim);
    return fixtures::JpegWithSegments(segments);
}

// A UserComment of type UNDEFINED with its character code.
Bytes WithUserComment(bool bigEndian, const std::string& code, const Bytes& text, const Bytes& before = {}) {
    fixtures::ExifLayout layout;
    layout.bigEndian = bigEndian;
    layout.ifd0 = {fixtures::Ascii(0x010F, "Make \xC3\xA9"), fixtures::Utf16(0x9C9E, u"one; two;one")};
    Bytes value(code.begin(), code.end());
    value.insert(value.end(), text.begin(), text.end());
    layout.exif = {fixtures::Raw(0x9286, 7, value)};
    Bytes jpeg = fixtures::BuildJpeg(layout);
    // Goes in after the two bytes of the start marker, ahead of the first segment. With FF FF the
    // file begins FF D8 FF FF FF: fill bytes, which JPEG allows before a marker.
    jpeg.insert(jpeg.begin() + 2, before.begin(), before.end());
    return jpeg;
}

// The whole filter with the setting on: the photos, the written texts' file, UserComments of
// each code and byte order, and the costliest files of each kind, small and at their bounds.
void WholeFilterSeeds(const fs::path& dir, const Bytes& written) {
    for (const auto& seed : seeds::ImageSeeds()) Write(dir, seed.first, seed.second);
    Write(dir, "written.jpg", written);
    // The explicit length 8 keeps the NULs that pad each code; without it the string would end at
    // the first one and the text would start too early.
    const std::string unicode("UNICODE\0", 8), ascii("ASCII\0\0\0", 8);
    const Bytes uberBe = {0x00, 0xDC, 0x00, 'b', 0x00, 'e', 0x00, 'r'}, uberLe = {0xDC, 0x00, 'b', 0x00, 'e', 0x00, 'r', 0x00};
    Write(dir, "usercomment-unicode-mm.jpg", WithUserComment(true, unicode, uberBe));
    Write(dir, "usercomment-unicode-ii.jpg", WithUserComment(false, unicode, uberLe));
    // A big-endian mark and text inside a little-endian TIFF block, so the mark and the block's
    // order disagree.
    Bytes bom = {0xFE, 0xFF};
    bom.insert(bom.end(), uberBe.begin(), uberBe.end());
    Write(dir, "usercomment-unicode-bom.jpg", WithUserComment(false, unicode, bom));
    Write(dir, "usercomment-unicode-mm-fill.jpg", WithUserComment(true, unicode, uberBe, {0xFF, 0xFF}));
    // The literal is split because b and e are hex digits and would otherwise join the \x9C
    // escape. The text is UTF-8 under the ASCII code and ends in two spaces and a NUL.
    Write(dir, "usercomment-ascii-utf8.jpg", WithUserComment(false, ascii, Text("\xC3\x9C" "ber  ")));
    using fixtures::AlikeTexts;
    for (size_t n : {2000u, 64000u, 113000u})
        Write(dir, "alike-keywords-" + std::to_string(n) + ".jpg", fixtures::IimKeywordsJpeg(AlikeTexts(n)));
    for (size_t n : {2000u, 80000u})
        Write(dir, "alike-subjects-" + std::to_string(n) + ".jpg", fixtures::XmpSubjectsJpeg(AlikeTexts(n)));
    // Built once and used in both files below, so they differ only in their number of captions.
    const Bytes aContents = fixtures::SharedXpValueTiff(64000, u"a", false);
    Write(dir, "long-contents-captions-1000.jpg", fixtures::ContentsAndCaptionsJpeg(aContents, fixtures::DigitCaptions(1000)));
    Write(dir, "long-contents-captions-57000.jpg",
          fixtures::ContentsAndCaptionsJpeg(aContents, fixtures::DigitCaptions(57000)));
    const std::string line(60, 'a');
    // Each caption is two lines of 60 characters with a CRLF between, 122 bytes, so 2000 of them
    // come to 244,000.
    Write(dir, "caption-lines-2000.jpg",
          fixtures::ContentsAndCaptionsJpeg(fixtures::SharedXpValueTiff(64000, u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true),
                                            std::vector<std::string>(2000, line + "\r\n" + line)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: corvel_fuzz_seeds OUTDIR [REGISTRY_SCRIPT]\n";
        return 2;
    }
    try {
        fs::path out(argv[1]);
        ImageSeeds(out / "image_reader");
        ItemSeeds(out / "item_walk");
        RegistrySeeds(out / "registry_script", argc == 3 ? argv[2] : nullptr);
        // Runs before the whole-filter seeds because they store the JPEG it returns as
        // written.jpg.
        Bytes descriptive = DescriptiveSeeds(out / "descriptive_readers");
        WholeFilterSeeds(out / "whole_filter", descriptive);
    } catch (const std::exception& e) {
        // Any exception ends the run at the first failure with exit code 1, against 2 for wrong
        // arguments; corpora written before it remain.
        std::cerr << "corvel_fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
