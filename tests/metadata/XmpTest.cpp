// The XMP reader over packets made in the test: where a property may sit and what it may hold,
// by namespace URI, the rdf:Alt order, structures, and what makes a packet read as nothing.
#include "metadata/Xmp.h"
#include "tests/fixtures/DescriptiveFixtures.h"
#include "tests/metadata/TextListing.h"

#include <gtest/gtest.h>

using corvel::Descriptive;

namespace {

using Expected = metadata_testing::ExpectedText;
using metadata_testing::ExpectedListing;
using metadata_testing::Listing;

// One packet and the texts it should add, in the order the reader adds them. The packet is a
// std::string with its own length because some cases hold NUL bytes, as UTF-16 does beside each
// ASCII letter. An empty expected list means that the packet adds nothing, whether it is faulty or
// merely has its properties where they do not count.
struct XmpCase {
    const char* name;
    std::string packet;
    std::vector<Expected> expected;
};
// Must stay in the namespace of XmpCase for GoogleTest to find it; a failure then shows the case's
// name instead of the bytes of the struct.
void PrintTo(const XmpCase& c, std::ostream* os) { *os << c.name; }

// Puts the body inside the shared fixture's packet. The cases use prefixes such as dc, photoshop
// and Iptc4xmpExt without declaring them and so rely on that wrapper to bind them; a case that
// needs another prefix declares it through the attributes of Description. DtdProhibited cuts the
// wrapper's opening line off by its length, so a change to that line has to be made there too.
std::string Packet(const std::string& body) { return fixtures::XmpPacket(body); }
// The attributes are placed straight after rdf:about, so a non-empty string must begin with a
// space. Nothing is escaped: what a case passes in reaches the packet as written, which is how the
// faulty cases get a wrong end tag or an undeclared entity into it.
std::string Description(const std::string& inside, const std::string& attributes = "") {
    return "<rdf:Description rdf:about=\"\"" + attributes + ">" + inside + "</rdf:Description>\n";
}

// The packet's text (UTF-8) as UTF-16 bytes, without a byte order mark.
std::string Utf16(const std::string& utf8, bool fBigEndian) {
    std::string out;
    // Goes by UTF-16 code units, not characters: one outside the basic plane would come out as two
    // units, each in the chosen byte order.
    for (char16_t c : metadata_testing::U16(utf8)) {
        // For U+00F8, the letter in the test's city name, the high byte is 00 and the low byte F8,
        // which gives 00 F8 big-endian and F8 00 little-endian. With no mark in front, the reader
        // has to tell the order from the bytes themselves.
        char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        out += fBigEndian ? high : low;
        out += fBigEndian ? low : high;
    }
    return out;
}

class XmpTest : public ::testing::TestWithParam<XmpCase> {};

TEST_P(XmpTest, ReadsTheTexts) {
    const XmpCase& c = GetParam();
    // The list starts with a text that did not come from the packet. It must still be there after
    // each case, which shows that the reader adds to the caller's list, and that a packet refused
    // halfway leaves none of its own texts behind while earlier ones stay.
    corvel::DescriptiveTexts texts = {{Descriptive::IptcCity, u"kept"}};
    // These cases do not ask for the extended packet's identifier, so null is passed for it;
    // XmpExtendedPointerTest passes a string.
    corvel::ReadXmpPacket(c.packet, texts, nullptr);
    std::vector<Expected> expected = {{Descriptive::IptcCity, u"kept"}};
    // The kept text comes first and the case's own texts follow, because the reader appends. The
    // rows of the table can therefore leave the kept text out.
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(ExpectedListing(expected), Listing(texts));
}

// In the rdf:Alt case the items stand as de, X-Default, nb and come out as Storm, Sturm, Uvær: the
// default language first, whatever the case of its letters, then the rest in document order. That
// packet has its æ written directly, so narrow strings in this file must be compiled as UTF-8.
// Several faulty cases near the end put a complete title ahead of the fault and still expect
// nothing, since a packet counts as a whole or not at all.
const XmpCase kXmpCases[] = {
    {"SimpleAsAttributeAndAsElement",
     Packet(Description("<photoshop:Headline>Storm</photoshop:Headline>",
                        " photoshop:City=\"Bergen\" Iptc4xmpCore:CountryCode=\"NO\"")),
     {{Descriptive::XmpCity, u"Bergen"}, {Descriptive::XmpCountryCode, u"NO"}, {Descriptive::XmpHeadline, u"Storm"}}},
    {"AltGivesXDefaultFirstThenTheOthersInOrder",
     Packet(Description("<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Sturm</rdf:li>"
                        "<rdf:li xml:lang=\"X-Default\">Storm</rdf:li><rdf:li xml:lang=\"nb\">Uvær</rdf:li>"
                        "</rdf:Alt></dc:title>")),
     {{Descriptive::XmpTitle, u"Storm"}, {Descriptive::XmpTitle, u"Sturm"}, {Descriptive::XmpTitle, u"Uv\u00E6r"}}},
    {"BagAndSeqItemsInOrder",
     Packet(Description("<dc:subject><rdf:Bag><rdf:li>fjord</rdf:li><rdf:li>boat</rdf:li></rdf:Bag></dc:subject>"
                        "<dc:creator><rdf:Seq><rdf:li>Anna</rdf:li><rdf:li>Bo</rdf:li></rdf:Seq></dc:creator>")),
     {{Descriptive::XmpSubject, u"fjord"}, {Descriptive::XmpSubject, u"boat"}, {Descriptive::XmpCreator, u"Anna"},
      {Descriptive::XmpCreator, u"Bo"}}},
    // Found by URI: another prefix for photoshop's namespace reads, photoshop's prefix for
    // another namespace does not.
    {"NamespaceByUriNeverByPrefix",
     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
     "<rdf:Description xmlns:ps=\"http://ns.adobe.com/photoshop/1.0/\" ps:Credit=\"Agency\"/>"
     "<rdf:Description xmlns:photoshop=\"http://example.com/not-photoshop/\" photoshop:City=\"no\">"
     "<photoshop:Source>no</photoshop:Source></rdf:Description></rdf:RDF></x:xmpmeta>",
     {{Descriptive::XmpCredit, u"Agency"}}},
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
     {{Descriptive::XmpShownCity, u"Oslo"}, {Descriptive::XmpShownSublocation, u"Aker Brygge"},
      {Descriptive::XmpShownCountryName, u"Norway"}, {Descriptive::XmpShownProvinceState, u"Viken"},
      {Descriptive::XmpCreatedCity, u"Bergen"}, {Descriptive::XmpCreatedCountryName, u"Norge"}}},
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
     {{Descriptive::XmpRegionName, u"Anna"}, {Descriptive::XmpRegionName, u"Bo"}, {Descriptive::XmpRegionName, u"Carl"}}},
    {"KeywordPathsAsWritten",
     Packet(Description("<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Oslo</rdf:li></rdf:Bag>"
                        "</lr:hierarchicalSubject><MicrosoftPhoto:LastKeywordXMP><rdf:Bag><rdf:li>Oslo</rdf:li>"
                        "</rdf:Bag></MicrosoftPhoto:LastKeywordXMP><digiKam:TagsList><rdf:Seq>"
                        "<rdf:li>People/Anna</rdf:li></rdf:Seq></digiKam:TagsList>")),
     {{Descriptive::XmpHierarchicalSubject, u"Places|Europe|Oslo"}, {Descriptive::XmpLastKeyword, u"Oslo"},
      {Descriptive::XmpTagsList, u"People/Anna"}}},
    {"QualifiedValueIsItsRdfValue",
     Packet(Description("<dc:creator><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><rdf:value>Anna</rdf:value>"
                        "<photoshop:City>qualifier, not a city</photoshop:City></rdf:li></rdf:Seq></dc:creator>")),
     {{Descriptive::XmpCreator, u"Anna"}}},
    {"EveryDescriptionAndEveryFieldOfTheTable",
     Packet(Description("", " dc:rights=\"(c) A\" photoshop:State=\"S\" photoshop:Country=\"C\""
                            " photoshop:Instructions=\"I\" photoshop:CaptionWriter=\"W\"") +
            Description("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">D</rdf:li></rdf:Alt>"
                        "</dc:description><photoshop:AuthorsPosition>P</photoshop:AuthorsPosition>"
                        "<Iptc4xmpCore:Location>L</Iptc4xmpCore:Location><Iptc4xmpExt:PersonInImage><rdf:Bag>"
                        "<rdf:li>Dag</rdf:li></rdf:Bag></Iptc4xmpExt:PersonInImage>")),
     {{Descriptive::XmpRights, u"(c) A"}, {Descriptive::XmpState, u"S"}, {Descriptive::XmpCountry, u"C"},
      {Descriptive::XmpInstructions, u"I"}, {Descriptive::XmpCaptionWriter, u"W"}, {Descriptive::XmpDescription, u"D"},
      {Descriptive::XmpAuthorsPosition, u"P"}, {Descriptive::XmpLocation, u"L"}, {Descriptive::XmpPersonInImage, u"Dag"}}},
    {"ReferencesDecodedWhitespaceTrimmedEmptyDropped",
     Packet(Description("<photoshop:Headline>  Fish &amp; Chips &#x263A;&#9731; <![CDATA[<raw>]]>\n"
                        "</photoshop:Headline><photoshop:Credit>   </photoshop:Credit><photoshop:Source/>")),
     {{Descriptive::XmpHeadline, u"Fish & Chips \u263A\u2603 <raw>"}}},
    {"PaddingAndNulsAfterThePacket", Packet(Description("", " photoshop:City=\"Bergen\"")) + std::string(100, ' ') +
                                         std::string(8, '\0'),
     {{Descriptive::XmpCity, u"Bergen"}}},
    // UTF-16 as some cameras write it, padded as every writer pads.
    {"Utf16BigEndianWithoutByteOrderMark", Utf16(Packet(Description("", " photoshop:City=\"K\xC3\xB8ge\"")), true),
     {{Descriptive::XmpCity, u"K\u00F8ge"}}},
    {"Utf16LittleEndianPadded", Utf16(Packet(Description("", " photoshop:City=\"K\xC3\xB8ge\"")) + "   \n", false),
     {{Descriptive::XmpCity, u"K\u00F8ge"}}},
    {"RdfOutsideXmpmetaReads",
     "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></rdf:Description></rdf:RDF>",
     {{Descriptive::XmpTitle, u"T"}}},
    {"PropertiesOutsideRdfAreNone",
     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
     "<dc:title>T</dc:title></x:xmpmeta>",
     {}},
    {"Utf16DeclaredUtf16",
     Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + Packet(Description("<dc:title>T</dc:title>")), true),
     {{Descriptive::XmpTitle, u"T"}}},
    // Common tools write MicrosoftPhoto's namespace without its trailing slash.
    {"MicrosoftPhotoWithoutTheSlash",
     Packet(Description("<mp0:LastKeywordXMP><rdf:Bag><rdf:li>Oslo</rdf:li></rdf:Bag></mp0:LastKeywordXMP>",
                        " xmlns:mp0=\"http://ns.microsoft.com/photo/1.0\"")),
     {{Descriptive::XmpLastKeyword, u"Oslo"}}},
    // rdf:value as an attribute of an empty property element is its value; the other
    // attributes there qualify it, wherever they stand.
    {"ValueAsAnAttributeOfAnEmptyProperty",
     Packet(Description("<photoshop:Country q:src=\"7\" rdf:value=\"Norway\" photoshop:City=\"no\"/>"
                        "<dc:subject><rdf:Bag><rdf:li rdf:value=\"fjord\" q:src=\"8\"/></rdf:Bag></dc:subject>",
                        " xmlns:q=\"urn:q\"")),
     {{Descriptive::XmpCountry, u"Norway"}, {Descriptive::XmpSubject, u"fjord"}}},
    // What reads as no XMP at all, whatever came before the fault.
    {"Malformed", Packet(Description("<dc:title>T</dc:title><photoshop:City>Oslo</photoshop:Source>")), {}},
    {"CutShort", [] {
         // The lambda is called on the spot, so that the packet can be kept in a variable and
         // searched before it is cut.
         std::string packet = Packet(Description("<dc:title>T</dc:title>"));
         // Cuts after the title's end tag but before rdf:RDF is closed, so the title has been read
         // in full when the input runs out. Should the fixture stop writing exactly this end tag,
         // find would return npos, the packet would stay whole, and the case would fail by giving
         // T.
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
         // Each round opens two elements, a description and a property inside it, so 70 rounds
         // make 140 levels on top of dc:rights and the packet's own elements. The reader's depth
         // bound has to lie below that for the case to hold.
         for (int i = 0; i < 70; ++i) s += "<rdf:Description><dc:x>";
         s += "deep";
         // Closes in the reverse order, the property before its description, so the packet is
         // well-formed and depth is the one thing that can refuse it. The title ahead of it is
         // dropped as well.
         for (int i = 0; i < 70; ++i) s += "</dc:x></rdf:Description>";
         return s;
     }() + "</dc:rights>")),
     {}},
    {"NotXml", std::string("\xFF\xFE<\0x\0", 6), {}},
    // Two prefixes bound to one namespace name one property: the packet is not XML.
    {"OnePropertyUnderTwoPrefixes",
     Packet(Description("", " xmlns:d2=\"http://purl.org/dc/elements/1.1/\" dc:title=\"A\" d2:title=\"B\"")), {}},
    {"DeclaredInAnotherEncoding",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Packet(Description("<dc:title>\xC3\xA9</dc:title>")), {}},
    {"Utf16DeclaredUtf8", Utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Packet(Description("<dc:title>T</dc:title>")), true),
     {}},
    {"Empty", "", {}},
};
// The name is used in the test's own name, so it must be unique in the table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Packets, XmpTest, ::testing::ValuesIn(kXmpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the same identifier in both forms RDF allows for a simple property, first as an attribute
// of the description, then as an element inside it. A last packet then checks that a fault
// withdraws it.
TEST(XmpExtendedPointerTest, GivesHasExtendedXmpAsAttributeOrElement) {
    const std::string kGuid = "0123456789ABCDEF0123456789ABCDEF";
    for (const std::string& body :
         {Description("", " xmpNote:HasExtendedXMP=\"" + kGuid + "\""),
          Description("<xmpNote:HasExtendedXMP>" + kGuid + "</xmpNote:HasExtendedXMP>")}) {
        // Both results are declared inside the loop, so that what the attribute form gave cannot
        // pass for an answer to the element form.
        corvel::DescriptiveTexts texts;
        std::string guid;
        corvel::ReadXmpPacket(Packet(body), texts, &guid);
        EXPECT_EQ(kGuid, guid) << body;
        // The identifier comes back through its own argument and is not a descriptive text, so the
        // list stays empty.
        EXPECT_TRUE(texts.empty());
    }
    // A malformed packet names none.
    corvel::DescriptiveTexts texts;
    // Starts with a value in place, so that the check below fails if the reader merely leaves the
    // string alone on a faulty packet.
    std::string guid = "left over";
    // The stray bracket is added to the body, after the complete description and before the
    // wrapper's end tags. The identifier has thus been passed by the time the fault is met, and
    // must still come out empty.
    corvel::ReadXmpPacket(Packet(Description("", " xmpNote:HasExtendedXMP=\"" + kGuid + "\"") + "<"), texts, &guid);
    EXPECT_EQ("", guid);
}

}  // namespace
