// The rules the administrator's Metadata setting brings, over hand-made records and texts: the
// item walk's UTF-8 and UserComment decoding, the values' fallbacks, the Keywords value and the
// written text chunk; and how the setting itself is read.
#include "filter/MetadataSetting.h"
#include "tests/fixtures/DescriptiveFixtures.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"
#include "tools/DumpFormat.h"

#if !defined(_WIN32)
#include "platform/posix/TestHooks.h"
#include "tools/RegistrationReport.h"
#endif

#include <vector>

using testing_support::FilterHandle;
using testing_support::Printable;
using testing_support::W;

namespace {

using Bytes = std::vector<unsigned char>;
using corvel::Field;
using corvel::Descriptive;

// The length is passed in, not measured, so bytes after an embedded NUL are kept.
Bytes B(const char* s, size_t n) { return Bytes(s, s + n); }
// N counts the literal's closing terminator, so N - 1 leaves it out: "UNICODE\0" has N = 9 and
// gives 8 bytes. A hex escape in such a literal takes in every hex digit that follows it, so a
// letter from a to f right after one would change the byte and not add a character.
template <size_t N>
Bytes B(const char (&s)[N]) { return B(s, N - 1); }  // the literal's bytes, its NULs included

// The first argument is taken by value and grown, so the shared prefix constants passed here stay
// as they are.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the item walk with the setting on ------------------------------------------------------

constexpr WORD kAscii = 2;
// The EXIF type whose bytes carry no text encoding of their own. For a UserComment the first 8
// bytes name the encoding, which is why the prefixes below are joined in front of the text.
constexpr WORD kUndefined = 7;
constexpr PROPID kDescription = 0x010E;
constexpr PROPID kMake = 0x010F;
constexpr PROPID kUserComment = 0x9286;

// Each prefix has to come to exactly 8 bytes, since the text begins at offset 8: 5 letters and 3
// NULs here, 7 and 1 for UNICODE, 3 and 5 for JIS. A NUL too few would shift the text by one byte.
const Bytes kAsciiCode = B("ASCII\0\0\0");
const Bytes kUnicodeCode = B("UNICODE\0");
const Bytes kUndefinedCode = Bytes(8, 0);
const Bytes kJisCode = B("JIS\0\0\0\0\0");

// One tag record without its length, which Walk takes from the size of the value. A terminating
// NUL therefore counts only where the literal spells it out.
struct Item {
    PROPID id;
    WORD type;
    Bytes value;
};

// One list of records walked twice, with the setting on and then off. The two contents texts are
// compared separately, while the UserComment field is checked for the first walk only.
struct DecodeCase {
    const char* name;
    std::vector<Item> items;
    // The byte order handed to the walk for Unicode comments that have no byte order mark. A mark
    // in the text overrides it.
    bool fBigEndian;
    std::u16string contents;     // with the setting on
    std::u16string userComment;  // the field text, setting on
    std::u16string contentsOff;  // the same records with the setting off
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it,
// failures would show the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ItemDecodingTest : public ::testing::TestWithParam<DecodeCase> {
protected:
    // Builds the records as GDI+ would hand them over and runs the item walk on them. The peer is
    // a handle on the caller's filter, so passing it by value still leaves the results where the
    // caller reads them.
    static void Walk(const DecodeCase& c, bool fPeople, JpegFilterPeer p) {
        std::vector<PropertyItem> records;
        for (const Item& item : c.items) {
            // The record has no initialisers, so all four members must be assigned before it is
            // pushed.
            PropertyItem r;
            r.id = item.id;
            r.type = item.type;
            r.length = static_cast<ULONG>(item.value.size());
            // The record points into the case's own bytes and owns nothing, so the case must
            // outlive the walk. The cast is there because PropertyItem::value is a pointer to
            // non-const.
            r.value = const_cast<unsigned char*>(item.value.data());
            records.push_back(r);
        }
        p.f.WalkItems(records.data(), static_cast<UINT>(records.size()), fPeople, c.fBigEndian);
    }
};

TEST_P(ItemDecodingTest, DecodesAsTheSettingSays) {
    const DecodeCase& c = GetParam();
    // Each walk gets a filter of its own, so text gathered with the setting on can't show up in
    // the result for the setting off.
    FilterHandle on;
    Walk(c, true, on.peer());
    EXPECT_EQ(Printable(W(c.contents)), Printable(on.peer().Contents()));
    EXPECT_EQ(Printable(W(c.userComment)), Printable(on.peer().Text(Field::UserComment)));
    FilterHandle off;
    Walk(c, false, off.peer());
    // The same bytes can give another text here: C3 A4 is one character, U+00E4, when read as
    // UTF-8 and two, U+00C3 U+00A4, in the ANSI code page.
    EXPECT_EQ(Printable(W(c.contentsOff)), Printable(off.peer().Contents())) << "setting off";
}

// The contents get each text followed by CR LF, while the field text has no line end. In
// UserCommentUnicodeMarkDecides the walk is told little-endian, yet the bytes FE FF make 00 41 00
// 42 read as "AB". In FirstUserCommentCounts the UNDEFINED record wins with the setting on; with
// it off that record isn't read, so it doesn't use up the turn and the ASCII "Second" is taken
// instead.
const DecodeCase kDecodeCases[] = {
    // UTF-8 in an ASCII tag, as phones and exiftool write it; the ANSI code page otherwise.
    {"AsciiUtf8", {{kDescription, kAscii, B("Portr\xC3\xA4tt\0")}}, false, u"Portr\u00E4tt\r\n", u"",
     u"Portr\u00C3\u00A4tt\r\n"},
    {"AsciiUtf8FourBytes", {{kMake, kAscii, B("\xF0\x9F\x98\x80\0")}}, false, u"\U0001F600\r\n", u"",
     u"\u00F0\u0178\u02DC\u20AC\r\n"},
    {"AsciiPlainIsTheSame", {{kMake, kAscii, B("Canon\0")}}, false, u"Canon\r\n", u"", u"Canon\r\n"},
    {"AsciiLatin1StaysAnsi", {{kMake, kAscii, B("P\xE4r\0")}}, false, u"P\u00E4r\r\n", u"", u"P\u00E4r\r\n"},
    {"AsciiOverlongIsNoUtf8", {{kMake, kAscii, B("a\xC0\xAF\0")}}, false, u"a\u00C0\u00AF\r\n", u"",
     u"a\u00C0\u00AF\r\n"},
    {"AsciiSurrogateIsNoUtf8", {{kMake, kAscii, B("\xED\xA0\x80\0")}}, false, u"\u00ED\u00A0\u20AC\r\n", u"",
     u"\u00ED\u00A0\u20AC\r\n"},
    {"AsciiCutSequenceIsNoUtf8", {{kMake, kAscii, B("ok\xC3\0")}}, false, u"ok\u00C3\r\n", u"", u"ok\u00C3\r\n"},
    {"AsciiUtf8UpToNul", {{kMake, kAscii, B("\xC3\xA9\0\xFF")}}, false, u"\u00E9\r\n", u"", u"\u00C3\u00A9\r\n"},
    // UserComment of type UNDEFINED, by its character-code prefix; off, it is not read.
    {"UserCommentAscii", {{kUserComment, kUndefined, Cat(kAsciiCode, B("Quay"))}}, false, u"Quay\r\n", u"Quay", u""},
    {"UserCommentAsciiUtf8", {{kUserComment, kUndefined, Cat(kAsciiCode, B("\xC3\xA9t\xC3\xA9"))}}, false,
     u"\u00E9t\u00E9\r\n", u"\u00E9t\u00E9", u""},
    {"UserCommentPaddingIsNoText", {{kUserComment, kUndefined, Cat(kAsciiCode, B("Dusk    \0\0"))}}, false,
     u"Dusk\r\n", u"Dusk", u""},
    {"UserCommentOnlyPadding", {{kUserComment, kUndefined, Cat(kAsciiCode, B("        "))}}, false, u"", u"", u""},
    {"UserCommentUndefinedCodeUtf8", {{kUserComment, kUndefined, Cat(kUndefinedCode, B("\xC3\xB8y\0"))}}, false,
     u"\u00F8y\r\n", u"\u00F8y", u""},
    {"UserCommentAllZero", {{kUserComment, kUndefined, Bytes(264, 0)}}, false, u"", u"", u""},
    {"UserCommentUnicodeLittleEndian", {{kUserComment, kUndefined, Cat(kUnicodeCode, B("O\0s\0l\0o\0"))}}, false,
     u"Oslo\r\n", u"Oslo", u""},
    {"UserCommentUnicodeBigEndian", {{kUserComment, kUndefined, Cat(kUnicodeCode, B("\0O\0s\x4E\x2D"))}}, true,
     u"Os\u4E2D\r\n", u"Os\u4E2D", u""},
    {"UserCommentUnicodeMarkDecides", {{kUserComment, kUndefined, Cat(kUnicodeCode, B("\xFE\xFF\0A\0B"))}}, false,
     u"AB\r\n", u"AB", u""},
    {"UserCommentUnicodeStopsAtZeroUnit", {{kUserComment, kUndefined, Cat(kUnicodeCode, B("A\0\0\0B\0C"))}}, false,
     u"A\r\n", u"A", u""},
    {"UserCommentJisSkipped", {{kUserComment, kUndefined, Cat(kJisCode, B("\x1B$B"))}}, false, u"", u"", u""},
    {"UserCommentShorterThanPrefix", {{kUserComment, kUndefined, B("ASCII\0")}}, false, u"", u"", u""},
    {"UserCommentUnknownPrefix", {{kUserComment, kUndefined, B("UTF8\0\0\0\0text")}}, false, u"", u"", u""},
    // A UserComment that is skipped takes no first-only turn: the next one counts.
    {"SkippedUserCommentLeavesTheTurn",
     {{kUserComment, kUndefined, Cat(kJisCode, B("xx"))}, {kUserComment, kUndefined, Cat(kAsciiCode, B("Second"))}},
     false, u"Second\r\n", u"Second", u""},
    {"FirstUserCommentCounts",
     {{kUserComment, kUndefined, Cat(kAsciiCode, B("First"))}, {kUserComment, kAscii, B("Second\0")}}, false,
     u"First\r\n", u"First", u"Second\r\n"},
    // Only UserComment is read as UNDEFINED.
    {"OtherUndefinedTagNotRead", {{kDescription, kUndefined, Cat(kAsciiCode, B("x"))}}, false, u"", u"", u""},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Records, ItemDecodingTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ItemDecoding, XpKeywordsAreKeptForTheKeywordsValue) {
    // Written as little-endian 16-bit units, low byte first: "a;b" and its zero unit take 8 bytes.
    const Bytes a = {'a', 0, ';', 0, 'b', 0, 0, 0};
    const Bytes c = {'c', 0, 0, 0};
    // The members go in the order id, length in bytes, type, value. The lengths 8 and 4 count the
    // terminating zero unit, and neither terminator may end up in the joined text.
    PropertyItem records[] = {{0x9C9E, 8, 1, const_cast<unsigned char*>(a.data())},
                              {0x9C9E, 4, 1, const_cast<unsigned char*>(c.data())}};
    FilterHandle h;
    h.peer().f.WalkItems(records, 2, true, false);
    // Two records become one list, with a semicolon put between them: "a;b" and "c" give "a;b;c".
    // Splitting it into keywords comes later, in ApplyDescriptiveTexts.
    EXPECT_EQ(Printable(W(u"a;b;c")), Printable(h.peer().XpKeywords()));
    FilterHandle off;
    // The two-argument call leaves the setting and the byte order at their defaults, which means
    // setting off, and then XPKeywords are not gathered.
    off.peer().f.WalkItems(records, 2);
    EXPECT_EQ(Printable(W(u"")), Printable(off.peer().XpKeywords()));
}

// ---- what people wrote, made into values and the extra text -------------------------------

struct Texts {
    // The tags' field texts, then the contents text and XPKeywords as the walk left them.
    std::u16string title = u"", comment = u"", author = u"", description = u"", artist = u"", userComment = u"";
    // Nothing derives the contents from the tags' texts here, so a case that fills a tag must also
    // list that text in the contents, as TagsWinOverFallbacks does with "Desc tag" and "Artist
    // tag". Otherwise the removal of texts already in the contents would be tried on a state no
    // walk leaves.
    std::u16string contents = u"", xpKeywords = u"";
};

// The state after the item walk, the XMP and IIM texts found in the file, and what
// ApplyDescriptiveTexts must make of the two together.
struct ApplyCase {
    const char* name;
    Texts tags;
    // In the order in which they are handed over, which in many cases is not the field order. The
    // expected results show that the order of fields decides, and the order given counts only
    // within one field.
    std::vector<std::pair<Descriptive, std::u16string>> written;
    std::u16string values[3];  // Title, Author, Comments as GetValue gives them
    // Compared as one string joined with "|", in order, so both the sequence and the removal of
    // duplicates are checked.
    std::vector<std::u16string> keywords;
    std::u16string text;       // the extra text chunk
};
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class ExtraChunksTest : public ::testing::TestWithParam<ApplyCase> {};

// The value chunk's string, as a host gets it.
std::u16string ValueOf(FilterHandle& h, ULONG chunk) {
    // Puts the filter on the given chunk directly, without walking there through GetChunk, so one
    // filter can be asked for its value chunks in turn.
    JpegFilterPeer p = h.peer();
    p.Chunk() = chunk;
    // Cleared on each call because the same filter has already handed out the value of an earlier
    // chunk.
    p.ValueReturned() = false;
    PROPVARIANT* pv = nullptr;
    // A text no case expects, so a refused value can't pass for an empty one.
    if (h->GetValue(&pv) != S_OK || pv == nullptr) return u"(no value)";
    std::u16string text;
    // Copying by iterator pair converts unit by unit, so it also compiles where WCHAR is not
    // char16_t. A value of neither of the two types leaves the text empty.
    if (pv->vt == VT_LPWSTR) text.assign(pv->pwszVal, pv->pwszVal + std::char_traits<WCHAR>::length(pv->pwszVal));
    else if (pv->vt == (VT_VECTOR | VT_LPWSTR))
        for (ULONG i = 0; i < pv->calpwstr.cElems; ++i) {
            // The elements are zero-terminated strings owned by the value, so they must be copied
            // before it is cleared below.
            const WCHAR* s = pv->calpwstr.pElems[i];
            // A bar goes before every element but the first: "a" and "b" give "a|b".
            text += (i != 0 ? u"|" : u"") + std::u16string(s, s + std::char_traits<WCHAR>::length(s));
        }
    // The order matters: this frees the strings and the array that hang from the block, and only
    // then may the block itself be freed, since clearing it reads it.
    PropVariantClear(pv);
    CoTaskMemFree(pv);
    return text;
}

TEST_P(ExtraChunksTest, MakesTheValuesAndTheText) {
    const ApplyCase& c = GetParam();
    FilterHandle h;
    JpegFilterPeer p = h.peer();
    // The filter's state is set as a walk would leave it, and all of it has to be in place before
    // ApplyDescriptiveTexts. That call reads the tags for the fallbacks, XPKeywords for the
    // keyword list and the contents to see which texts are already there.
    p.Text(Field::Title) = W(c.tags.title);
    p.Text(Field::Comment) = W(c.tags.comment);
    p.Text(Field::Author) = W(c.tags.author);
    p.Text(Field::Description) = W(c.tags.description);
    p.Text(Field::Artist) = W(c.tags.artist);
    p.Text(Field::UserComment) = W(c.tags.userComment);
    p.Contents() = W(c.tags.contents);
    p.XpKeywords() = W(c.tags.xpKeywords);
    // The filter gives chunks past the fourth only with this on, and the Keywords value is the
    // fifth.
    p.People() = true;
    corvel::WideTexts texts;
    for (const auto& [field, text] : c.written) texts.push_back({field, W(text)});
    // Makes the values and the extra text in one go. The checks below only read the results back,
    // the values through GetValue and the text straight from the peer.
    p.f.ApplyDescriptiveTexts(texts);

    const char* names[] = {"Title", "Author", "Comments"};
    // Chunk 1 is the contents text, so the three values start at 2: Title is 2, Author 3 and
    // Comments 4.
    for (ULONG i = 0; i < 3; ++i)
        EXPECT_EQ(Printable(W(c.values[i])), Printable(W(ValueOf(h, 2 + i)))) << names[i];
    std::u16string keywords;
    // Must join in the same way as ValueOf, since the two strings are compared whole.
    for (size_t i = 0; i < c.keywords.size(); ++i) keywords += (i != 0 ? u"|" : u"") + c.keywords[i];
    EXPECT_EQ(Printable(W(keywords)), Printable(W(ValueOf(h, 5)))) << "Keywords";
    EXPECT_EQ(Printable(W(c.text)), Printable(p.Extra())) << "the extra text";
}

// Makes one name, such as "k7" from "k" and 7. The digits are ASCII, so widening them one by one
// is enough.
std::u16string Numbered(const char16_t* prefix, int i) {
    std::string number = std::to_string(i);
    return prefix + std::u16string(number.begin(), number.end());
}
// n texts "<prefix>0" ... joined by sep, and after the last one with fAfterLast.
std::u16string Numbered(const char16_t* prefix, int n, const char16_t* sep, bool fAfterLast) {
    std::u16string out;
    // The separator follows every text but the last, and the last one too if asked: for 3 and ";"
    // the result is "k0;k1;k2" or "k0;k1;k2;".
    for (int i = 0; i < n; ++i) out += Numbered(prefix, i) + (i + 1 < n || fAfterLast ? sep : u"");
    return out;
}

// In KeywordsFromEverySource "a; b;;c" is split at semicolons, trimmed and stripped of its empty
// part: a, b, c. The subject "b" is then a repeat, "Places|Europe|Oslo" adds its leaf "Oslo" and
// "People/Anna" adds "Anna". The extra text works on whole texts and lines instead: it keeps the
// full paths, and keeps "b", because the contents have no line that is just "b". For the same
// reason "Can" stays though the contents hold "Canon".
const ApplyCase kApplyCases[] = {
    {"NothingWritten", {}, {}, {u"", u"", u""}, {}, u""},
    // The fallbacks, in each row's order, only where both tags are empty.
    {"TitleFromDcTitleFirst", {},
     {{Descriptive::IptcObjectName, u"Obj"}, {Descriptive::XmpHeadline, u"Head"}, {Descriptive::XmpTitle, u"Title"}},
     {u"Title", u"", u""}, {}, u"Title\r\nHead\r\nObj\r\n"},
    {"TitleFromObjectNameThenHeadline", {},
     {{Descriptive::IptcHeadline, u"IimHead"}, {Descriptive::IptcObjectName, u"Obj"}}, {u"Obj", u"", u""}, {},
     u"Obj\r\nIimHead\r\n"},
    {"TitleFromXmpHeadlineBeforeIimHeadline", {},
     {{Descriptive::IptcHeadline, u"IimHead"}, {Descriptive::XmpHeadline, u"XmpHead"}}, {u"XmpHead", u"", u""}, {},
     u"XmpHead\r\nIimHead\r\n"},
    {"TitleAltFirstItem", {}, {{Descriptive::XmpTitle, u"Default"}, {Descriptive::XmpTitle, u"Norsk"}},
     {u"Default", u"", u""}, {}, u"Default\r\nNorsk\r\n"},
    {"AuthorJoinsEveryCreator", {},
     {{Descriptive::XmpCreator, u"Ann"}, {Descriptive::XmpCreator, u"Bo"}, {Descriptive::IptcByline, u"Cy"}},
     {u"", u"Ann; Bo", u""}, {}, u"Ann\r\nBo\r\nCy\r\n"},
    {"AuthorFromByline", {}, {{Descriptive::IptcByline, u"Cy"}, {Descriptive::IptcByline, u"Di"}}, {u"", u"Cy; Di", u""},
     {}, u"Cy\r\nDi\r\n"},
    {"CommentsFromDescriptionThenCaption", {},
     {{Descriptive::IptcCaption, u"Caption"}, {Descriptive::XmpDescription, u"Desc"}}, {u"", u"", u"Desc"}, {},
     u"Desc\r\nCaption\r\n"},
    {"CommentsFromCaption", {}, {{Descriptive::IptcCaption, u"Caption"}}, {u"", u"", u"Caption"}, {}, u"Caption\r\n"},
    {"TagsWinOverFallbacks",
     {u"", u"", u"", u"Desc tag", u"Artist tag", u"", u"Desc tag\r\nArtist tag\r\n"},
     {{Descriptive::XmpTitle, u"Title"}, {Descriptive::XmpCreator, u"Ann"}, {Descriptive::XmpDescription, u"D"}},
     {u"Desc tag", u"Artist tag", u"D"}, {}, u"Title\r\nD\r\nAnn\r\n"},
    {"PrimaryTagWinsToo", {u"XP title", u"XP comment", u"", u"", u"", u"", u"XP title\r\nXP comment\r\n"},
     {{Descriptive::XmpTitle, u"Title"}, {Descriptive::IptcCaption, u"Cap"}}, {u"XP title", u"", u"XP comment"}, {},
     u"Title\r\nCap\r\n"},
    // Keywords: XPKeywords' list, then dc:subject, the hierarchies' leaves, LastKeywordXMP, IIM; each once.
    {"KeywordsFromEverySource", {u"", u"", u"", u"", u"", u"", u"a; b;;c\r\n", u"a; b;;c"},
     {{Descriptive::IptcKeywords, u"iim"},
      {Descriptive::XmpTagsList, u"People/Anna"},
      {Descriptive::XmpLastKeyword, u"last"},
      {Descriptive::XmpHierarchicalSubject, u"Places|Europe|Oslo"},
      {Descriptive::XmpSubject, u"b"},
      {Descriptive::XmpSubject, u"subj"}},
     {u"", u"", u""}, {u"a", u"b", u"c", u"subj", u"Oslo", u"last", u"Anna", u"iim"},
     u"b\r\nsubj\r\nPlaces|Europe|Oslo\r\nlast\r\nPeople/Anna\r\niim\r\n"},
    {"KeywordLeafWithoutSeparatorIsTheWholeText", {},
     {{Descriptive::XmpHierarchicalSubject, u"Oslo"}, {Descriptive::XmpTagsList, u"Anna"}, {Descriptive::XmpHierarchicalSubject, u"x|"}},
     {u"", u"", u""}, {u"Oslo", u"Anna"}, u"Oslo\r\nx|\r\nAnna\r\n"},
    {"KeywordsSameTextOnceAcrossSources", {},
     {{Descriptive::XmpSubject, u"Oslo"}, {Descriptive::IptcKeywords, u"Oslo"}, {Descriptive::XmpHierarchicalSubject, u"A|Oslo"}},
     {u"", u"", u""}, {u"Oslo"}, u"Oslo\r\nA|Oslo\r\n"},
    // The written text: the order of the fields, each text once, none that the contents holds.
    {"ExtraTextInFieldOrder", {},
     {{Descriptive::IptcWriter, u"w"}, {Descriptive::XmpCity, u"Oslo"}, {Descriptive::XmpRights, u"(c)"},
      {Descriptive::IptcCity, u"Oslo"}, {Descriptive::XmpShownCity, u"Bergen"}, {Descriptive::XmpRegionName, u"Eva"}},
     {u"", u"", u""}, {}, u"(c)\r\nOslo\r\nBergen\r\nEva\r\nw\r\n"},
    {"ExtraTextLeavesOutWhatTheContentsHold",
     {u"", u"", u"", u"Line one\r\nLine two", u"", u"", u"Canon\r\nLine one\r\nLine two\r\nNikon\r\n"},
     {{Descriptive::XmpDescription, u"Line one\r\nLine two"}, {Descriptive::XmpCredit, u"Canon"},
      {Descriptive::XmpSource, u"Line one"}, {Descriptive::XmpCity, u"Can"}},
     {u"Line one\r\nLine two", u"", u"Line one\r\nLine two"}, {}, u"Can\r\n"},
    {"ExtraTextOfLinesKeptUnlessWholeLines",
     {u"", u"", u"", u"", u"", u"", u"xLine one\r\nLine two\r\nLine one\r\nLine twox\r\n"},
     {{Descriptive::XmpCredit, u"Line one\r\nLine two"}}, {u"", u"", u""}, {}, u"Line one\r\nLine two\r\n"},
    // More lines and keywords than the sets were first made for.
    {"ManyLinesAndKeywords",
     {u"", u"", u"", u"", u"", u"", Numbered(u"L", 60, u"\r\n", true), Numbered(u"k", 40, u";", false)},
     {{Descriptive::XmpCity, u"L59"}, {Descriptive::XmpSubject, u"k39"}, {Descriptive::XmpSubject, u"new"},
      {Descriptive::IptcCity, u"L0"}, {Descriptive::IptcKeywords, u"new"}, {Descriptive::IptcKeywords, u"k0"}},
     {u"", u"", u""},
     [] {
         // The expected list is 41 long: k0 to k39 from XPKeywords in their order, then "new"
         // once. The written k39 and k0 add nothing to it, but they do stay in the extra text, as
         // the contents hold only the lines L0 to L59.
         std::vector<std::u16string> keywords;
         for (int i = 0; i < 40; ++i) keywords.push_back(Numbered(u"k", i));
         keywords.push_back(u"new");
         return keywords;
     }(),
     u"k39\r\nnew\r\nk0\r\n"},
    {"ExtraTextKeepsLineBreaksInside", {}, {{Descriptive::IptcCaption, u"a\nb"}}, {u"", u"", u"a\nb"}, {},
     u"a\nb\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Texts, ExtraChunksTest, ::testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExtraChunks, SettingOffGivesTheFourChunks) {
    // No file is loaded and Init isn't called: the number of chunks doesn't depend on what was
    // read.
    FilterHandle h;
    STAT_CHUNK stat;
    // ASSERT and not EXPECT, because the end-of-chunks check after the loop means something only
    // once all four were given.
    for (ULONG i = 1; i <= 4; ++i) ASSERT_HR(S_OK, h->GetChunk(&stat));
    EXPECT_HR(FILTER_E_END_OF_CHUNKS, h->GetChunk(&stat));
}

TEST(ExtraChunks, SettingOnGivesTwoMoreChunks) {
    FilterHandle h;
    h.peer().People() = true;
    // Set by hand in place of a harvest, so the sixth chunk's text is known: 6 characters with its
    // line end.
    h.peer().Extra() = W(u"Oslo\r\n");
    STAT_CHUNK stat;
    for (ULONG i = 1; i <= 4; ++i) ASSERT_HR(S_OK, h->GetChunk(&stat));
    ASSERT_HR(S_OK, h->GetChunk(&stat));
    EXPECT_EQ(5u, stat.idChunk);
    EXPECT_EQ(CHUNK_VALUE, stat.flags);
    EXPECT_TRUE(IsEqualGUID(FMTID_SummaryInformation, stat.attribute.guidPropSet));
    EXPECT_EQ(static_cast<PROPID>(PIDSI_KEYWORDS), stat.attribute.psProperty.propid);
    // The keywords name the contents chunk as their source, whereas the extra text below names
    // itself, the convention for a chunk that isn't derived from another.
    EXPECT_EQ(1u, stat.idChunkSource);
    WCHAR buffer[16];
    // GetText takes the buffer's capacity through this variable and returns the number of
    // characters in it, so it is set again before the next read that should succeed.
    ULONG cwc = 16;
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(&cwc, buffer)) << "a value chunk has no text";
    ASSERT_HR(S_OK, h->GetChunk(&stat));
    EXPECT_EQ(6u, stat.idChunk);
    EXPECT_EQ(CHUNK_TEXT, stat.flags);
    EXPECT_EQ(static_cast<PROPID>(PID_STG_CONTENTS), stat.attribute.psProperty.propid);
    EXPECT_EQ(6u, stat.idChunkSource);
    PROPVARIANT* pv = nullptr;
    // The value and text calls refuse each other's chunks with different codes, which is how a
    // host that asks for both can tell them apart.
    EXPECT_HR(FILTER_E_NO_VALUES, h->GetValue(&pv)) << "a text chunk has no value";
    cwc = 16;
    // The 6 characters fit in the buffer of 16, so the first call gives everything and already
    // says it is the last. The call after it has nothing left.
    ASSERT_HR(FILTER_S_LAST_TEXT, h->GetText(&cwc, buffer));
    // The buffer isn't read as a terminated string; the returned count sets the length.
    EXPECT_EQ(Printable(W(u"Oslo\r\n")), Printable(WString(buffer, cwc)));
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(&cwc, buffer));
    EXPECT_HR(FILTER_E_END_OF_CHUNKS, h->GetChunk(&stat));
}

