// The other formats, as the Formats setting names them, over exiftool's and ImageMagick's files
// (tests/data/formats): what each container gives with each setting, by name and by stream, on
// both builds. Where GDI+ opens the file (TIFF, PNG), the tags are GDI+'s: Wine's GDI+ gives what
// the stand-in gives for these files (IFD0's texts; PNG's tEXt keywords).
#include "filter/FormatsSetting.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using corvel::FormatSet;
using testing_support::Printable;
using testing_support::W;

WString FormatFile(const std::string& name) {
#if defined(_WIN32)
    std::string path = "Z:" CORVEL_SOURCE_DIR "/tests/data/formats/" + name;
    for (char& c : path)
        if (c == '/') c = '\\';
#else
    std::string path = CORVEL_SOURCE_DIR "/tests/data/formats/" + name;
#endif
    return testing_support::WidePath(path);
}

struct FormatCase {
    const char* name;
    const char* file;
    FormatSet formats;
    bool fMetadata;
    size_t cChunks;
    std::u16string contentsLine;  // a line of chunk 1, or "" for an empty chunk 1
    std::u16string title, author, comments;
    std::u16string extraLine;     // a line of chunk 6, or ""
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

bool HasLine(const WString& text, const std::u16string& line) {
    const WString needle = W(line) + WString(WIDE("\r\n"));
    for (size_t at = text.find(needle); at != WString::npos; at = text.find(needle, at + 1))
        if (at == 0 || text.compare(at - 2, 2, WIDE("\r\n")) == 0) return true;
    return false;
}

class FormatsHarvestTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatsHarvestTest, GivesWhatTheSettingsName) {
    const FormatCase& c = GetParam();
    for (bool byStream : {false, true}) {
        SCOPED_TRACE(byStream ? "by stream" : "by name");
        corvel::FileRecord r = testing_support::WalkMetadata(FormatFile(c.file), c.fMetadata, byStream, c.formats);
        ASSERT_HR(S_OK, r.init);
        ASSERT_EQ(c.cChunks, r.chunks.size());
        const WString& contents = r.chunks[0].text;
        if (c.contentsLine.empty()) EXPECT_EQ("", Printable(contents));
        else EXPECT_TRUE(HasLine(contents, c.contentsLine)) << Printable(contents);
        EXPECT_EQ(Printable(W(c.title)), Printable(testing_support::Value(r, PIDSI_TITLE)));
        EXPECT_EQ(Printable(W(c.author)), Printable(testing_support::Value(r, PIDSI_AUTHOR)));
        EXPECT_EQ(Printable(W(c.comments)), Printable(testing_support::Value(r, PIDSI_COMMENTS)));
        if (c.cChunks == 6) {
            if (c.extraLine.empty()) EXPECT_EQ("", Printable(r.chunks[5].text));
            else EXPECT_TRUE(HasLine(r.chunks[5].text, c.extraLine)) << Printable(r.chunks[5].text);
        }
    }
}

const FormatSet kNone = FormatSet::None;
const FormatCase kFormatCases[] = {
    // WebP, HEIF and AVIF: GDI+ opens none; Corvel's own EXIF walk reads their EXIF only while
    // the setting names the format, and their XMP with the Metadata setting on.
    {"WebPNotNamed", "webp-lossy.webp", kNone, false, 4, u"", u"", u"", u"", u""},
    {"WebPNamedOtherFormat", "webp-lossy.webp", FormatSet::Heif, true, 6, u"", u"", u"", u"", u""},
    {"WebPTags", "webp-lossy.webp", FormatSet::Webp, false, 4, u"Exif Artist", u"XP title", u"XP author",
     u"XP comment", u""},
    {"WebPAll", "webp-lossy.webp", FormatSet::All, true, 6, u"Fixture Camera", u"XP title", u"XP author",
     u"XP comment", u"XMP title"},
    {"HeicTags", "image.heic", FormatSet::Heif, false, 4, u"Exif description", u"XP title", u"XP author",
     u"XP comment", u""},
    {"HeicAll", "image.heic", FormatSet::Heif, true, 6, u"Corvel", u"XP title", u"XP author", u"XP comment",
     u"XMP creator"},
    {"AvifIsNotHeif", "image.avif", FormatSet::Heif, true, 6, u"", u"", u"", u"", u""},
    {"AvifAll", "image.avif", FormatSet::Avif, true, 6, u"XP subject", u"XP title", u"XP author", u"XP comment",
     u"XMP rights"},
    // TIFF and DNG: GDI+'s tags as before; the setting adds their XMP and IIM.
    {"TiffNotNamed", "tiff-le.tif", kNone, true, 6, u"Exif Artist", u"XP title", u"XP author", u"XP comment", u""},
    {"TiffAll", "tiff-le.tif", FormatSet::Tiff, true, 6, u"Exif Artist", u"XP title", u"XP author", u"XP comment",
     u"IPTC caption"},
    {"TiffBigEndian", "tiff-be.tif", FormatSet::Tiff, true, 6, u"XP author", u"XP title", u"XP author",
     u"XP comment", u"XMP description caf\u00E9"},
    {"Dng", "dng-like.dng", FormatSet::Tiff, true, 6, u"Fixture Camera", u"XP title", u"XP author", u"XP comment",
     u"IPTC byline"},
    // PNG: GDI+ maps tEXt's keywords to tags with every setting off; the settings add the other
    // text chunks as fallbacks and the extra chunk, eXIf's EXIF and the XMP.
    {"PngTextNotNamed", "png-text.png", kNone, false, 4, u"PNG source", u"", u"PNG author", u"PNG comment", u""},
    {"PngTextAll", "png-text.png", FormatSet::Png, true, 6, u"PNG author", u"PNG title", u"PNG author",
     u"PNG comment", u"PNG description caf\u00E9"},
    {"PngExifNeedsMetadata", "png-exiftool.png", FormatSet::Png, false, 4, u"", u"", u"", u"", u""},
    {"PngExifAll", "png-exiftool.png", FormatSet::Png, true, 6, u"Exif Artist", u"XP title", u"XP author",
     u"XP comment", u"IPTC object"},
    {"PngRawProfiles", "png-raw-profiles.png", FormatSet::Png, true, 6, u"Exif Artist", u"XP title", u"XP author",
     u"XP comment", u"XMP title"},
    // A sidecar is a packet: what a JPEG with it gives with the Metadata setting on, whatever
    // that setting says; not named, nothing.
    {"SidecarNotNamed", "sidecar.xmp", kNone, false, 4, u"", u"", u"", u"", u""},
    {"Sidecar", "sidecar.xmp", FormatSet::Xmp, false, 6, u"", u"XMP title", u"XMP creator",
     u"XMP description caf\u00E9", u"Sidecar headline"},
};
INSTANTIATE_TEST_SUITE_P(Files, FormatsHarvestTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
