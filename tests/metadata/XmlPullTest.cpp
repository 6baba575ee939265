// The bounded XML pull reader over documents made in the test: the nodes it gives, names by
// the caller's namespace list, decoded texts and values, and every fault that ends a read as
// Malformed, bounds included.
#include "metadata/DescriptiveFields.h"
#include "metadata/JpegSegments.h"
#include "metadata/XmlPull.h"
#include "tests/metadata/TextListing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using corvel::XmlPull;

// The caller's namespaces: "A" is index 0, "B" index 1.
constexpr std::string_view kUris[] = {"urn:a", "urn:b", "http://www.w3.org/XML/1998/namespace"};

// Turns a namespace index into the short mark used in the expected listings. Indexes follow the
// order of kUris: 0 gives A, 1 gives B, 2 gives xml. No namespace gives an empty mark and a URI
// outside the list a question mark, so a listing tells the two apart.
std::string NamespaceName(int ns) {
    switch (ns) {
        case XmlPull::kNoNamespace: return "";
        case XmlPull::kOtherNamespace: return "?";
        case 2: return "xml";
        // Index 2 has its own case above, so the letters used today are A and B; a URI appended to
        // kUris as index 3 would show as D.
        default: return std::string(1, static_cast<char>('A' + ns));
    }
}

// Writes the resolved namespace, not the prefix: p:r with p bound to urn:a becomes {A}r, and
// another prefix for the same URI gives the same text.
std::string Of(const XmlPull::Name& name) { return "{" + NamespaceName(name.ns) + "}" + std::string(name.local); }

// One token per node: <name attr=value ...> (a trailing / when empty), </name>, "text", and
// END or MALFORMED last.
std::string Nodes(const std::string& doc, corvel::XmlBounds bounds = {}) {
    XmlPull xml(doc, kUris, std::size(kUris), bounds);
    std::string out;
    // Keeps a reader that never reports its end from looping forever. A fault therefore has to
    // turn up within the first 1000 nodes to be seen, which matters for the very deep document
    // further down.
    for (int n = 0; n < 1000; ++n) {
        switch (xml.Next()) {
            case XmlPull::Node::Element:
                out += "<" + Of(xml.ElementName());
                // Namespace declarations are not listed among the attributes: the root of the
                // first case carries three of them and is still expected as a bare {A}r.
                for (const XmlPull::Attribute& a : xml.Attributes()) {
                    // A fresh string for each attribute, because the decoded value is appended to
                    // it.
                    std::u16string value;
                    XmlPull::AppendValue(a.raw, value);
                    out += " " + Of(a.name) + "=" + metadata_testing::Utf8(value);
                }
                // An empty element is a single node with no EndElement after it, so code that
                // counts open elements must not count this one as open.
                out += xml.IsEmptyElement() ? "/>" : ">";
                break;
            // At an end tag ElementName gives the element being closed, resolved as its start tag
            // was: the inner p:x of the RedeclaredPrefixScope case closes as {B}x, although p
            // means urn:a again right after it.
            case XmlPull::Node::EndElement: out += "</" + Of(xml.ElementName()) + ">"; break;
            case XmlPull::Node::Text: {
                // The quotes make the limits of each Text node visible. A CDATA section beside
                // plain text comes as a node of its own, so that case expects two quoted runs side
                // by side.
                std::u16string text;
                xml.AppendText(text);
                out += "\"" + metadata_testing::Utf8(text) + "\"";
                break;
            }
            case XmlPull::Node::End: return out + "END";
            case XmlPull::Node::Malformed: return out + "MALFORMED";
        }
    }
    // Reached after 1000 nodes without an end. No expected listing finishes in three dots, so such
    // a run fails its test instead of hanging it.
    return out + "...";
}