#if !defined(_WIN32)
TEST(ExtraChunks, KeywordsValueWithoutTaskMemory) {
    // The PROPVARIANT block, the array, then each string: every failure gives no value and
    // leaves nothing behind.
    const std::vector<WString> keywords = {W(u"a"), W(u"b")};
    // Two keywords need exactly four allocations: the block, the array, "a" and "b". With more
    // keywords the list of numbers would have to grow, or the later strings would go untested.
    for (long n : {1L, 2L, 3L, 4L}) {
        SCOPED_TRACE(n);
        // Taken before the failure is armed, as the baseline: whatever was allocated ahead of the
        // failing step must be freed again for the count to match.
        const long live = PalTaskAllocationsLive();
        PalFailTaskAllocation(n);
        PROPVARIANT* pv = JpegFilter::MakeStringVectorValue(keywords);
        // Disarmed before the checks, so nothing after the call under test can meet the failure.
        PalFailTaskAllocation(0);
        EXPECT_EQ(nullptr, pv);
        EXPECT_EQ(live, PalTaskAllocationsLive());
    }
    // No keywords is not a failure: the result is a vector of 0 elements, and a null pointer is
    // left to mean that memory ran out.
    PROPVARIANT* pv = JpegFilter::MakeStringVectorValue({});
    ASSERT_NE(nullptr, pv);
    EXPECT_EQ(VT_VECTOR | VT_LPWSTR, pv->vt);
    EXPECT_EQ(0u, pv->calpwstr.cElems);
    EXPECT_HR(S_OK, PropVariantClear(pv));
    CoTaskMemFree(pv);
}
#endif

