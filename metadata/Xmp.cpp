// The XMP packet reader: RDF/XML through the bounded pull reader (metadata/XmlPull.h),
// properties found by namespace URI and local name (metadata/DescriptiveFields.h). A property is an attribute of
// its node element or an element; its value is text, rdf:li items of rdf:Alt/Bag/Seq, or a
// structure (rdf:parseType="Resource", a nested rdf:Description, or field attributes) whose
// fields are scoped by the structure's name. An rdf:value inside a qualified value is the value
// itself.
#include "metadata/Xmp.h"

#include "metadata/DescriptiveFields.h"
#include "metadata/XmlPull.h"

#include <algorithm>
#include <iterator>

namespace corvel {

namespace {

using XmlName = XmlPull::Name;

bool Is(const XmlName& name, XmpNs ns, std::string_view local) {
    return name.ns == static_cast<int>(ns) && name.local == local;
}
bool InNamespace(const XmlName& name, XmpNs ns) { return name.ns == static_cast<int>(ns); }

// A name in another spelling of a namespace, as in the namespace itself.
XmlName Canonical(XmlName name) {
    if (name.ns >= static_cast<int>(kXmpNamespaceCount))
        name.ns = static_cast<int>(kXmpAliases[static_cast<size_t>(name.ns) - kXmpNamespaceCount]);
    return name;
}

Text16 Value(std::string_view raw) {
    Text16 value;
    XmlPull::AppendValue(raw, value);
    return value;
}

bool IsDefaultLanguage(const Text16& lang) {
    static constexpr char kDefault[] = "x-default";  // any case
    if (lang.size() != sizeof kDefault - 1) return false;
    for (size_t i = 0; i < lang.size(); ++i) {
        char16_t c = lang[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
        if (c != static_cast<char16_t>(kDefault[i])) return false;
    }
    return true;
}

constexpr int kNoField = -1;
constexpr int kHasExtended = -2;

int FindProperty(const XmlName& name, XmpScope scope) {
    if (name.ns < 0) return kNoField;  // most of a packet: namespaces the tables do not name
    for (const XmpRow& row : kXmpProperties) {
        if (row.scope == scope && Is(name, row.ns, row.name)) return static_cast<int>(row.field);
    }
    if (scope == XmpScope::Top && Is(name, XmpNs::XmpNote, kXmpHasExtendedName)) return kHasExtended;
    return kNoField;
}

XmpScope ScopeInside(const XmlName& name) {
    for (const XmpScopeRow& row : kXmpScopes) {
        if (Is(name, row.ns, row.name)) return row.scope;
    }
    return XmpScope::Other;
}

enum class Role : unsigned char {
    Outside,    // around rdf:RDF (x:xmpmeta), or anything that is not RDF
    Rdf,        // rdf:RDF: its children are node elements
    Node,       // rdf:Description or a typed node: attributes and children are properties
    Property,   // a property element
    Container,  // rdf:Alt, rdf:Bag, rdf:Seq
    Item,       // rdf:li
    Ignored,    // inside something that holds no property
};

struct Frame {
    Role role;
    int field;       // what the text inside is: a Descriptive, kNoField or kHasExtended
    XmpScope scope;  // of the fields inside
    bool fResource;  // rdf:parseType="Resource": the children are fields
    bool fDefault;   // xml:lang is x-default here
    bool fAlt;
    size_t altStart;  // the first of this rdf:Alt's texts
    Text16 text;
};

class PacketReader {
public:
    PacketReader(DescriptiveTexts& texts, std::vector<bool>& defaults, std::string* pGuid, const DescriptiveRoom& room)
        : m_texts(texts), m_defaults(defaults), m_pGuid(pGuid), m_room(room) {}

    // True when the root element ended, false when the packet is not whole or not XML.
    // Throws std::bad_alloc.
    bool Read(XmlPull& xml) {
        for (;;) {
            switch (xml.Next()) {
                case XmlPull::Node::Element:
                    Open(xml);
                    if (xml.IsEmptyElement() && Close()) return true;
                    break;
                case XmlPull::Node::EndElement:
                    if (Close()) return true;
                    break;
                case XmlPull::Node::Text: {
                    Frame& top = m_stack.back();
                    if ((top.role == Role::Property || top.role == Role::Item) && top.field != kNoField &&
                        !(m_room.Full() && top.field != kHasExtended)) {
                        xml.AppendText(top.text);
                    }
                    break;
                }
                case XmlPull::Node::End:
                case XmlPull::Node::Malformed: return false;
            }
        }
    }

private:
    void Open(const XmlPull& xml) {
        const XmlName name = Canonical(xml.ElementName());
        const Frame* parent = m_stack.empty() ? nullptr : &m_stack.back();
        Frame frame{Role::Ignored, kNoField, XmpScope::Other, false, parent != nullptr && parent->fDefault, false, 0, {}};
        bool fRdf = InNamespace(name, XmpNs::Rdf);
        Role from = parent == nullptr ? Role::Outside : parent->role;
        bool fFieldsInside = from == Role::Node || ((from == Role::Property || from == Role::Item) && parent->fResource);
        if (from == Role::Outside) {
            frame.role = fRdf && name.local == "RDF" ? Role::Rdf : Role::Outside;
        } else if (from == Role::Rdf) {
            frame.role = Role::Node;
            frame.scope = XmpScope::Top;
        } else if (fFieldsInside) {
            frame.role = Role::Property;
            if (fRdf && name.local == "value") {
                frame.field = parent->field;  // the qualified value itself
            } else if (!fRdf) {
                frame.field = FindProperty(name, parent->scope);
                frame.scope = ScopeInside(name);
            } else {
                frame.role = Role::Ignored;
            }
        } else if (from == Role::Property || from == Role::Item) {
            bool fAlt = fRdf && name.local == "Alt";
            if (fAlt || (fRdf && (name.local == "Bag" || name.local == "Seq"))) {
                frame.role = Role::Container;
                frame.fAlt = fAlt;
                frame.altStart = m_texts.size();
            } else {
                frame.role = Role::Node;  // a structure, or a qualified value's node
            }
            frame.field = parent->field;
            frame.scope = parent->scope;
        } else if (from == Role::Container && fRdf && name.local == "li") {
            frame.role = Role::Item;
            frame.field = parent->field;
            frame.scope = parent->scope;
        }
        if (frame.role != Role::Outside && frame.role != Role::Ignored) Attributes(xml, frame, xml.IsEmptyElement());
        m_stack.push_back(std::move(frame));
    }

    // xml:lang and rdf:parseType; on a node, properties; on a property or an item, fields; on
    // an empty property element, rdf:value: the property's value, the others its qualifiers.
    void Attributes(const XmlPull& xml, Frame& frame, bool fEmpty) {
        std::string_view value;
        bool fValue = false;
        if (fEmpty && (frame.role == Role::Property || frame.role == Role::Item)) {
            for (const XmlPull::Attribute& attribute : xml.Attributes()) {
                if (Is(attribute.name, XmpNs::Rdf, "value")) {
                    value = attribute.raw;
                    fValue = true;
                }
            }
        }
        for (const XmlPull::Attribute& attribute : xml.Attributes()) {
            const XmlName name = Canonical(attribute.name);
            if (InNamespace(name, XmpNs::Xml)) {
                if (name.local == "lang") frame.fDefault = IsDefaultLanguage(Value(attribute.raw));
                continue;
            }
            if (InNamespace(name, XmpNs::Rdf)) {
                if (name.local == "parseType" && frame.role != Role::Node) {
                    frame.fResource = Value(attribute.raw) == u"Resource";
                }
                continue;
            }
            if (name.ns == XmlPull::kNoNamespace || frame.role == Role::Container || fValue) continue;
            int field = FindProperty(name, frame.scope);
            if (field != kNoField) Add(field, Value(attribute.raw), frame.fDefault);
        }
        if (fValue && frame.field != kNoField) frame.text = Value(value);
    }

    // True when the root element ended.
    bool Close() {
        Frame& frame = m_stack.back();
        if ((frame.role == Role::Property || frame.role == Role::Item) && frame.field != kNoField) {
            Add(frame.field, std::move(frame.text), frame.fDefault);
        }
        if (frame.role == Role::Container && frame.fAlt) {
            // x-default first, the other languages in the packet's order.
            auto begin = m_texts.begin() + static_cast<ptrdiff_t>(frame.altStart);
            std::vector<size_t> order(m_texts.size() - frame.altStart);
            for (size_t i = 0; i < order.size(); ++i) order[i] = frame.altStart + i;
            std::stable_partition(order.begin(), order.end(), [&](size_t i) { return m_defaults[i]; });
            DescriptiveTexts sorted;
            for (size_t i : order) sorted.push_back(std::move(m_texts[i]));
            std::move(sorted.begin(), sorted.end(), begin);
            std::fill(m_defaults.begin() + static_cast<ptrdiff_t>(frame.altStart), m_defaults.end(), false);
        }
        m_stack.pop_back();
        return m_stack.empty();
    }

    void Add(int field, Text16&& text, bool fDefault) {
        static constexpr char16_t kSpace[] = {' ', '\t', '\r', '\n', 0};
        size_t first = text.find_first_not_of(kSpace);
        if (first == Text16::npos) return;
        text.erase(text.find_last_not_of(kSpace) + 1);
        text.erase(0, first);
        if (field == kHasExtended) {
            if (m_pGuid != nullptr) {
                m_pGuid->clear();
                for (char16_t c : text) m_pGuid->push_back(c < 0x80 ? static_cast<char>(c) : '?');
            }
            return;
        }
        if (!m_room.Take(text.size())) return;
        m_texts.push_back(DescriptiveText{static_cast<Descriptive>(field), std::move(text)});
        m_defaults.push_back(fDefault);
    }

    DescriptiveTexts& m_texts;
    std::vector<bool>& m_defaults;  // beside m_texts: which came from an x-default item
    std::string* m_pGuid;
    DescriptiveRoom m_room;  // of the list the packet's texts go to
    std::vector<Frame> m_stack;
};

bool IsPadding(unsigned unit) { return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n' || unit == 0; }

// The packet as UTF-8, without the padding writers put after it (NULs after it are no XML).
// XMP in a JPEG is UTF-8, but some cameras write UTF-16, big-endian and without a byte order
// mark, which XML allows: that is converted into converted. Empty when there is no packet, or
// UTF-16 that is not (a lone surrogate).
std::string_view Unpadded(std::string_view packet, std::string& converted) {
    auto p = reinterpret_cast<const unsigned char*>(packet.data());
    size_t cb = packet.size();
    bool fBigEndian = cb >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0 && p[1] == '<'));
    bool fLittleEndian = cb >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == '<' && p[1] == 0));
    if (!fBigEndian && !fLittleEndian) {
        while (cb != 0 && IsPadding(p[cb - 1])) --cb;
        return std::string_view(packet.data(), cb);
    }
    size_t first = (p[0] == 0xFE || p[0] == 0xFF) ? 2 : 0;
    size_t units = (cb - first) / 2;
    auto unit = [&](size_t i) -> uint32_t {
        const unsigned char* u = p + first + 2 * i;
        return fBigEndian ? (uint32_t{u[0]} << 8) | u[1] : (uint32_t{u[1]} << 8) | u[0];
    };
    while (units != 0 && IsPadding(unit(units - 1))) --units;
    converted.reserve(units + units / 2);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(++i) - 0xDC00);
        } else if (u >= 0xD800 && u < 0xE000) {
            converted.clear();
            break;
        }
        AppendCodePoint(converted, u);
    }
    return converted;
}

}  // namespace

void ReadXmpPacket(std::string_view packet, DescriptiveTexts& out, std::string* pExtendedGuid) {
    if (pExtendedGuid != nullptr) pExtendedGuid->clear();
    std::string converted;
    std::string_view xml = Unpadded(packet, converted);
    if (xml.empty()) return;
    XmlBounds bounds;
    bounds.depth = kMaxXmpDepth;
    XmlPull reader(xml, kXmpNamespaces, std::size(kXmpNamespaces), bounds,
                   converted.empty() ? XmlPull::Encoding::Utf8 : XmlPull::Encoding::Utf16);
    DescriptiveTexts texts;
    std::vector<bool> defaults;
    std::string guid;
    PacketReader packetReader(texts, defaults, pExtendedGuid != nullptr ? &guid : nullptr, DescriptiveRoom(out));
    if (!packetReader.Read(reader)) return;  // no XMP
    out.reserve(out.size() + texts.size());
    std::move(texts.begin(), texts.end(), std::back_inserter(out));  // the room is there: no throw
    if (pExtendedGuid != nullptr) pExtendedGuid->swap(guid);
}

}  // namespace corvel
