// The descriptive readers alone, on arbitrary bytes taken three ways: as a JPEG (the segment
// walk, Extended XMP joining, then both readers), as an XMP packet (the bounded pull reader)
// and as Photoshop image resources (the IIM reader).
// Checked: every text is one of the table's fields, not empty and trimmed; XMP's texts come
// before IIM's; a source that cannot seek gives what a seekable one gives of the segments it
// reaches, and a second read of the same bytes the same texts. The pull reader alone, on the
// same bytes: its end tags match its start tags, it holds its depth bound, and it stays ended.
#include "metadata/Iim.h"
#include "metadata/JpegSegments.h"
#include "metadata/XmlPull.h"
#include "metadata/Xmp.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstring>

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool IsSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckTexts(const corvel::DescriptiveTexts& texts) {
    bool fIptc = false;
    for (const corvel::DescriptiveText& t : texts) {
        FUZZ_CHECK(t.field <= corvel::Descriptive::IptcWriter);
        FUZZ_CHECK(!t.text.empty());
        FUZZ_CHECK(!IsSpace(t.text.front()) && !IsSpace(t.text.back()));
        bool fThisIptc = t.field >= corvel::Descriptive::IptcObjectName;
        FUZZ_CHECK(fThisIptc || !fIptc);
        fIptc = fThisIptc;
    }
}

bool Same(const corvel::DescriptiveTexts& a, const corvel::DescriptiveTexts& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].field != b[i].field || a[i].text != b[i].text) return false;
    }
    return true;
}

// The bytes in order only, as a host's stream that cannot seek gives them.
class InOrderSource final : public corvel::ByteSource {
public:
    InOrderSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t ReadAt(uint64_t offset, void* pv, size_t cb) override {
        if (offset != m_next || offset >= m_size) return 0;
        size_t n = std::min(cb, static_cast<size_t>(m_size - offset));
        std::memcpy(pv, m_data + offset, n);
        m_next += n;
        return n;
    }
    bool CanSeek() const override { return false; }

private:
    const uint8_t* m_data;
    size_t m_size;
    uint64_t m_next = 0;
};

void LegacyAsLatin1(const uint8_t* p, size_t cb, bool, std::u16string& out) { out.append(p, p + cb); }

corvel::DescriptiveTexts FromSource(corvel::ByteSource& source, corvel::JpegSegments& segments) {
    corvel::ReadJpegSegments(source, segments);
    corvel::DescriptiveTexts texts;
    std::string guid;
    corvel::ReadXmpPacket(segments.xmp, texts, &guid);
    if (!guid.empty()) {
        std::string extended = corvel::JoinExtendedXmp(segments.extended, guid);
        if (!extended.empty()) corvel::ReadXmpPacket(extended, texts, nullptr);
    }
    corvel::ReadPhotoshopIptc(segments.photoshop, LegacyAsLatin1, texts);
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
            std::u16string value;
            for (const corvel::XmlPull::Attribute& a : xml.Attributes()) corvel::XmlPull::AppendValue(a.raw, value);
        } else if (node == corvel::XmlPull::Node::EndElement) {
            FUZZ_CHECK(!open.empty() && open.back().ns == xml.ElementName().ns &&
                       open.back().local == xml.ElementName().local);
            open.pop_back();
        } else if (node == corvel::XmlPull::Node::Text) {
            std::u16string text;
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
    corvel::MemorySource memory(data, size);
    corvel::JpegSegments segments;
    corvel::DescriptiveTexts first = FromSource(memory, segments);
    CheckTexts(first);
    corvel::MemorySource again(data, size);
    corvel::JpegSegments same;
    FUZZ_CHECK(Same(first, FromSource(again, same)));
    // What a source in order only reaches is a prefix of the walk: its segments are the
    // seekable walk's when they hold the same packet.
    InOrderSource inOrder(data, size);
    corvel::JpegSegments ordered;
    CheckTexts(FromSource(inOrder, ordered));
    FUZZ_CHECK(ordered.xmp.empty() || ordered.xmp == segments.xmp);

    std::string bytes(reinterpret_cast<const char*>(data), size);
    corvel::DescriptiveTexts xmp;
    std::string guid;
    corvel::ReadXmpPacket(bytes, xmp, &guid);
    CheckTexts(xmp);
    CheckPull(bytes);
    for (const corvel::DescriptiveText& t : xmp) FUZZ_CHECK(t.field < corvel::Descriptive::IptcObjectName);

    corvel::DescriptiveTexts iptc;
    corvel::ReadPhotoshopIptc(bytes, LegacyAsLatin1, iptc);
    corvel::ReadIim(data, size, LegacyAsLatin1, iptc);
    CheckTexts(iptc);
    for (const corvel::DescriptiveText& t : iptc) FUZZ_CHECK(t.field >= corvel::Descriptive::IptcObjectName);
    return 0;
}