// ---- through the filter object: the setting on, by name and by stream ------------------------

// A JPEG whose XMP and IIM hold the texts, without EXIF (which GDI+ under Wine would not read).
fixtures::Bytes DescriptiveJpeg() {
    // The city is an attribute and comes first in the packet, yet the walk must give it after the
    // title and the subjects. That shows the extra text follows the order of the fields and not
    // that of the file.
    const std::string packet = fixtures::XmpPacket(
        "<rdf:Description rdf:about='' photoshop:City='Bergen'>"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour at dusk</rdf:li></rdf:Alt></dc:title>"
        "<dc:subject><rdf:Bag><rdf:li>boats</rdf:li><rdf:li>fjord</rdf:li></rdf:Bag></dc:subject>"
        "</rdf:Description>");
    // Data sets 2:25 are keywords and 2:80 is a by-line. "fjord" is also a dc:subject, so it must
    // come out once, while "quay" is found only here.
    const fixtures::Bytes iim = fixtures::Join({fixtures::IimRecord(2, 25, "fjord"), fixtures::IimRecord(2, 25, "quay"),
                                                fixtures::IimRecord(2, 80, "Ann Artist")});
    return fixtures::JpegWithSegments(
        {fixtures::XmpSegment(packet), fixtures::PhotoshopSegment(fixtures::Resource(0x0404, "", iim))});
}

