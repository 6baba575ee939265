// The readers of what people write, on arbitrary bytes taken three ways: as a JPEG through a
// memory stream (the segment walk, Extended XMP joining, then both readers), as an XMP packet
// (the bounded pull reader) and as Photoshop image resources (the IIM reader).
// Checked: the reads succeed; every text is one of the table's fields, not empty and trimmed;
// XMP's texts come before IIM's; the walk leaves the stream where it found it; a second read
// of the same bytes gives the same texts. The pull reader alone, on the same bytes: its end
// tags match its start tags, it holds its depth bound, and it stays ended.
#include "filter/WrittenReaders.h"
#include "filter/WrittenTexts.h"
#include "filter/XmlPull.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool IsSpace(WCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckTexts(const corvel::WrittenTexts& texts) {
    bool fIptc = false;
    for (const corvel::WrittenText& t : texts) {
        FUZZ_CHECK(t.field <= corvel::Written::IptcWriter);
        FUZZ_CHECK(!t.text.empty());
        FUZZ_CHECK(!IsSpace(t.text.front()) && !IsSpace(t.text.back()));
        bool fThisIptc = t.field >= corvel::Written::IptcObjectName;
        FUZZ_CHECK(fThisIptc || !fIptc);
        fIptc = fThisIptc;
    }
}

bool Same(const corvel::WrittenTexts& a, const corvel::WrittenTexts& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].field != b[i].field || a[i].text != b[i].text) return false;
    }
    return true;
}

corvel::WrittenTexts FromStream(IStream* pStream) {
    corvel::WrittenTexts texts;
    FUZZ_CHECK(corvel::ReadWrittenTexts(pStream, texts) == S_OK);
    ULARGE_INTEGER pos = {};
    LARGE_INTEGER zero = {};
    FUZZ_CHECK(pStream->Seek(zero, STREAM_SEEK_CUR, &pos) == S_OK && pos.QuadPart == 0);
    return texts;
}

void CheckPull(const std::string& bytes) {
    static constexpr std::string_view kUris[] = {"http://purl.org/dc/elements/1.1/"};
    corvel::XmlBounds bounds;
    bounds.depth = 8;
    corvel::XmlPull xml(bytes, kUris, 1, bounds);
    std::vector<corvel::XmlPull::Name> open;
    for (;;) {
        corvel::XmlPull::Node node = xml.Next();
        if (node == corvel::XmlPull::Node::Element) {
            FUZZ_CHECK(!xml.ElementName().local.empty());
            if (!xml.IsEmptyElement()) open.push_back(xml.ElementName());
            FUZZ_CHECK(open.size() <= bounds.depth);
            WString value;
            for (const corvel::XmlPull::Attribute& a : xml.Attributes()) corvel::XmlPull::AppendValue(a.raw, value);
        } else if (node == corvel::XmlPull::Node::EndElement) {
            FUZZ_CHECK(!open.empty() && open.back().ns == xml.ElementName().ns &&
                       open.back().local == xml.ElementName().local);
            open.pop_back();
        } else if (node == corvel::XmlPull::Node::Text) {
            WString text;
            xml.AppendText(text);
        } else {
            FUZZ_CHECK(node != corvel::XmlPull::Node::End || open.empty());
            FUZZ_CHECK(xml.Next() == node);
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    IStream* pStream = SHCreateMemStream(data, static_cast<UINT>(size));
    FUZZ_CHECK(pStream != nullptr);
    corvel::WrittenTexts first = FromStream(pStream);
    CheckTexts(first);
    FUZZ_CHECK(Same(first, FromStream(pStream)));
    pStream->Release();

    std::string bytes(reinterpret_cast<const char*>(data), size);
    corvel::WrittenTexts xmp;
    std::string guid;
    FUZZ_CHECK(corvel::ReadXmpPacket(bytes, xmp, &guid) == S_OK);
    CheckTexts(xmp);
    CheckPull(bytes);
    for (const corvel::WrittenText& t : xmp) FUZZ_CHECK(t.field < corvel::Written::IptcObjectName);

    corvel::WrittenTexts iptc;
    corvel::ReadPhotoshopIptc(bytes, iptc);
    corvel::ReadIim(data, size, iptc);
    CheckTexts(iptc);
    for (const corvel::WrittenText& t : iptc) FUZZ_CHECK(t.field >= corvel::Written::IptcObjectName);
    return 0;
}
