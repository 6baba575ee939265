// The IIM reader over resource blocks made in the test: the datasets it takes, the character
// set, the resources' padding, extended lengths and damage.
#include "filter/WrittenReaders.h"
#include "tests/fixtures/WrittenFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/WrittenListing.h"

#include <gtest/gtest.h>

using corvel::Written;
using fixtures::Bytes;
using fixtures::IimRecord;
using fixtures::Join;
using fixtures::Resource;
using testing_support::W;

namespace {

using Expected = testing_support::ExpectedText;
using testing_support::ExpectedListing;
using testing_support::Listing;

// One row of the table: the input bytes and what reading them must give. A new case needs only a
// new row, since the test body is shared.
struct IptcCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // The whole run of resources, headers included, and not just the IIM inside, so that a case
    // can also damage or misalign the wrapping.
    Bytes resources;
    // Texts in the order their records stand in the input; an empty list means the reader must
    // find nothing.
    std::vector<Expected> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IptcCase. Without it a failure would print the case's contents, which for ExtendedLength run to
// 40000 characters.
void PrintTo(const IptcCase& c, std::ostream* os) { *os << c.name; }

// For cases about the records alone: one unnamed resource with the default padding. Cases about
// names, padding, ids or signatures call Resource themselves.
Bytes Iptc(const Bytes& iim) { return Resource(0x0404, "", iim); }
// Dataset 1:90 holding ESC % G, the bytes 1B 25 47, which is the ISO 2022 sequence for UTF-8. It
// must stand above kIptcCases, whose rows copy it while they are initialised, because objects in
// one source file are initialised from top to bottom.
const Bytes kUtf8 = IimRecord(1, 90, "\x1B%G");

class PhotoshopIptcTest : public ::testing::TestWithParam<IptcCase> {};

TEST_P(PhotoshopIptcTest, ReadsTheDatasets) {
    const IptcCase& c = GetParam();
    corvel::WrittenTexts texts;
    // The string is built from an iterator pair to keep zero bytes. Built from a plain char
    // pointer, it would end inside the first resource's header, before any record.
    corvel::ReadPhotoshopIptc(std::string(c.resources.begin(), c.resources.end()), texts);
    // Whole listings are compared, so a text too many fails the case just as a missing one does.
    EXPECT_EQ(ExpectedListing(c.expected), Listing(texts));
}

// Lengths in the damaged rows are chosen to overrun. RecordPastTheEnd claims 0x0050, or 80 bytes,
// and has 3; SizePastTheEnd claims 0x1000, or 4096, and has none. ExtendedLength uses 40000
// because an ordinary IIM length stops at 32767. In UndeclaredUtf8AndAnsi each value is judged by
// itself: C3 A4 is valid UTF-8, while the overlong C0 AF is not and falls back to the code page.
// Byte 80 is expected as U+20AC, so these rows need an ANSI code page such as 1252.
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
     {{Written::IptcWriter, u"Writer"}, {Written::IptcObjectName, u"Object"}, {Written::IptcKeywords, u"one"},
      {Written::IptcSpecialInstructions, u"Instr"}, {Written::IptcByline, u"By A"}, {Written::IptcByline, u"By B"},
      {Written::IptcBylineTitle, u"Title"}, {Written::IptcCity, u"City"}, {Written::IptcSublocation, u"Sub"},
      {Written::IptcProvinceState, u"Prov"}, {Written::IptcCountry, u"Land"}, {Written::IptcHeadline, u"Head"},
      {Written::IptcCredit, u"Credit"}, {Written::IptcSource, u"Source"}, {Written::IptcCopyright, u"(c)"},
      {Written::IptcCaption, u"Caption"}, {Written::IptcKeywords, u"two"}}},
    // The character set: 1:90 says UTF-8 (invalid bytes then read as U+FFFD); without it UTF-8
    // reads as UTF-8 and other bytes as the ANSI code page.
    {"DeclaredUtf8", Iptc(Join({kUtf8, IimRecord(2, 25, "Portr\xC3\xA4tt"), IimRecord(2, 25, "\xFFt")})),
     {{Written::IptcKeywords, u"Portr\u00E4tt"}, {Written::IptcKeywords, u"\uFFFDt"}}},
    {"DeclarationAfterTheRecordsStillHolds", Iptc(Join({IimRecord(2, 25, "\xFFt"), kUtf8})),
     {{Written::IptcKeywords, u"\uFFFDt"}}},
    {"UndeclaredUtf8AndAnsi", Iptc(Join({IimRecord(2, 25, "Portr\xC3\xA4tt"), IimRecord(2, 25, "Portr\xE4tt \x80"),
                                         IimRecord(2, 25, "\xC0\xAF overlong"), IimRecord(2, 25, "\xF0\x9F\x93\xB7 camera")})),
     {{Written::IptcKeywords, u"Portr\u00E4tt"}, {Written::IptcKeywords, u"Portr\u00E4tt \u20AC"},
      {Written::IptcKeywords, u"\u00C0\u00AF overlong"}, {Written::IptcKeywords, u"\U0001F4F7 camera"}}},
    {"OtherCharacterSetIsNotUtf8", Iptc(Join({IimRecord(1, 90, "\x1B%/I"), IimRecord(2, 25, "\xE4")})),
     {{Written::IptcKeywords, u"\u00E4"}}},
    {"NulEndsTrimmedEmptyDropped",
     Iptc(Join({IimRecord(2, 5, Bytes{'a', 'b', 0, 'c'}), IimRecord(2, 25, "  padded \r\n"), IimRecord(2, 25, ""),
                IimRecord(2, 25, "   ")})),
     {{Written::IptcObjectName, u"ab"}, {Written::IptcKeywords, u"padded"}}},
    {"ExtendedLength", Iptc(Join({IimRecord(2, 120, std::string(40000, 'x'), 4), IimRecord(2, 25, "after")})),
     {{Written::IptcCaption, std::u16string(40000, u'x')}, {Written::IptcKeywords, u"after"}}},
    // Damage ends the records; what came before stays.
    {"RecordPastTheEnd", Iptc(Join({IimRecord(2, 25, "whole"), Bytes{0x1C, 2, 25, 0x00, 0x50, 'c', 'u', 't'}})),
     {{Written::IptcKeywords, u"whole"}}},
    {"ExtendedLengthOfFiveBytes", Iptc(Join({IimRecord(2, 25, "whole"), IimRecord(2, 25, "x", 5)})),
     {{Written::IptcKeywords, u"whole"}}},
    {"NotARecordMarker", Iptc(Join({IimRecord(2, 25, "whole"), Bytes{0, 0}, IimRecord(2, 25, "lost")})),
     {{Written::IptcKeywords, u"whole"}}},
    // Resources: the IIM is 0x0404's, wherever it sits and however its neighbours are padded.
    {"AfterOtherResourcesWithNames",
     Join({Resource(0x03ED, "", Bytes(16, 1)), Resource(0x040C, "thumb", Bytes(5, 2)), Resource(0x0404, "IPTC",
                                                                                              IimRecord(2, 5, "O"))}),
     {{Written::IptcObjectName, u"O"}}},
    {"NameLeftUnpadded",
     Join({Resource(0x0404, "", IimRecord(2, 5, "first"), false), Resource(0x0404, "ab", IimRecord(2, 5, "second"),
                                                                           false)}),
     {{Written::IptcObjectName, u"first"}, {Written::IptcObjectName, u"second"}}},
    {"DataLeftUnpadded",
     Join({Resource(0x0404, "", IimRecord(2, 5, "odd"), true, false), Resource(0x0404, "", IimRecord(2, 5, "next"))}),
     {{Written::IptcObjectName, u"odd"}, {Written::IptcObjectName, u"next"}}},
    {"OtherResourceIdsAndSignatures",
     Join({Resource(0x0405, "", IimRecord(2, 5, "wrong id")),
           [] {
               // Starts from a well-formed 0x0404 resource, so the signature is the one thing that
               // can make the reader pass over it.
               Bytes r = Resource(0x0404, "", IimRecord(2, 5, "not 8BIM"));
               // Four bytes replace four, so the size field and all offsets still hold and the
               // resource after this one can be found.
               r[0] = 'M', r[1] = 'e', r[2] = 'S', r[3] = 'a';
               return r;
           }(),
           Resource(0x0404, "", IimRecord(2, 5, "read"))}),
     {{Written::IptcObjectName, u"read"}}},
    {"SizePastTheEnd", Join({Resource(0x0404, "", IimRecord(2, 5, "first")), Bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0,
                                                                                   0, 0, 0x10, 0}}),
     {{Written::IptcObjectName, u"first"}}},
    {"NoResources", Bytes{'8', 'B', 'I'}, {}},
};
// The generator puts the case name after the test's, as in
// Resources/PhotoshopIptcTest.ReadsTheDatasets/DeclaredUtf8, so one case can be picked with a
// filter; by default the ending would be an index that shifts when rows are added.
INSTANTIATE_TEST_SUITE_P(Resources, PhotoshopIptcTest, ::testing::ValuesIn(kIptcCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