// A fresh object told which way to read, before anything is bound.
void SetMode(FilterHandle& h, bool fAll) {
    // The mode is set through the object's own interface, so the tests that use this don't touch
    // the machine's setting or the mode kept for the process. A failed ASSERT leaves only this
    // helper, not the test that called it.
    IMetadataMode* pMode = nullptr;
    ASSERT_HR(S_OK, h->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&pMode)));
    EXPECT_HR(S_OK, pMode->SetMetadataMode(fAll));
    // Gives back the reference QueryInterface added. The mode stays with the filter object.
    pMode->Release();
}

// The texts, values and keywords of a walk, for comparing two.
std::string AllTexts(const corvel::FileRecord& r) {
    // The string lists are added separately after the texts and values, so that two walks which
    // differ only in a keyword don't compare equal.
    std::string all = testing_support::Texts(r);
    for (const corvel::ChunkRecord& c : r.chunks)
        for (const WString& k : c.strings) all += " | " + Printable(k);
    return all;
}

TEST(DescriptiveHarvest, ByNameAndByStreamAlike) {
    fixtures::TempDir dir;
    const WString path = testing_support::WidePath(dir.File("w.jpg", DescriptiveJpeg()));
    // One file read through both ways of binding, with the same expectations, so a difference
    // between the two shows up as a failure of one.
    for (bool byStream : {false, true}) {
        SCOPED_TRACE(byStream ? "by stream" : "by name");
        corvel::FileRecord on = testing_support::WalkMetadata(path, true, byStream);
        ASSERT_HR(S_OK, on.init);
        // Stops here on a mismatch, because the checks below index chunks 4 and 5, counted from 0.
        ASSERT_EQ(6u, on.chunks.size());
        EXPECT_EQ(Printable(W(u"Harbour at dusk")), Printable(testing_support::Value(on, PIDSI_TITLE)));
        // The packet has no dc:creator, so the author falls back to the by-line.
        EXPECT_EQ(Printable(W(u"Ann Artist")), Printable(testing_support::Value(on, PIDSI_AUTHOR)));
        EXPECT_TRUE(on.chunks[4].hasStrings);
        // dc:subject comes first with boats and fjord; the IIM list then repeats fjord, which is
        // dropped, and adds quay.
        EXPECT_EQ((std::vector<WString>{W(u"boats"), W(u"fjord"), W(u"quay")}), on.chunks[4].strings);
        EXPECT_EQ(Printable(W(u"Harbour at dusk\r\nboats\r\nfjord\r\nBergen\r\nquay\r\nAnn Artist\r\n")),
                  Printable(on.chunks[5].text));
        // With the setting off the same file gives the four chunks, and these are empty because
        // the texts are only in XMP and IIM and there is no EXIF.
        corvel::FileRecord off = testing_support::WalkMetadata(path, false, byStream);
        ASSERT_HR(S_OK, off.init);
        EXPECT_EQ(4u, off.chunks.size());
        EXPECT_EQ(Printable(WString()), Printable(testing_support::Contents(off)));
        EXPECT_EQ(Printable(WString()), Printable(testing_support::Value(off, PIDSI_TITLE)));
    }
}

