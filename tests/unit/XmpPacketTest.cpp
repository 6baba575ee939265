// The XMP reader over packets made in the test: where a property may sit and what it may hold,
// by namespace URI, the rdf:Alt order, structures, and what makes a packet read as nothing.
#include "filter/WrittenReaders.h"
#include "tests/fixtures/WrittenFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/WrittenListing.h"

#include <gtest/gtest.h>

using corvel::Written;
using testing_support::W;

namespace {

using Expected = testing_support::ExpectedText;
using testing_support::ExpectedListing;
using testing_support::Listing;

// One row of the table below: a packet and the texts that reading it must add. An empty expected
// list means the packet must add nothing, which is how the cases for broken input are written.
struct XmpCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores; googletest refuses other parameter names.
    const char* name;
    // Bytes with a length, not a C string: the UTF-16 cases and the padded one hold NULs. A
    // literal with a NUL inside needs its size given, as NotXml does with 6: two bytes FF FE, then
    // two for each of the characters < and x.
    std::string packet;
    // Only what the packet itself adds; the test puts the text that was there beforehand in front.
    std::vector<Expected> expected;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// XmpCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const XmpCase& c, std::ostream* os) { *os << c.name; }

// The bodies use prefixes such as dc and photoshop without declaring them, so the declarations
// have to come from the fixture's wrapper. Cases that need other declarations, or none, spell out
// their whole packet instead.
std::string Packet(const std::string& body) { return fixtures::XmpPacket(body); }
// Both arguments are pasted in unescaped, which lets a case put in references, CDATA or mismatched
// tags as they are. The attributes follow the closing quote of rdf:about directly, so a non-empty
// string must begin with a space.
std::string Description(const std::string& inside, const std::string& attributes = "") {
    return "<rdf:Description rdf:about=\"\"" + attributes + ">" + inside + "</rdf:Description>\n";
}

// The packet's text (UTF-8) as UTF-16 bytes, without a byte order mark.
std::string Utf16(const std::string& utf8, bool fBigEndian) {
    std::string out;
    for (WCHAR c : corvel::Utf8ToWide(utf8)) {
        // Splits the code unit by value, so the result doesn't depend on the byte order of the
        // machine running the test. The ø of Køge, U+00F8, gives high 00 and low F8: written 00 F8
        // for big endian and F8 00 for little endian.
        char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        out += fBigEndian ? high : low;
        out += fBigEndian ? low : high;
    }
    return out;
}

// Holds no state; it only ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class XmpPacketTest : public ::testing::TestWithParam<XmpCase> {};

TEST_P(XmpPacketTest, ReadsTheTexts) {
    const XmpCase& c = GetParam();
    // The list starts with a text from another source, so each case also shows that the reader
    // adds to what it is given. For a malformed packet this one text must be all that is left.
    corvel::WrittenTexts texts = {{Written::IptcCity, W(u"kept")}};
    // S_OK is demanded of the broken packets too: bad XML counts as a packet without texts, not as
    // a failed call. The null third argument shows that a caller may decline the extended XMP
    // GUID.
    ASSERT_EQ(S_OK, corvel::ReadXmpPacket(c.packet, texts, nullptr));
    std::vector<Expected> expected = {{Written::IptcCity, u"kept"}};
    // SimpleAsAttributeAndAsElement, for instance, ends up with four entries: kept, Bergen, NO and
    // Storm.
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    // Comparing whole listings catches a text too many as well as a missing one, which the cases
    // with stray or foreign properties depend on.
    EXPECT_EQ(ExpectedListing(expected), Listing(texts));
}

// Where one description has both forms, the attributes are listed ahead of the child elements:
// City and CountryCode come before Headline in the first case.
const XmpCase kXmpCases[] = {
    {"SimpleAsAttributeAndAsElement",
     Packet(Description("<photoshop:Headline>Storm</photoshop:Headline>",
                        " photoshop:City=\"Bergen\" Iptc4xmpCore:CountryCode=\"NO\"")),
     {{Written::XmpCity, u"Bergen"}, {Written::XmpCountryCode, u"NO"}, {Written::XmpHeadline, u"Storm"}}},
    {"AltGivesXDefaultFirstThenTheOthersInOrder",
     Packet(Description("<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Sturm</rdf:li>"
                        "<rdf:li xml:lang=\"X-Default\">Storm</rdf:li><rdf:li xml:lang=\"nb\">Uvær</rdf:li>"
                        "</rdf:Alt></dc:title>")),
     {{Written::XmpTitle, u"Storm"}, {Written::XmpTitle, u"Sturm"}, {Written::XmpTitle, u"Uv\u00E6r"}}},
    {"BagAndSeqItemsInOrder",
     Packet(Description("<dc:subject><rdf:Bag><rdf:li>fjord</rdf:li><rdf:li>boat</rdf:li></rdf:Bag></dc:subject>"
                        "<dc:creator><rdf:Seq><rdf:li>Anna</rdf:li><rdf:li>Bo</rdf:li></rdf:Seq></dc:creator>")),
     {{Written::XmpSubject, u"fjord"}, {Written::XmpSubject, u"boat"}, {Written::XmpCreator, u"Anna"},
      {Written::XmpCreator, u"Bo"}}},
    // Found by URI: another prefix for photoshop's namespace reads, photoshop's prefix for
    // another namespace does not.
    {"NamespaceByUriNeverByPrefix",
     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
     "<rdf:Description xmlns:ps=\"http://ns.adobe.com/photoshop/1.0/\" ps:Credit=\"Agency\"/>"
     "<rdf:Description xmlns:photoshop=\"http://example.com/not-photoshop/\" photoshop:City=\"no\">"
     "<photoshop:Source>no</photoshop:Source></rdf:Description></rdf:RDF></x:xmpmeta>",
     {{Written::XmpCredit, u"Agency"}}},
    {"LocationStructuresScopeTheirFields",
     Packet(Description(
         "<Iptc4xmpExt:LocationShown><rdf:Bag>"
         "<rdf:li rdf:parseType=\"Resource\"><Iptc4xmpExt:City>Oslo</Iptc4xmpExt:City>"
         "<Iptc4xmpExt:Sublocation>Aker Brygge</Iptc4xmpExt:Sublocation></rdf:li>"
         "<rdf:li Iptc4xmpExt:CountryName=\"Norway\" Iptc4xmpExt:ProvinceState=\"Viken\"/>"
         "</rdf:Bag></Iptc4xmpExt:LocationShown>"
         "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li><rdf:Description Iptc4xmpExt:City=\"Bergen\">"
         "<Iptc4xmpExt:CountryName>Norge</Iptc4xmpExt:CountryName></rdf:Description></rdf:li></rdf:Bag>"
         "</Iptc4xmpExt:LocationCreated>"
         // A location field outside a location is no location.
         "<Iptc4xmpExt:City>Nowhere</Iptc4xmpExt:City>")),
     {{Written::XmpShownCity, u"Oslo"}, {Written::XmpShownSublocation, u"Aker Brygge"},
      {Written::XmpShownCountryName, u"Norway"}, {Written::XmpShownProvinceState, u"Viken"},
      {Written::XmpCreatedCity, u"Bergen"}, {Written::XmpCreatedCountryName, u"Norge"}}},
    {"RegionNamesOfBothRegionLists",
     Packet(Description(
         "<mwg-rs:Regions rdf:parseType=\"Resource\"><mwg-rs:RegionList><rdf:Bag>"
         "<rdf:li><rdf:Description mwg-rs:Name=\"Anna\" mwg-rs:Type=\"Face\">"
         "<mwg-rs:Area stArea:x=\"0.5\" stArea:y=\"0.5\"/></rdf:Description></rdf:li>"
         "<rdf:li rdf:parseType=\"Resource\"><mwg-rs:Name>Bo</mwg-rs:Name></rdf:li>"
         "</rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>"
         "<MP:RegionInfo rdf:parseType=\"Resource\"><MPRI:Regions><rdf:Bag><rdf:li "
         "MPReg:PersonDisplayName=\"Carl\" MPReg:Rectangle=\"0.1, 0.1, 0.2, 0.2\"/></rdf:Bag></MPRI:Regions>"
         "</MP:RegionInfo>"
         // A name that is no region's.
         "<mwg-rs:Name>Stray</mwg-rs:Name>")),
     {{Written::XmpRegionName, u"Anna"}, {Written::XmpRegionName, u"Bo"}, {Written::XmpRegionName, u"Carl"}}},
    {"KeywordPathsAsWritten",
     Packet(Description("<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Oslo</rdf:li></rdf:Bag>"
                        "</lr:hierarchicalSubject><MicrosoftPhoto:LastKeywordXMP><rdf:Bag><rdf:li>Oslo</rdf:li>"
                        "</rdf:Bag></MicrosoftPhoto:LastKeywordXMP><digiKam:TagsList><rdf:Seq>"
                        "<rdf:li>People/Anna</rdf:li></rdf:Seq></digiKam:TagsList>")),
     {{Written::XmpHierarchicalSubject, u"Places|Europe|Oslo"}, {Written::XmpLastKeyword, u"Oslo"},
      {Written::XmpTagsList, u"People/Anna"}}},
    {"QualifiedValueIsItsRdfValue",
     Packet(Description("<dc:creator><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><rdf:value>Anna</rdf:value>"
                        "<photoshop:City>qualifier, not a city</photoshop:City></rdf:li></rdf:Seq></dc:creator>")),
     {{Written::XmpCreator, u"Anna"}}},
    {"EveryDescriptionAndEveryFieldOfTheTable",
     Packet(Description("", " dc:rights=\"(c) A\" photoshop:State=\"S\" photoshop:Country=\"C\""
                            " photoshop:Instructions=\"I\" photoshop:CaptionWriter=\"W\"") +
            Description("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">D</rdf:li></rdf:Alt>"
                        "</dc:description><photoshop:AuthorsPosition>P</photoshop:AuthorsPosition>"
                        "<Iptc4xmpCore:Location>L</Iptc4xmpCore:Location><Iptc4xmpExt:PersonInImage><rdf:Bag>"
                        "<rdf:li>Dag</rdf:li></rdf:Bag></Iptc4xmpExt:PersonInImage>")),
     {{Written::XmpRights, u"(c) A"}, {Written::XmpState, u"S"}, {Written::XmpCountry, u"C"},
      {Written::XmpInstructions, u"I"}, {Written::XmpCaptionWriter, u"W"}, {Written::XmpDescription, u"D"},
      {Written::XmpAuthorsPosition, u"P"}, {Written::XmpLocation, u"L"}, {Written::XmpPersonInImage, u"Dag"}}},
    {"ReferencesDecodedWhitespaceTrimmedEmptyDropped",
     Packet(Description("<photoshop:Headline>  Fish &amp; Chips &#x263A;&#9731; <![CDATA[<raw>]]>\n"
                        "</photoshop:Headline><photoshop:Credit>   </photoshop:Credit><photoshop:Source/>")),
     {{Written::XmpHeadline, u"Fish & Chips \u263A\u2603 <raw>"}}},
    {"PaddingAndNulsAfterThePacket", Packet(Description("", " photoshop:City=\"Bergen\"")) + std::string(100, ' ') +
                                         std::string(8, '\0'),
     {{Written::XmpCity, u"Bergen"}}},
    // UTF-16 as some cameras write it, padded as every writer pads.
    {"Utf16BigEndianWithoutByteOrderMark", Utf16(Packet(Description("", " photoshop:City=\"K\xC3\xB8ge\"")), true),
     {{Written::XmpCity, u"K\u00F8ge"}}},
    {"Utf16LittleEndianPadded", Utf16(Packet(Description("", " photoshop:City=\"K\xC3\xB8ge\"")) + "   \n", false),
     {{Written::XmpCity, u"K\u00F8ge"}}},
    {"RdfOutsideXmpmetaReads",
     "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></rdf:Description></rdf:RDF>",
     {{Written::XmpTitle, u"T"}}},
    {"PropertiesOutsideRdfAreNone",
     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
     "<dc:title>T</dc:title></x:xmpmeta>",
     {}},
    // What reads as no XMP at all, whatever came before the fault.
    {"Malformed", Packet(Description("<dc:title>T</dc:title><photoshop:City>Oslo</photoshop:Source>")), {}},
    {"CutShort", [] {
         std::string packet = Packet(Description("<dc:title>T</dc:title>"));
         // The cut falls after the title's end tag, so T has been seen whole before the input runs
         // out, and still must not be reported. If the tag were not found, substr would return the
         // full packet and the case would fail on the extra title.
         return packet.substr(0, packet.find("</rdf:RDF>"));
     }(), {}},
    {"UndeclaredEntity", Packet(Description("<dc:title>T</dc:title><photoshop:City>&city;</photoshop:City>")), {}},
    {"DtdProhibited",
     "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
         Packet(Description("<dc:title>&b;</dc:title>")).substr(std::string("<?xpacket begin=\"\xEF\xBB\xBF\" "
                                                                             "id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n")
                                                                     .size()),
     {}},
    {"DeeperThanTheBound",
     Packet(Description("<dc:title>T</dc:title><dc:rights>" + [] {
         std::string s;
         // Each round opens two elements, so the text sits 140 levels below dc:rights.
         for (int i = 0; i < 70; ++i) s += "<rdf:Description><dc:x>";
         s += "deep";
         // Closes in the reverse order of opening, which keeps the packet well formed: depth alone
         // is then the reason it reads as nothing, the complete title before it included.
         for (int i = 0; i < 70; ++i) s += "</dc:x></rdf:Description>";
         return s;
     }() + "</dc:rights>")),
     {}},
    {"NotXml", std::string("\xFF\xFE<\0x\0", 6), {}},
    {"Empty", "", {}},
};
// The lambda names each test after its case, giving for example
// Packets/XmpPacketTest.ReadsTheTexts/CutShort, which can be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Packets, XmpPacketTest, ::testing::ValuesIn(kXmpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers the third argument of ReadXmpPacket, which the cases above leave null: the GUID comes
// back through it and not among the texts.
TEST(XmpExtendedPointerTest, GivesHasExtendedXmpAsAttributeOrElement) {
    const std::string kGuid = "0123456789ABCDEF0123456789ABCDEF";
    // The same property in its two spellings. The texts and the GUID are declared inside the loop,
    // so the second round can't pass on what the first one left.
    for (const std::string& body :
         {Description("", " xmpNote:HasExtendedXMP=\"" + kGuid + "\""),
          Description("<xmpNote:HasExtendedXMP>" + kGuid + "</xmpNote:HasExtendedXMP>")}) {
        corvel::WrittenTexts texts;
        std::string guid;
        ASSERT_EQ(S_OK, corvel::ReadXmpPacket(Packet(body), texts, &guid));
        // The body is printed on failure to tell which of the two spellings was missed.
        EXPECT_EQ(kGuid, guid) << body;
        // The GUID only points to other data, so it must not turn up as a text of the photo.
        EXPECT_TRUE(texts.empty());
    }
    // A malformed packet names none.
    corvel::WrittenTexts texts;
    // Starts non-empty on purpose: with an empty string the last check would pass even if the
    // reader never touched the argument.
    std::string guid = "left over";
    // The stray < comes after the complete packet, so the GUID has already gone by when the fault
    // appears. The call still returns S_OK, as for the other broken packets.
    ASSERT_EQ(S_OK, corvel::ReadXmpPacket(Packet(Description("", " xmpNote:HasExtendedXMP=\"" + kGuid + "\"") + "<"),
                                          texts, &guid));
    // Rules out both wrong results: the caller's old value left in place, and the GUID read before
    // the fault.
    EXPECT_EQ("", guid);
}

}  // namespace