// One document and the listing Nodes should give for it. In kReads the listing is complete and
// finishes with END; in kRefused it stops just before MALFORMED, which the test adds itself.
struct Case {
    const char* name;
    std::string doc;
    std::string nodes;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class XmlPullReads : public ::testing::TestWithParam<Case> {};
TEST_P(XmlPullReads, GivesTheNodes) { EXPECT_EQ(GetParam().nodes, Nodes(GetParam().doc)); }

// Expected texts are UTF-8, as Nodes converts the reader's UTF-16 back. In the line-end case the
// value holds 1, CR LF, 2, tab, 3, LF, 4, a reference to character 10, and 5. CR LF first becomes
// one LF, then the literal tab and LFs become spaces, while the newline from the reference stays:
// 1 2 3 4, newline, 5. In element text the line ends become LF and remain so.
const Case kReads[] = {
    {"NamespacesByUriWhateverThePrefix",
     "<p:r xmlns:p='urn:a' xmlns:q=\"urn:b\" xmlns:o='urn:other'><q:x p:k='1' q:k='2' o:k='3' k='4'/>"
     "<p:y xmlns:p='urn:b'/></p:r>",
     "<{A}r><{B}x {A}k=1 {B}k=2 {?}k=3 {}k=4/><{B}y/></{A}r>END"},
    // The inner declaration holds inside its element only.
    {"RedeclaredPrefixScope", "<p:r xmlns:p='urn:a'><p:x xmlns:p='urn:b'><p:y/></p:x><p:z/></p:r>",
     "<{A}r><{B}x><{B}y/></{B}x><{A}z/></{A}r>END"},
    {"DefaultNamespaceForElementsNotAttributes",
     "<r xmlns='urn:a' k='v'><x xmlns=''/><y/></r>", "<{A}r {}k=v><{}x/><{A}y/></{A}r>END"},
    {"XmlPrefixIsAlwaysBound", "<r xml:lang='de'/>", "<{}r {xml}lang=de/>END"},
    {"ReferencesAndCdataDecoded",
     "<r a='&lt;&#x263A;&#9731;&quot;&apos;'>x &amp; y<![CDATA[<&amp;>]]>&#x1F600;</r>",
     "<{}r {}a=<\xE2\x98\xBA\xE2\x98\x83\"'>\"x & y\"\"<&amp;>\"\"\xF0\x9F\x98\x80\"</{}r>END"},
    // XML's end-of-line handling, then its attribute-value normalisation.
    {"LineEndsAndWhiteSpaceInValues", "<r a='1\r\n2\t3\n4&#10;5'>a\r\nb\rc</r>",
     "<{}r {}a=1 2 3 4\n5>\"a\nb\nc\"</{}r>END"},
    {"PrologCommentsInstructionsAndByteOrderMark",
     "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c --><?xpacket begin='x'?>\n<r><!--c--><?pi x?>t</r>",
     "<{}r>\"t\"</{}r>END"},
    // What is markup in one place is plain text in the other.
    {"QuotesInTextBracketsInValues", "<r a='\"]]>' b=\"'\">'quoted' \"text\" ] ]] ></r>",
     "<{}r {}a=\"]]> {}b='>\"'quoted' \"text\" ] ]] >\"</{}r>END"},
    {"NothingAfterTheRootIsRead", "<r/>garbage <<", "<{}r/>END"},
    {"NonAsciiNames", "<\xC3\xA6:r xmlns:\xC3\xA6='urn:a'/>", "<{A}r/>END"},
    {"OneUriTwoPrefixesOtherNames", "<r xmlns:a='urn:x' xmlns:b='urn:x' a:k='1' b:j='2'/>", "<{}r {?}k=1 {?}j=2/>END"},
    {"DeclarationInFull", "<?xml version=\"1.1\" encoding='utf-8' standalone='yes' ?><r/>", "<{}r/>END"},
    {"DeclarationVersionOnly", "<?xml version = '1.0'?><r/>", "<{}r/>END"},
};
// The case name becomes the end of the test's name, so it must be unique within its table and hold
// no spaces or punctuation; GoogleTest aborts at registration otherwise.
INSTANTIATE_TEST_SUITE_P(Documents, XmlPullReads, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Repeated(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

std::string Attributes(int n) {
    std::string s;
    // Each attribute brings its own leading space, so the result can directly follow an element
    // name. Names run from a0 to a(n-1): Attributes(40) already holds a17, so the a17 added in
    // DuplicateAmongMany is the second.
    for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=''";
    return s;
}

// Names of one length that differ only in their middle: alike to a quick hash.
std::string AlikeAttributes(int n) {
    std::string s;
    // Counting from 1000 keeps the number at four digits, so each name is 8 + 4 + 8 = 20 bytes
    // long for n up to 9000. With n = 60 the numbers run from 1000 to 1059, and the 1042 added in
    // DuplicateAmongAlike repeats the one made at i = 42.
    for (int i = 0; i < n; ++i) s += " aaaaaaaa" + std::to_string(1000 + i) + "zzzzzzzz=''";
    return s;
}

// Attributes k0... under the prefix a.
std::string PrefixedAttributes(int n) {
    std::string s;
    // The prefix is used but not declared here, so the tag that takes these attributes must bind
    // it. With n = 40 the local names reach k39, and b:k17 collides with a:k17 once both prefixes
    // name one URI.
    for (int i = 0; i < n; ++i) s += " a:k" + std::to_string(i) + "=''";
    return s;
}

class XmlPullRefuses : public ::testing::TestWithParam<Case> {};
// Compares the whole listing, so a case fails when the reader stops too early as well as when it
// passes over the fault. The node that holds the fault is not given: a bad attribute on the root
// leaves nothing before MALFORMED, a bad reference in its text leaves just the root's start.
TEST_P(XmlPullRefuses, EndsMalformed) {
    std::string nodes = Nodes(GetParam().doc);
    EXPECT_EQ(GetParam().nodes + "MALFORMED", nodes);
}

// Each reads up to its fault; what came before it is in the expected nodes.
const Case kRefused[] = {
    {"Empty", "", ""},
    {"CutShort", "<r><x>t</x>", "<{}r><{}x>\"t\"</{}x>"},
    {"EndTagOfAnother", "<r><x></y></r>", "<{}r><{}x>"},
    {"EndTagOfAnotherPrefix", "<p:r xmlns:p='urn:a' xmlns:q='urn:a'></q:r>", "<{A}r>"},
    {"TextBeforeTheRoot", "t<r/>", ""},
    {"DocumentTypeDeclaration", "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", ""},
    {"UndeclaredEntity", "<r>&e;</r>", "<{}r>"},
    {"ReferenceWithoutSemicolon", "<r>&amp</r>", "<{}r>"},
    {"ReferenceToNoCharacter", "<r a='&#0;'/>", ""},
    {"ReferenceToASurrogate", "<r>&#xD800;</r>", "<{}r>"},
    {"ReferencePastUnicode", "<r>&#x110000;</r>", "<{}r>"},
    {"CdataEndInText", "<r>a]]>b</r>", "<{}r>"},
    {"LessThanInAValue", "<r a='<'/>", ""},
    {"UnquotedValue", "<r a=1/>", ""},
    {"NoSpaceBetweenAttributes", "<r a='1'b='2'/>", ""},
    {"DuplicateAttribute", "<r a='1' a='2'/>", ""},
    {"DuplicateAmongMany", "<r" + Attributes(40) + " a17=''/>", ""},
    {"DuplicateAmongAlike", "<r" + AlikeAttributes(60) + " aaaaaaaa1042zzzzzzzz=''/>", ""},
    {"DuplicateDeclaration", "<r xmlns:p='urn:a' xmlns:p='urn:b'/>", ""},
    {"UndeclaredElementPrefix", "<r><p:x/></r>", "<{}r>"},
    {"UndeclaredAttributePrefix", "<r p:a=''/>", ""},
    {"PrefixBoundToNothing", "<r xmlns:p=''/>", ""},
    {"XmlPrefixElsewhere", "<r xmlns:xml='urn:a'/>", ""},
    {"XmlnsPrefixDeclared", "<r xmlns:xmlns='urn:a'/>", ""},
    {"TwoColons", "<a:b:c/>", ""},
    {"ControlCharacter", "<r>\x01</r>", "<{}r>"},
    {"ControlCharacterInAValue", "<r a='\x1F'/>", ""},
    {"Overlong", "<r>\xC0\xAF</r>", "<{}r>"},
    {"StrayContinuationByteInAName", "<r\x80/>", ""},
    {"CutSequenceInAValue", "<r a='\xE2\x98'/>", ""},
    {"NonCharacterFFFE", "<r>\xEF\xBF\xBE</r>", "<{}r>"},
    {"BadByteInAComment", "<r><!-- \xFF --></r>", "<{}r>"},
    {"DeclarationNotFirst", " <?xml version='1.0'?><r/>", ""},
    // One URI under two prefixes is one namespace: the same attribute twice.
    {"DuplicateByNamespace", "<r xmlns:a='urn:x' xmlns:b='urn:x' a:k='1' b:k='2'/>", ""},
    {"DuplicateByNamespaceWrittenWithAReference", "<r xmlns:a='urn:&#120;' xmlns:b='urn:x' a:k='' b:k=''/>", ""},
    {"DuplicateByNamespaceAmongMany", "<r xmlns:a='urn:x'" + PrefixedAttributes(40) + " xmlns:b='urn:x' b:k17=''/>", ""},
    {"DuplicateByACallersNamespace", "<r xmlns:a='urn:a' xmlns:b='urn:a' a:k='' b:k=''/>", ""},
    {"DeclarationWithoutVersion", "<?xml?><r/>", ""},
    {"DeclarationVersionMalformed", "<?xml version='1=''?><r/>", ""},
    {"DeclarationVersionTwo", "<?xml version='2.0'?><r/>", ""},
    {"DeclarationOtherEncoding", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xC3\xA9</r>", ""},
    {"DeclarationUtf16InUtf8", "<?xml version='1.0' encoding='UTF-16'?><r/>", ""},
    {"DeclarationOutOfOrder", "<?xml encoding='UTF-8' version='1.0'?><r/>", ""},
    {"DeclarationStandaloneMaybe", "<?xml version='1.0' standalone='maybe'?><r/>", ""},
    {"DeclarationUnknownPseudoAttribute", "<?xml version='1.0' other='x'?><r/>", ""},
    {"InstructionTargetWithAColon", "<r><?a:b x?></r>", "<{}r>"},
    {"DoubleHyphenInComment", "<r><!-- a -- b --></r>", "<{}r>"},
    {"CommentNeverClosed", "<r><!-- a </r>", "<{}r>"},
};
INSTANTIATE_TEST_SUITE_P(Documents, XmlPullRefuses, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A document converted from UTF-16 declares UTF-16, and only that.
TEST(XmlPullDeclaration, EncodingMatchesHowTheDocumentWasWritten) {
    // Each row says whether the declared name is accepted in a document written in UTF-8 and in
    // one converted from UTF-16. The lower-case utf-16 row also checks that letter case does not
    // matter.
    struct {
        const char* encoding;
        bool fUtf8, fUtf16;
    } const kCases[] = {{"UTF-8", true, false}, {"utf-16", false, true}, {"UTF-16BE", false, true},
                        {"UTF-16LE", false, true}, {"UTF-32", false, false}, {"ISO-8859-1", false, false}};
    for (const auto& c : kCases) {
        std::string doc = std::string("<?xml version='1.0' encoding='") + c.encoding + "'?><r/>";
        for (auto written : {XmlPull::Encoding::Utf8, XmlPull::Encoding::Utf16}) {
            // The string is the same in both rounds; the last argument alone tells the reader how
            // the document was written before conversion.
            XmlPull xml(doc, kUris, std::size(kUris), {}, written);
            bool fExpected = written == XmlPull::Encoding::Utf8 ? c.fUtf8 : c.fUtf16;
            // A declaration gives no node of its own, so when it is accepted the first Next
            // already returns the root element.
            EXPECT_EQ(fExpected ? XmlPull::Node::Element : XmlPull::Node::Malformed, xml.Next())
                << c.encoding << (written == XmlPull::Encoding::Utf8 ? " in UTF-8" : " from UTF-16");
        }
    }
}

TEST(XmlPullBounds, EachBoundIsHeldAndAtItReads) {
    corvel::XmlBounds bounds;
    // In the first pair a, b and c nest to 3, and d would be the fourth open element.
    bounds.depth = 3;
    bounds.attributes = 4;
    // Declarations are counted over all open elements together: p on a and q on b make 2, and a
    // further r on b makes 3.
    bounds.namespaces = 2;
    // The length includes prefix and colon: a:bcdefg has 8 bytes, a:bcdefgh has 9.
    bounds.nameBytes = 8;
    struct {
        std::string within, past;
    } cases[] = {
        {"<a><b><c/></b></a>", "<a><b><c><d/></c></b></a>"},
        {"<a" + Attributes(4) + "/>", "<a" + Attributes(5) + "/>"},
        {"<a xmlns:p='urn:a'><b xmlns:q='urn:b'/></a>", "<a xmlns:p='urn:a'><b xmlns:q='urn:b' xmlns:r='urn:c'/></a>"},
        {"<a:bcdefg xmlns:a='urn:a'/>", "<a:bcdefgh xmlns:a='urn:a'/>"},
    };
    for (const auto& c : cases) {
        std::string within = Nodes(c.within, bounds);
        // Nodes ends its result in END, MALFORMED or three dots, so there are at least three
        // characters to take.
        EXPECT_EQ("END", within.substr(within.size() - 3)) << c.within;
        std::string past = Nodes(c.past, bounds);
        EXPECT_EQ("MALFORMED", past.substr(past.size() - 9)) << c.past;
    }
    // A declaration's scope ends with its element: siblings may declare as many again.
    EXPECT_EQ("<{}a><{A}b/><{B}c/></{}a>END",
              Nodes("<a><p:b xmlns:p='urn:a' xmlns:q='urn:b'/><q:c xmlns:p='urn:a' xmlns:q='urn:b'/></a>", bounds));
}

TEST(XmlPullNames, ManyNamesAndPrefixesEachResolved) {
    std::string alike = Nodes("<r" + AlikeAttributes(60) + "/>");
    // The tail compared is 14 characters long: eight z, the equals sign, the slash and bracket,
    // and END. Seeing it means that 60 similar names were accepted as different.
    EXPECT_EQ("zzzzzzzz=/>END", alike.substr(alike.size() - 14));
    // More prefixes than are remembered at once, declared on the root and used in turn.
    std::string doc = "<r", children, expected = "<{}r>";
    // Even numbers go to urn:a and odd ones to urn:b, so a prefix mistaken for its neighbour shows
    // up as the wrong letter.
    for (int i = 0; i < 100; ++i) doc += " xmlns:p" + std::to_string(i) + (i % 2 ? "='urn:b'" : "='urn:a'");
    doc += ">";
    for (int round = 0; round < 2; ++round) {
        // Going from p99 down to p0 twice puts the other 99 prefixes between two uses of the same
        // one. The whole document takes 203 steps, well under the 1000 that Nodes allows.
        for (int i = 99; i >= 0; --i) {
            doc += "<p" + std::to_string(i) + ":x/>";
            expected += i % 2 ? "<{B}x/>" : "<{A}x/>";
        }
    }
    EXPECT_EQ(expected + "</{}r>END", Nodes(doc + "</r>"));
}

TEST(XmlPullBounds, DeepNestingEndsWithoutRecursion) {
    // The tags balance, so nesting is the one reason to refuse this document. The default depth
    // bound must stop it before Nodes runs out of its 1000 steps.
    std::string doc = Repeated("<a>", 100000) + Repeated("</a>", 100000);
    std::string nodes = Nodes(doc);
    EXPECT_EQ("MALFORMED", nodes.substr(nodes.size() - 9));
}

// Real writers' packets are well-formed, and every one reads to its root's end: the UTF-8
// XMP packets of the corpus photos (the one in UTF-16 is XmpTest's).
TEST(XmlPullCorpus, EveryPhotosPacketReadsWhole) {
    const char* const kPhotos[] = {
        "artist-long-description.jpg", "ascii-newline-utf8-artist-nikon-d1x.jpg",
        "ascii-newlines-utf8-description.jpg", "google-pixel8pro.jpg", "make-model-in-exififd-bibble.jpg",
        "usercomment-ascii-only.jpg", "usercomment-unicode-canon-s2.jpg", "xmp-only-invalid-01137.jpg",
        "xp-all-five-emoji.jpg", "xp-all-five-goalie.jpg", "xp-author-control-chars.jpg",
        "xp-author-pentax-k10d.jpg", "xp-canon-600d-squirrel.jpg", "xp-hasselblad-dji.jpg",
        "xp-title-nikon-d2x-iptc.jpg", "xp-title-unsorted-ifd0.jpg",
    };
    for (const char* photo : kPhotos) {
        // Binary mode matters on Windows, where text mode would change line ends and could stop
        // early at a 0x1A byte.
        std::ifstream in(std::string(CORVEL_SOURCE_DIR "/tests/data/corpus/") + photo, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        corvel::MemorySource source(bytes.data(), bytes.size());
        corvel::JpegSegments segments;
        corvel::ReadJpegSegments(source, segments);
        // A photo without a packet ends the whole test here, since there would be nothing to read;
        // a packet that reads badly is reported below and the loop goes on.
        ASSERT_FALSE(segments.xmp.empty()) << photo;
        XmlPull xml(segments.xmp, corvel::kXmpNamespaces, std::size(corvel::kXmpNamespaces));
        XmlPull::Node node;
        // Counts the nodes before the last one, so that a failure says how far into the packet the
        // reader came.
        size_t n = 0;
        while ((node = xml.Next()) != XmlPull::Node::End && node != XmlPull::Node::Malformed) ++n;
        EXPECT_EQ(XmlPull::Node::End, node) << photo << ", after " << n << " nodes";
    }
}

}  // namespace