#if !defined(_WIN32)
// A Unicode UserComment without a byte order mark is read in the TIFF block's byte order, which
// the harvest finds in the file itself (GDI+ does not give it): big-endian and little-endian
// files alike, by name and by stream, after fill bytes too. (JPEG content: GDI+ under Wine reads
// no JPEG EXIF.)
TEST(DescriptiveHarvest, UnicodeUserCommentInTheFilesByteOrder) {
    fixtures::TempDir dir;
    // The two low bits of n make the four combinations: 0 is little-endian, 1 big-endian, 2
    // little-endian with a fill byte, 3 big-endian with one.
    for (int n = 0; n < 4; ++n) {
        const bool bigEndian = (n & 1) != 0, fFill = (n & 2) != 0;
        SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") + (fFill ? " after a fill byte" : ""));
        fixtures::ExifLayout layout;
        layout.bigEndian = bigEndian;
        // The same three units, 004F 0073 4E2D, spelled in each byte order. Read in the wrong
        // order they would give other characters, so the expected text proves which order was
        // used.
        const fixtures::Bytes text = bigEndian ? B("\0O\0s\x4E\x2D") : B("O\0s\0\x2D\x4E");
        // There is no byte order mark in the text, so the order has to come from the file.
        layout.exif = {fixtures::Raw(0x9286, 7, Cat(kUnicodeCode, text))};
        layout.ifd0 = {fixtures::Ascii(0x010F, "Make")};
        fixtures::Bytes jpeg = fixtures::BuildJpeg(layout);
        // Offset 2 is just after the start-of-image marker FF D8. JPEG allows any number of FF
        // bytes ahead of a marker, so the file begins FF D8 FF FF and a reader that expects the
        // marker code right after the first FF would miss the segment.
        if (fFill) jpeg.insert(jpeg.begin() + 2, 0xFF);
        const WString path = testing_support::WidePath(dir.File("uc" + std::to_string(n) + ".jpg", jpeg));
        for (bool byStream : {false, true}) {
            corvel::FileRecord r = testing_support::WalkMetadata(path, true, byStream);
            ASSERT_HR(S_OK, r.init);
            // The ASCII tag comes first, then the comment. The second check is that the comment
            // also reaches the Comments value.
            EXPECT_EQ(Printable(W(u"Make\r\nOs\u4E2D\r\n")), Printable(r.chunks.at(0).text)) << byStream;
            EXPECT_EQ(Printable(W(u"Os\u4E2D")), Printable(testing_support::Value(r, PIDSI_COMMENTS)));
        }
    }
}
#endif

