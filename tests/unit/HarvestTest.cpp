// Init over real files made by the fixture builder: what a host gets back from a file.
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

using corvel::Field;
using fixtures::Ascii;
using fixtures::ExifLayout;
using fixtures::Utf16;
using testing_support::FilterHandle;
using testing_support::Printable;
using testing_support::Value;
using testing_support::W;
using testing_support::WalkFile;
using testing_support::WidePath;

namespace {

// GoogleTest makes a new fixture for each test, so each has its own directory. `Image` has a fixed
// default name; a test that writes a second image should give it another.
class HarvestTest : public ::testing::Test {
protected:
    fixtures::TempDir dir;
    std::string Image(const ExifLayout& layout, const std::string& name = "photo.jpg") {
        return testing_support::WriteImage(dir, name, layout);
    }
};

TEST_F(HarvestTest, EveryHarvestedTagInFileOrder) {
    ExifLayout layout;
    // The order here is the order expected in the contents, so a tag moved in this list has to
    // move in `expected` as well.
    layout.ifd0 = {Ascii(0x010E, "Harbour"), Ascii(0x010F, "Make"), Ascii(0x0110, "Model"),
                 Ascii(0x0132, "2020:01:01 00:00:00"), Ascii(0x013B, "Artist"), Utf16(0x9C9B, u"Sunset"),
                 Utf16(0x9C9C, u"Comment \u00e9"), Utf16(0x9C9D, u"Author"), Utf16(0x9C9E, u"k1;k2"),
                 Utf16(0x9C9F, u"Subject")};
#if !defined(_WIN32)
    // The user comment sits in the Exif directory, not in IFD0, and is left out of the Windows
    // build. The condition around the "User" line in `expected` has to stay the same as this one.
    layout.exif = {Ascii(0x9286, "User")};
#endif
    testing_support::FileRecord w = WalkFile(WidePath(Image(layout)));
    ASSERT_HR(S_OK, w.init);
    std::u16string expected =
        u"Harbour\r\nMake\r\nModel\r\n2020:01:01 00:00:00\r\nArtist\r\nSunset\r\nComment \u00e9\r\nAuthor\r\n"
        u"k1;k2\r\nSubject\r\n";
#if !defined(_WIN32)
    expected += u"User\r\n";
#endif
    EXPECT_EQ(Printable(W(expected)), Printable(testing_support::Contents(w)));
    // The XP tags win over the plain ones although those come earlier in the file: "Harbour" and
    // "Artist" reach the contents but not the title or the author.
    EXPECT_EQ("Sunset", Printable(Value(w, PIDSI_TITLE)));
    EXPECT_EQ("Author", Printable(Value(w, PIDSI_AUTHOR)));
    EXPECT_EQ("Comment \\u00E9", Printable(Value(w, PIDSI_COMMENTS)));
}

TEST_F(HarvestTest, FallbacksWhenNoXPTags) {
    ExifLayout layout;
    // Without XP tags the title comes from 0x010E and the author from 0x013B. The comment has no
    // such substitute here and stays empty.
    layout.ifd0 = {Ascii(0x013B, "Ann Artist"), Ascii(0x010E, "A quay")};
    testing_support::FileRecord w = WalkFile(WidePath(Image(layout)));
    ASSERT_HR(S_OK, w.init);
    EXPECT_EQ("A quay", Printable(Value(w, PIDSI_TITLE)));
    EXPECT_EQ("Ann Artist", Printable(Value(w, PIDSI_AUTHOR)));
    EXPECT_EQ("", Printable(Value(w, PIDSI_COMMENTS)));
}

// Files that give S_OK and nothing at all.
TEST_F(HarvestTest, UnreadableOrEmptyFilesGiveEmptyTexts) {
    // The last entry is the directory itself, a path that exists but cannot be read as an image.
    const std::string cases[] = {
        dir.path() + "/missing.jpg",
        dir.File("text.jpg", fixtures::Latin1("just some text, not an image\n")),
        dir.File("zero.jpg", {}),
        dir.File("noexif.jpg", fixtures::BuildJpegWithoutExif()),
        Image(ExifLayout{}, "notags.jpg"),
        dir.path(),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        FilterHandle h;
        WString name = WidePath(path);
        // Load succeeds even for the missing file; the path is not judged until Init, which also
        // answers S_OK.
        ASSERT_HR(S_OK, h.persist()->Load(name.c_str(), 0));
        // A value Init would not give, so that the zero below proves the flags were written.
        ULONG flags = 0xDEAD;
        EXPECT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        EXPECT_EQ(0u, flags);
        JpegFilterPeer p = h.peer();
        EXPECT_TRUE(p.Contents().empty()) << Printable(p.Contents());
        for (size_t i = 0; i < corvel::kFieldCount; ++i) {
            const WString& text = p.Text(static_cast<Field>(i));
            EXPECT_TRUE(text.empty()) << "field " << i << ": " << Printable(text);
        }
    }
}

TEST_F(HarvestTest, InitWithoutFileFailsAndResets) {
    FilterHandle h;
    JpegFilterPeer p = h.peer();
    // The texts are planted through the peer, since no file is loaded that could fill them. Init
    // has to clear them even though it fails.
    p.Contents() = W(u"stale");
    for (size_t i = 0; i < corvel::kFieldCount; ++i) p.Text(static_cast<Field>(i)) = W(u"stale");
    STAT_CHUNK stat;
    // Called before Init to let the chunk position move, so that the zero checked at the end comes
    // from the reset.
    h->GetChunk(&stat);
    ULONG flags = 0xDEAD;
    EXPECT_HR(E_FAIL, h->Init(0, 0, nullptr, &flags));
    // On failure the caller's flags are left as they were.
    EXPECT_EQ(0xDEADu, flags);
    EXPECT_TRUE(p.Contents().empty());
    for (size_t i = 0; i < corvel::kFieldCount; ++i)
        EXPECT_TRUE(p.Text(static_cast<Field>(i)).empty()) << "field " << i;
    EXPECT_EQ(0u, p.Chunk());
}

TEST_F(HarvestTest, RepeatedInitGivesTheSameTexts) {
    ExifLayout layout;
    layout.ifd0 = {Utf16(0x9C9B, u"Once"), Ascii(0x010F, "Maker")};
    std::string path = Image(layout);
    FilterHandle h;
    WString name = WidePath(path);
    ASSERT_HR(S_OK, h.persist()->Load(name.c_str(), 0));
    ULONG flags;
    // Flags and attributes change nothing.
    FULLPROPSPEC attr = {};
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    // Has to be a copy: the second Init rebuilds the contents, and a reference would compare them
    // with themselves.
    WString first = h.peer().Contents();
    ASSERT_HR(S_OK, h->Init(0xFFFFFFFF, 1, &attr, &flags));
    EXPECT_EQ(Printable(first), Printable(h.peer().Contents()));
    EXPECT_EQ("Once\\r\\nMaker\\r\\n", Printable(first));
}

TEST_F(HarvestTest, NullFlagsStillHarvests) {
    ExifLayout layout;
    layout.ifd0 = {Utf16(0x9C9B, u"T")};
    FilterHandle h;
    WString name = WidePath(Image(layout));
    ASSERT_HR(S_OK, h.persist()->Load(name.c_str(), 0));
    // The flags pointer may be null, and the file is still read.
    EXPECT_HR(S_OK, h->Init(0, 0, nullptr, nullptr));
    EXPECT_EQ("T", Printable(h.peer().Text(Field::Title)));
}

TEST_F(HarvestTest, LoadAfterInitKeepsTheTexts) {
    ExifLayout layout;
    layout.ifd0 = {Utf16(0x9C9B, u"Kept")};
    FilterHandle h;
    WString name = WidePath(Image(layout));
    ASSERT_HR(S_OK, h.persist()->Load(name.c_str(), 0));
    ULONG flags;
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    // No such file is written. Load alone must leave the harvested texts in place, whatever the
    // new path names.
    WString other = WidePath(dir.path() + "/other.jpg");
    ASSERT_HR(S_OK, h.persist()->Load(other.c_str(), 0));
    EXPECT_EQ("Kept", Printable(h.peer().Text(Field::Title)));
}

TEST_F(HarvestTest, NonAsciiPath) {
    ExifLayout layout;
    layout.ifd0 = {Utf16(0x9C9B, u"Fjord")};
    // The name is spelled in UTF-8 bytes: U+00C5, U+2013 and U+65E5 among ASCII letters. It has to
    // survive the conversion to the wide path that Load takes.
    testing_support::FileRecord w =
        WalkFile(WidePath(Image(layout, "\xc3\x85lesund \xe2\x80\x93 \xe6\x97\xa5.jpg")));
    ASSERT_HR(S_OK, w.init);
    EXPECT_EQ("Fjord", Printable(Value(w, PIDSI_TITLE)));
}

}  // namespace
