// The IIM reader over resource blocks made in the test: the datasets it takes, the character
// set, the resources' padding, extended lengths and damage.
#include "metadata/Iim.h"
#include "tests/fixtures/DescriptiveFixtures.h"
#include "tests/metadata/TextListing.h"

#include <gtest/gtest.h>

using corvel::Descriptive;
using fixtures::Bytes;
using fixtures::IimRecord;
using fixtures::Join;
using fixtures::Resource;

namespace {

using Expected = metadata_testing::ExpectedText;
using metadata_testing::ExpectedListing;
using metadata_testing::Listing;

// The platform's part: Windows-1252, the stand-in's ANSI code page, and damaged UTF-8 as one
// U+FFFD a byte.
void DecodeLegacy(const uint8_t* p, size_t cb, bool fUtf8, std::u16string& out) {
    // Covers only 0x80 to 0x9F, the range where this code page differs from Latin-1, and is
    // indexed by the byte less 0x80: 0x80 gives k80[0], the euro sign. Bytes the code page leaves
    // undefined, such as 0x81, stand for themselves.
    static constexpr char16_t k80[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Adds to what out already holds and does not clear it.
    for (size_t i = 0; i < cb; ++i) {
        uint8_t b = p[i];
        // ASCII passes as it is in both modes. Above it, UTF-8 mode gives one U+FFFD for each
        // byte, even for a valid sequence, so the a-umlaut expected from "\xC3\xA4" in
        // DeclaredUtf8 can come only from the reader's own decoding. In the other mode 0xE4 is
        // above the table and becomes U+00E4 directly.
        out += b < 0x80 ? b : fUtf8 ? u'\uFFFD' : b < 0xA0 ? k80[b - 0x80] : static_cast<char16_t>(b);
    }
}

struct IptcCase {
    const char* name;
    // Whole resource blocks with their headers, as ReadPhotoshopIptc takes them, not bare IIM
    // records.
    Bytes resources;
    // Written in the order of the records, repeated datasets included: in the first case the
    // keyword "two" comes last, after the caption, and is not joined to "one".
    std::vector<Expected> expected;
};
// Without this a failed case would be printed as a dump of the struct's bytes; the name says which
// one it was.
void PrintTo(const IptcCase& c, std::ostream* os) { *os << c.name; }

// Most cases are about the records, so this wraps them in the one resource that carries IIM,
// 0x0404, with an empty name.
Bytes Iptc(const Bytes& iim) { return Resource(0x0404, "", iim); }
// Dataset 1:90 names the character set, and ESC % G is the mark of UTF-8. It has to stand above
// kIptcCases: globals in one file are set up in order, and the table copies its bytes.
const Bytes kUtf8 = IimRecord(1, 90, "\x1B%G");

class IimTest : public ::testing::TestWithParam<IptcCase> {};

TEST_P(IimTest, ReadsTheDatasets) {
    const IptcCase& c = GetParam();
    corvel::DescriptiveTexts texts;
    // The reader gets DecodeLegacy as a callback for bytes it does not decode itself, so the
    // expected texts do not hang on the code page of the machine that runs the test. The bytes are
    // copied by range, as they hold NULs that would end a C string.
    corvel::ReadPhotoshopIptc(std::string(c.resources.begin(), c.resources.end()), DecodeLegacy, texts);
    // Both sides go through a listing, so the comparison covers the kind of each text as well as
    // its characters, and an extra or missing text fails as a wrong one does.
    EXPECT_EQ(ExpectedListing(c.expected), Listing(texts));
}

// Damage is tested by what survives it. RecordPastTheEnd claims 0x50 = 80 bytes but has 3, so that
// record goes and "whole" stays; after NotARecordMarker the reader does not search for the next
// 0x1C, so "lost" is not found. A NUL ends a text, so "ab\0c" reads as "ab". In undeclared text
// "\xC0\xAF" is an overlong form, not valid UTF-8, so it reads as two characters of the ANSI code
// page. SizePastTheEnd claims 0x1000 bytes that are not there and is dropped alone.
const IptcCase kIptcCases[] = {
    {"EveryDatasetInTheRecordsOrder",
     Iptc(Join({IimRecord(2, 0, Bytes{0, 4}), IimRecord(2, 122, "Writer"), IimRecord(2, 5, "Object"),
                IimRecord(2, 25, "one"), IimRecord(2, 40, "Instr"), IimRecord(2, 80, "By A"),
                IimRecord(2, 80, "By B"), IimRecord(2, 85, "Title"), IimRecord(2, 90, "City"),
                IimRecord(2, 92, "Sub"), IimRecord(2, 95, "Prov"), IimRecord(2, 101, "Land"),
                IimRecord(2, 105, "Head"), IimRecord(2, 110, "Credit"), IimRecord(2, 115, "Source"),
                IimRecord(2, 116, "(c)"), IimRecord(2, 120, "Caption"), IimRecord(2, 25, "two"),
                // Not taken: other datasets, and record 1's and record 3's.
                IimRecord(2, 55, "20240101"), IimRecord(1, 5, "Dest"), IimRecord(3, 120, "Obj data")})),
     {{Descriptive::IptcWriter, u"Writer"}, {Descriptive::IptcObjectName, u"Object"}, {Descriptive::IptcKeywords, u"one"},
      {Descriptive::IptcSpecialInstructions, u"Instr"}, {Descriptive::IptcByline, u"By A"}, {Descriptive::IptcByline, u"By B"},
      {Descriptive::IptcBylineTitle, u"Title"}, {Descriptive::IptcCity, u"City"}, {Descriptive::IptcSublocation, u"Sub"},
      {Descriptive::IptcProvinceState, u"Prov"}, {Descriptive::IptcCountry, u"Land"}, {Descriptive::IptcHeadline, u"Head"},
      {Descriptive::IptcCredit, u"Credit"}, {Descriptive::IptcSource, u"Source"}, {Descriptive::IptcCopyright, u"(c)"},
      {Descriptive::IptcCaption, u"Caption"}, {Descriptive::IptcKeywords, u"two"}}},
    // The character set: 1:90 says UTF-8 (invalid bytes then read as U+FFFD); without it UTF-8
    // reads as UTF-8 and other bytes as the ANSI code page.
    {"DeclaredUtf8", Iptc(Join({kUtf8, IimRecord(2, 25, "Portr\xC3\xA4tt"), IimRecord(2, 25, "\xFFt")})),
     {{Descriptive::IptcKeywords, u"Portr\u00E4tt"}, {Descriptive::IptcKeywords, u"\uFFFDt"}}},
    {"DeclarationAfterTheRecordsStillHolds", Iptc(Join({IimRecord(2, 25, "\xFFt"), kUtf8})),
     {{Descriptive::IptcKeywords, u"\uFFFDt"}}},
    {"UndeclaredUtf8AndAnsi", Iptc(Join({IimRecord(2, 25, "Portr\xC3\xA4tt"), IimRecord(2, 25, "Portr\xE4tt \x80"),
                                         IimRecord(2, 25, "\xC0\xAF overlong"), IimRecord(2, 25, "\xF0\x9F\x93\xB7 camera")})),
     {{Descriptive::IptcKeywords, u"Portr\u00E4tt"}, {Descriptive::IptcKeywords, u"Portr\u00E4tt \u20AC"},
      {Descriptive::IptcKeywords, u"\u00C0\u00AF overlong"}, {Descriptive::IptcKeywords, u"\U0001F4F7 camera"}}},
    // The other designations of UTF-8, as ESC % G: damaged bytes are no other code page.
    {"DeclaredUtf8Level1", Iptc(Join({IimRecord(1, 90, "\x1B%/G"), IimRecord(2, 25, "\xE4")})),
     {{Descriptive::IptcKeywords, u"\uFFFD"}}},
    {"DeclaredUtf8Level2", Iptc(Join({IimRecord(1, 90, "\x1B%/H"), IimRecord(2, 25, "\xE4")})),
     {{Descriptive::IptcKeywords, u"\uFFFD"}}},
    {"DeclaredUtf8Level3", Iptc(Join({IimRecord(1, 90, "\x1B%/I"), IimRecord(2, 25, "\xE4")})),
     {{Descriptive::IptcKeywords, u"\uFFFD"}}},
    {"OtherCharacterSetIsNotUtf8", Iptc(Join({IimRecord(1, 90, "\x1B-A"), IimRecord(2, 25, "\xE4")})),
     {{Descriptive::IptcKeywords, u"\u00E4"}}},
    {"Ucs2IsNotUtf8", Iptc(Join({IimRecord(1, 90, "\x1B%/@"), IimRecord(2, 25, "\xE4")})),
     {{Descriptive::IptcKeywords, u"\u00E4"}}},
    {"NulEndsTrimmedEmptyDropped",
     Iptc(Join({IimRecord(2, 5, Bytes{'a', 'b', 0, 'c'}), IimRecord(2, 25, "  padded \r\n"), IimRecord(2, 25, ""),
                IimRecord(2, 25, "   ")})),
     {{Descriptive::IptcObjectName, u"ab"}, {Descriptive::IptcKeywords, u"padded"}}},
    {"ExtendedLength", Iptc(Join({IimRecord(2, 120, std::string(40000, 'x'), 4), IimRecord(2, 25, "after")})),
     {{Descriptive::IptcCaption, std::u16string(40000, u'x')}, {Descriptive::IptcKeywords, u"after"}}},
    // Damage ends the records; what came before stays.
    {"RecordPastTheEnd", Iptc(Join({IimRecord(2, 25, "whole"), Bytes{0x1C, 2, 25, 0x00, 0x50, 'c', 'u', 't'}})),
     {{Descriptive::IptcKeywords, u"whole"}}},
    {"ExtendedLengthOfFiveBytes", Iptc(Join({IimRecord(2, 25, "whole"), IimRecord(2, 25, "x", 5)})),
     {{Descriptive::IptcKeywords, u"whole"}}},
    {"NotARecordMarker", Iptc(Join({IimRecord(2, 25, "whole"), Bytes{0, 0}, IimRecord(2, 25, "lost")})),
     {{Descriptive::IptcKeywords, u"whole"}}},
    // Resources: the IIM is 0x0404's, wherever it sits and however its neighbours are padded.
    {"AfterOtherResourcesWithNames",
     Join({Resource(0x03ED, "", Bytes(16, 1)), Resource(0x040C, "thumb", Bytes(5, 2)), Resource(0x0404, "IPTC",
                                                                                              IimRecord(2, 5, "O"))}),
     {{Descriptive::IptcObjectName, u"O"}}},
    {"NameLeftUnpadded",
     Join({Resource(0x0404, "", IimRecord(2, 5, "first"), false), Resource(0x0404, "ab", IimRecord(2, 5, "second"),
                                                                           false)}),
     {{Descriptive::IptcObjectName, u"first"}, {Descriptive::IptcObjectName, u"second"}}},
    {"DataLeftUnpadded",
     Join({Resource(0x0404, "", IimRecord(2, 5, "odd"), true, false), Resource(0x0404, "", IimRecord(2, 5, "next"))}),
     {{Descriptive::IptcObjectName, u"odd"}, {Descriptive::IptcObjectName, u"next"}}},
    {"OtherResourceIdsAndSignatures",
     Join({Resource(0x0405, "", IimRecord(2, 5, "wrong id")),
           [] {
               // Built in a lambda called on the spot, since the list given to Join needs a
               // finished value and Resource writes only the 8BIM signature.
               Bytes r = Resource(0x0404, "", IimRecord(2, 5, "not 8BIM"));
               // Just the four signature bytes change; the id, the size and the record stay good.
               // The reader must pass over this block for its signature alone and still step by
               // its size to reach the one after it.
               r[0] = 'M', r[1] = 'e', r[2] = 'S', r[3] = 'a';
               return r;
           }(),
           Resource(0x0404, "", IimRecord(2, 5, "read"))}),
     {{Descriptive::IptcObjectName, u"read"}}},
    {"SizePastTheEnd", Join({Resource(0x0404, "", IimRecord(2, 5, "first")), Bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0,
                                                                                   0, 0, 0x10, 0}}),
     {{Descriptive::IptcObjectName, u"first"}}},
    {"NoResources", Bytes{'8', 'B', 'I'}, {}},
};
// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Resources, IimTest, ::testing::ValuesIn(kIptcCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