// The harvest's allocations with the setting on, each made to fail in turn: Init answers
// FILTER_E_ACCESS, or S_OK with the whole file read (never a file read in part as read),
// frees its lock, and reads the whole again once memory returns.
TEST(DescriptiveHarvest, EveryAllocationFailureIsContained) {
    fixtures::TempDir dir;
    const WString path = testing_support::WidePath(dir.File("w.jpg", DescriptiveJpeg()));
    // The reference for the whole sweep, walked before any failure is armed.
    const corvel::FileRecord whole = testing_support::WalkMetadata(path, true, false);
    ASSERT_EQ(6u, whole.chunks.size());
    const std::string full = AllTexts(whole);
    const std::string fullExtra = Printable(whole.chunks[5].text);
    int accessFailures = 0;
    long lastFailure = 0;
    // The failing allocation moves on by one each round, with a new object each time. Once n is
    // past the last allocation Init makes, nothing fails and the rounds simply succeed.
    for (long n = 1; n <= 400; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        FilterHandle h;
        SetMode(h, true);
        // Mode and path are given before the failure is armed, so n counts from the start of Init
        // and not from the setup.
        ASSERT_HR(S_OK, h.persist()->Load(path.c_str(), 0));
        // A marker value no successful Init is expected to leave: after a failed Init it must
        // still be there, which shows the flags weren't written.
        ULONG flags = 0xF00D;
        testing_support::FailNewAt(n);
        HRESULT hr = h->Init(0, 0, nullptr, &flags);
        // Disarmed straight after Init, before the trace and check messages allocate memory of
        // their own.
        testing_support::FailNewAt(0);
        if (hr == FILTER_E_ACCESS) {
            ++accessFailures;
            // n only grows, so in the end this holds the highest allocation whose failure reached
            // the caller.
            lastFailure = n;
            EXPECT_EQ(0xF00Du, flags);
        } else {
            ASSERT_HR(S_OK, hr);
            // An answer of S_OK is accepted although an allocation may have failed, but only if
            // the extra text is complete. A file read in part must be reported as FILTER_E_ACCESS.
            EXPECT_EQ(fullExtra, Printable(h.peer().Extra())) << "S_OK for a file read in part";
        }
        // Checked before the object is walked again, which would need the lock. ASSERT ends the
        // test at this point if the failed Init kept it.
        ASSERT_TRUE(testing_support::LockIsFree(h.peer().Lock()));
        corvel::FileRecord again;
        // The same object is used again, not a new one, so anything a failed Init left half done
        // would show as a difference from the reference.
        corvel::WalkFilter(h.filter(), corvel::FilterBinding::File(path.c_str()), corvel::WalkOptions(), again);
        ASSERT_EQ(full, AllTexts(again));
    }
    // Without this the sweep would pass even if none of the armed failures ever struck.
    EXPECT_GT(accessFailures, 0) << "no allocation of the harvest was reached";
    // Leaves at least 100 rounds without a failure after the last one. If the harvest comes to
    // allocate more, raise the sweep's 400 together with this limit.
    EXPECT_LT(lastFailure, 300) << "the sweep ends before the harvest's last allocation";
}

// ---- corvel-dump's output of the two chunks ----------------------------------------------------

