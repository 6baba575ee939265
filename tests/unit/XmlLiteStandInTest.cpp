// The stand-in XmlLite reader over documents made in the test: the nodes it gives, in XmlLite's
// model, and what it refuses (a DTD before its internal subset is read, entities beyond the
// five, documents cut short, nesting past MaxElementDepth), each as XmlLite's error code.
#include "platform/Win32.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(LPCWSTR psz, UINT cwc) {
    std::string out;
    corvel::AppendUtf8(out, psz, cwc);
    return out;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

// One line per node: its type, depth, {namespace}local name, value; an element's attributes
// after it; then the result that ended the reading.
std::string Nodes(const std::string& doc, UINT maxDepth = 0) {
    IStream* pStream = SHCreateMemStream(reinterpret_cast<const BYTE*>(doc.data()), static_cast<UINT>(doc.size()));
    IXmlReader* pReader = nullptr;
    EXPECT_EQ(S_OK, CreateXmlReader(IID_IXmlReader, reinterpret_cast<void**>(&pReader), nullptr));
    EXPECT_EQ(S_OK, pReader->SetProperty(XmlReaderProperty_MaxElementDepth, maxDepth));
    EXPECT_EQ(S_OK, pReader->SetInput(pStream));
    pStream->Release();  // the reader holds none
    std::string out;
    HRESULT hr;
    for (int n = 0; n < 100; ++n) {
        XmlNodeType type = XmlNodeType_None;
        hr = pReader->Read(&type);
        if (hr != S_OK) break;
        LPCWSTR ns, local, value;
        UINT cwcNs, cwcLocal, cwcValue, depth;
        pReader->GetNamespaceUri(&ns, &cwcNs);
        pReader->GetLocalName(&local, &cwcLocal);
        pReader->GetValue(&value, &cwcValue);
        pReader->GetDepth(&depth);
        out += std::to_string(type) + " " + std::to_string(depth) + " {" + Utf8(ns, cwcNs) + "}" + Utf8(local, cwcLocal);
        if (cwcValue != 0) out += " '" + Utf8(value, cwcValue) + "'";
        if (pReader->IsEmptyElement()) out += " empty";
        out += "\n";
        for (HRESULT a = pReader->MoveToFirstAttribute(); a == S_OK; a = pReader->MoveToNextAttribute()) {
            pReader->GetNamespaceUri(&ns, &cwcNs);
            pReader->GetLocalName(&local, &cwcLocal);
            pReader->GetValue(&value, &cwcValue);
            out += "  @{" + Utf8(ns, cwcNs) + "}" + Utf8(local, cwcLocal) + "='" + Utf8(value, cwcValue) + "'\n";
        }
        pReader->MoveToElement();
    }
    out += Hex(hr);
    pReader->Release();
    return out;
}

struct DocCase {
    const char* name;
    std::string doc;
    UINT maxDepth;
    std::string expected;
};
void PrintTo(const DocCase& c, std::ostream* os) { *os << c.name; }

class XmlLiteStandInTest : public ::testing::TestWithParam<DocCase> {};

TEST_P(XmlLiteStandInTest, GivesTheNodes) {
    const DocCase& c = GetParam();
    EXPECT_EQ(c.expected, Nodes(c.doc, c.maxDepth));
}

const std::string kEnd = "00000001";  // S_FALSE
const std::string kDtd = "C00CEE4F";  // WC_E_DTDPROHIBITED
const std::string kSyntax = "C00CEE2D";

const DocCase kDocCases[] = {
    // The XML declaration is no node in the stand-in.
    {"NamespacesByScopeAttributesInPlace",
     "<?xml version='1.0'?><a xmlns:p='u1' p:x='1'><p:b xmlns:p='u2' p:y='&lt;2&#x263A;'>t</p:b><p:c/></a>", 0,
     "1 0 {}a\n  @{http://www.w3.org/2000/xmlns/}p='u1'\n  @{u1}x='1'\n"
     "1 1 {u2}b\n  @{http://www.w3.org/2000/xmlns/}p='u2'\n  @{u2}y='<2\xE2\x98\xBA'\n"
     "3 2 {} 't'\n15 1 {u2}b\n1 1 {u1}c empty\n15 0 {}a\n" + kEnd},
    // Both forms of an empty element are empty here, and neither is followed by an end.
    {"EmptyElements", "<a><b/><c></c></a>", 0, "1 0 {}a\n1 1 {}b empty\n1 1 {}c empty\n15 0 {}a\n" + kEnd},
    {"TextKinds", "<a> <!--c--><![CDATA[<d>]]>x&amp;y<?pi z?>\n</a>", 0,
     "1 0 {}a\n13 1 {} ' '\n8 1 {} 'c'\n4 1 {} '<d>'\n3 1 {} 'x&y'\n7 1 {}pi 'z'\n13 1 {} '\n'\n15 0 {}a\n" + kEnd},
    // Refused before anything is given, and before the internal subset is read.
    {"Dtd", "<!DOCTYPE a><a/>", 0, kDtd},
    {"DtdWithEntities",
     "<!DOCTYPE a [<!ENTITY x 'xxxxxxxxxxxxxxxxxxxx'><!ENTITY y '&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;'>"
     "<!ENTITY z '&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;'>]><a>&z;&z;&z;&z;</a>",
     0, kDtd},
    {"ExternalDtd", "<!DOCTYPE a SYSTEM 'http://127.0.0.1:9/a.dtd'><a/>", 0, kDtd},
    // A fault comes where it is: the nodes before it are read first.
    {"UndeclaredEntity", "<a>&x;</a>", 0, "1 0 {}a\n" + kSyntax},
    {"CutShort", "<a><b>t</b>", 0, "1 0 {}a\n1 1 {}b\n3 2 {} 't'\n15 1 {}b\n" + kSyntax},
    {"MismatchedEnd", "<a><b></a>", 0, "1 0 {}a\n1 1 {}b\n" + kSyntax},
    {"NotWellFormedAtAll", "x", 0, kSyntax},
    {"EmptyInput", "", 0, "C00CEE01"},
    {"ContentAfterTheRoot", "<a/><b/>", 0, "1 0 {}a empty\n" + kSyntax},
    {"WithinMaxElementDepth", "<a><b><c/></b></a>", 3, "1 0 {}a\n1 1 {}b\n1 2 {}c empty\n15 1 {}b\n15 0 {}a\n" + kEnd},
    {"PastMaxElementDepth", "<a><b><c/></b></a>", 2, "1 0 {}a\n1 1 {}b\nC00CEE81"},
};
INSTANTIATE_TEST_SUITE_P(Documents, XmlLiteStandInTest, ::testing::ValuesIn(kDocCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlLiteStandInInterfaceTest, RefusesWhatItDoesNotImplement) {
    IXmlReader* pReader = nullptr;
    EXPECT_EQ(E_NOINTERFACE, CreateXmlReader(IID_IStream, reinterpret_cast<void**>(&pReader), nullptr));
    EXPECT_EQ(nullptr, pReader);
    ASSERT_EQ(S_OK, CreateXmlReader(IID_IXmlReader, reinterpret_cast<void**>(&pReader), nullptr));
    EXPECT_EQ(S_OK, pReader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit));
    EXPECT_EQ(E_NOTIMPL, pReader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse));
    XmlNodeType type;
    EXPECT_EQ(E_UNEXPECTED, pReader->Read(&type));  // no input yet
    pReader->Release();
}

}  // namespace