TEST(DescriptiveDump, KeywordsAndTheMetadataKey) {
    corvel::FileRecord r;
    r.path = "p.jpg";
    r.init = S_OK;
    // Zeroes the whole chunk record, so the fields not set below have a known value in the output.
    corvel::ChunkRecord keywords = {};
    keywords.stat.idChunk = 5;
    keywords.stat.flags = CHUNK_VALUE;
    keywords.stat.attribute.guidPropSet = FMTID_SummaryInformation;
    keywords.stat.attribute.psProperty.propid = PIDSI_KEYWORDS;
    // Printed in two ways: as decimal 1033 in the JSON and as 0x0409 in the listing.
    keywords.stat.locale = 1033;
    keywords.stat.idChunkSource = 1;
    keywords.valueType = VT_VECTOR | VT_LPWSTR;
    // Tells a value that is a list from one that isn't, so a list with no elements can still be
    // printed as [].
    keywords.hasStrings = true;
    // The second keyword has quotation marks in it, which both outputs must escape as \" to keep
    // the list readable.
    keywords.strings = {W(u"Oslo"), W(u"\"q\"")};
    r.chunks.push_back(keywords);
    corvel::ChunkRecord empty = keywords;
    // Only the strings go; hasStrings stays true in the copy, which is the case that must print as
    // [] in both formats.
    empty.strings.clear();
    r.chunks.push_back(empty);

    std::string json;
    // The last argument says the filter read with the setting on and adds the "metadata" key. It
    // defaults to false, as the second call shows.
    corvel::AppendJson(json, r, true);
    EXPECT_EQ("{\"file\":\"p.jpg\",\"init\":\"S_OK\",\"metadata\":\"all\",\"chunks\":["
              "{\"id\":5,\"flags\":\"CHUNK_VALUE\",\"propset\":\"F29F85E0-4FF9-1068-AB91-08002B27B3D9\",\"propid\":5,"
              "\"locale\":1033,\"source\":1,\"value\":[\"Oslo\",\"\\\"q\\\"\"]},"
              "{\"id\":5,\"flags\":\"CHUNK_VALUE\",\"propset\":\"F29F85E0-4FF9-1068-AB91-08002B27B3D9\",\"propid\":5,"
              "\"locale\":1033,\"source\":1,\"value\":[]}]}\n",
              json);
    // A new string, because AppendJson adds to what it is given and the first output contains the
    // key looked for here.
    std::string plain;
    corvel::AppendJson(plain, r);
    EXPECT_EQ(std::string::npos, plain.find("metadata")) << "the key only when the filter read that way";

    std::string listing;
    corvel::AppendListing(listing, r);
    EXPECT_EQ("p.jpg: Init S_OK\n"
              "  chunk 5  CHUNK_VALUE F29F85E0-4FF9-1068-AB91-08002B27B3D9/5 (Keywords)  locale 0x0409  source 1\n"
              "    [\"Oslo\", \"\\\"q\\\"\"]\n"
              "  chunk 5  CHUNK_VALUE F29F85E0-4FF9-1068-AB91-08002B27B3D9/5 (Keywords)  locale 0x0409  source 1\n"
              "    []\n",
              listing);
}

// ---- the setting ------------------------------------------------------------------------------

// Natively only: these write the machine's setting, which under Wine is the prefix's registry,
// shared with every test program running beside this one. The Windows builds read it in each
// registry view in a prefix of their own (tests/windows/metadata_setting.py).
#if !defined(_WIN32)

struct SettingCase {
    // Each case is run through both parameterised tests: once through ReadMetadataSetting, and
    // once through the registration report with its listing and JSON.
    const char* name;
    bool present;
    DWORD type;
    // For a REG_DWORD this must be a number, as Write parses it; for the string types it is
    // written as it stands.
    std::u16string data;  // a REG_DWORD's number in digits
    corvel::MetadataMode mode;
    // False both for a missing value and for one that is no setting word. "present" tells these
    // two apart, and in both the mode is Tags.
    bool understood;
    // corvel-dump --registration: what the listing says in parentheses ("@" the key), and the
    // JSON's setting keys.
    const char* shown;
    // The tail of a JSON row, from the comma before the first setting key. It is empty for the
    // absent case, where the row must not name the setting at all.
    const char* json;
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class MetadataSettingTest : public ::testing::TestWithParam<SettingCase> {
protected:
    // The case's value, where it has one.
    static void Write(const SettingCase& c) {
        // Writes nothing for the absent case, which therefore relies on TearDown having removed
        // the value of the test before.
        if (!c.present) return;
        HKEY hKey;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, corvel::kMetadataKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
        WString data = W(c.data);
        // Parsed only for a REG_DWORD, because std::stoul throws on a text such as "all".
        const DWORD number = c.type == REG_DWORD ? static_cast<DWORD>(std::stoul(std::string(data.begin(), data.end()))) : 0;
        // The size of a string is given in bytes and includes its terminator: "all" is (3 + 1) *
        // sizeof(WCHAR). A number is written from its own four bytes.
        ASSERT_EQ(ERROR_SUCCESS,
                  c.type == REG_DWORD
                      ? RegSetValueExW(hKey, corvel::kMetadataValue, 0, c.type, reinterpret_cast<const BYTE*>(&number),
                                       sizeof(number))
                      : RegSetValueExW(hKey, corvel::kMetadataValue, 0, c.type,
                                       reinterpret_cast<const BYTE*>(data.c_str()),
                                       static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))));
        RegCloseKey(hKey);
    }
    // Runs after every test of this fixture, also after a failed assertion, so no test sees
    // another's value. Only the value is deleted; the key stays, and a key that doesn't exist is
    // no error.
    void TearDown() override {
        HKEY hKey;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, corvel::kMetadataKey, 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
            RegDeleteValueW(hKey, corvel::kMetadataValue);
            RegCloseKey(hKey);
        }
    }
};

TEST_P(MetadataSettingTest, ReadsTheValue) {
    const SettingCase& c = GetParam();
    // An ASSERT inside Write returns only from Write. This wrapper passes the failure on, so the
    // test doesn't go on to read a setting that was not written.
    ASSERT_NO_FATAL_FAILURE(Write(c));
    // Reads the registry at the time of the call, so each case sees the value just written.
    // ProcessMetadataMode keeps its first answer and would not.
    corvel::MetadataSetting setting = corvel::ReadMetadataSetting(0);
    EXPECT_EQ(c.mode, setting.mode);
    EXPECT_EQ(c.present, setting.present);
    EXPECT_EQ(c.understood, setting.understood);
}

// The word must match whole but in any case: "ALL" counts, "all " with its space doesn't. The
// value's type counts too, so "all" as a REG_EXPAND_SZ stays off. In the JSON a string is quoted,
// a number is bare, and a string too long to be a setting word is null.
const SettingCase kSettingCases[] = {
    {"Absent", false, REG_SZ, u"", corvel::MetadataMode::Tags, false, "no Metadata value under @: the default", ""},
    {"All", true, REG_SZ, u"all", corvel::MetadataMode::All, true, "Metadata = \"all\" under @",
     R"(,"metadata":"all","metadataType":"REG_SZ","metadataValue":"all")"},
    {"AllInCapitals", true, REG_SZ, u"ALL", corvel::MetadataMode::All, true, "Metadata = \"ALL\" under @",
     R"(,"metadata":"all","metadataType":"REG_SZ","metadataValue":"ALL")"},
    {"Tags", true, REG_SZ, u"tags", corvel::MetadataMode::Tags, true, "Metadata = \"tags\" under @",
     R"(,"metadata":"tags","metadataType":"REG_SZ","metadataValue":"tags")"},
    // Not a setting word: what is there, and that it is off.
    {"OtherWord", true, REG_SZ, u"yes", corvel::MetadataMode::Tags, false,
     "Metadata = \"yes\" under @, which is neither \"all\" nor \"tags\": the default",
     R"(,"metadata":"tags","metadataType":"REG_SZ","metadataValue":"yes")"},
    {"AllWithSpace", true, REG_SZ, u"all ", corvel::MetadataMode::Tags, false,
     "Metadata = \"all \" under @, which is neither \"all\" nor \"tags\": the default",
     R"(,"metadata":"tags","metadataType":"REG_SZ","metadataValue":"all ")"},
    {"Empty", true, REG_SZ, u"", corvel::MetadataMode::Tags, false,
     "Metadata = \"\" under @, which is neither \"all\" nor \"tags\": the default",
     R"(,"metadata":"tags","metadataType":"REG_SZ","metadataValue":"")"},
    {"LongerThanAnyWord", true, REG_SZ, u"all all all all all all all all", corvel::MetadataMode::Tags, false,
     "Metadata under @ is a REG_SZ longer than any setting word: the default",
     R"(,"metadata":"tags","metadataType":"REG_SZ","metadataValue":null)"},
    {"NotAString", true, REG_EXPAND_SZ, u"all", corvel::MetadataMode::Tags, false,
     "Metadata under @ is a REG_EXPAND_SZ \"all\", not a REG_SZ \"all\" or \"tags\": the default",
     R"(,"metadata":"tags","metadataType":"REG_EXPAND_SZ","metadataValue":"all")"},
    {"Number", true, REG_DWORD, u"1", corvel::MetadataMode::Tags, false,
     "Metadata under @ is a REG_DWORD 1, not a REG_SZ \"all\" or \"tags\": the default",
     R"(,"metadata":"tags","metadataType":"REG_DWORD","metadataValue":1)"},
};

// corvel-dump --registration says what the view holds, once per view, and in every JSON row.
TEST_P(MetadataSettingTest, RegistrationReportShowsIt) {
    const SettingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Write(c));
    const std::vector<corvel::RegistryView> views = corvel::VisibleRegistryViews();
    const std::vector<corvel::RegistrationRow> rows = corvel::ReportRegistration(views);
    std::string listing;
    corvel::AppendRegistrationListing(listing, rows);
    std::string json;
    // One row is enough here, and its setting keys are expected last, just before the closing
    // brace and the line end.
    corvel::AppendRegistrationJson(json, rows.front());
    std::string shown = c.shown;
    // Every expected text has exactly one "@", and this relies on it: with none, find gives npos
    // and replace throws std::out_of_range.
    shown.replace(shown.find('@'), 1, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel");
    const std::string line = std::string("stand-in view\n  Metadata setting: ") +
                             (c.mode == corvel::MetadataMode::All ? "all" : "tags") + " (" + shown + ")\n";
    // The line is compared with the start of the listing and not searched for, so it must come
    // before the rows of the view.
    EXPECT_EQ(line, listing.substr(0, line.size()));
    // Searches only after the expected line, so a second mention anywhere further on is found.
    EXPECT_EQ(std::string::npos, listing.find("Metadata setting", line.size())) << "once per view";
    // The JSON names the setting only where a value is, so its rows stay as they were without.
    if (c.present)
        EXPECT_NE(std::string::npos, json.find(std::string(c.json) + "}\n")) << json;
    else
        EXPECT_EQ(std::string::npos, json.find("metadata")) << json;
}

// On 64-bit Windows the 32-bit view's key is named as regedit shows it.
TEST_F(MetadataSettingTest, EachViewNamesItsKeyAsRegeditDoes) {
    // The views are made by hand, so both key names can be tried on a platform that has no
    // separate registry views. This is a plain TEST_F on a parameterised fixture, so GetParam must
    // not be called in it.
    const std::vector<corvel::RegistryView> views = {{"64-bit", "KEY_WOW64_64KEY", KEY_WOW64_64KEY, 64, 0x8664},
                                                     {"32-bit", "KEY_WOW64_32KEY", KEY_WOW64_32KEY, 32, 0x014C}};
    std::string listing;
    corvel::AppendRegistrationListing(listing, corvel::ReportRegistration(views));
    // The beginning both views share, up to the point where their key paths part. No value is
    // written in this test, so both report the default.
    const std::string none = "  Metadata setting: tags (no Metadata value under HKEY_LOCAL_MACHINE\\SOFTWARE\\";
    EXPECT_NE(std::string::npos, listing.find("64-bit view (KEY_WOW64_64KEY)\n" + none + "Corvel: the default)\n"))
        << listing;
    EXPECT_NE(std::string::npos,
              listing.find("32-bit view (KEY_WOW64_32KEY)\n" + none + "WOW6432Node\\Corvel: the default)\n"))
        << listing;
}

INSTANTIATE_TEST_SUITE_P(Registry, MetadataSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call fixes the mode for the life of the process, and an earlier test may already have
// made it. So the test takes whatever the answer is and works with its opposite.
TEST_F(MetadataSettingTest, ReadOncePerProcess) {
    const corvel::MetadataMode first = corvel::ProcessMetadataMode();
    HKEY hKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, corvel::kMetadataKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &hKey, nullptr));
    // The opposite of the mode already known, so a second read of the registry would give a
    // different answer and fail the check below.
    const WString data = W(first == corvel::MetadataMode::All ? u"tags" : u"all");
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, corvel::kMetadataValue, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(data.c_str()),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))));
    RegCloseKey(hKey);
    EXPECT_EQ(first, corvel::ProcessMetadataMode());
    // An object that is told nothing reads as the process does.
    FilterHandle h;
    IMetadataMode* pMode = nullptr;
    ASSERT_HR(S_OK, h->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&pMode)));
    // Neither TRUE nor FALSE, so a TRUE seen afterwards was written by the call.
    BOOL fAll = 2;
    EXPECT_HR(S_OK, pMode->GetMetadataMode(&fAll));
    EXPECT_EQ(first == corvel::MetadataMode::All, fAll == TRUE);
    // Changes this one object to the other mode, and the next read shows that the object's own
    // choice wins over the process's.
    EXPECT_HR(S_OK, pMode->SetMetadataMode(first != corvel::MetadataMode::All));
    EXPECT_HR(S_OK, pMode->GetMetadataMode(&fAll));
    EXPECT_EQ(first != corvel::MetadataMode::All, fAll == TRUE);
    EXPECT_HR(E_POINTER, pMode->GetMetadataMode(nullptr));
    pMode->Release();
}

#endif

}  // namespace
