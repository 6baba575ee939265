// The XMP packet reader: RDF/XML through XmlLite's pull reader, properties found by namespace
// URI and local name (filter/WrittenFields.h). A property is an attribute of its node element
// or an element; its value is text, rdf:li items of rdf:Alt/Bag/Seq, or a structure
// (rdf:parseType="Resource", a nested rdf:Description, or field attributes) whose fields are
// scoped by the structure's name. An rdf:value inside a qualified value is the value itself.
#include "filter/WrittenFields.h"
#include "filter/WrittenReaders.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace corvel {

namespace {

struct Name {
    LPCWSTR psz = nullptr;
    UINT cwc = 0;
};

bool Is(const Name& name, WView literal) { return WView(name.psz, name.cwc) == literal; }

bool IsDefaultLanguage(const Name& lang) {
    static constexpr char kDefault[] = "x-default";  // any case
    if (lang.cwc != sizeof kDefault - 1) return false;
    for (UINT i = 0; i < lang.cwc; ++i) {
        WCHAR c = lang.psz[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
        if (c != static_cast<WCHAR>(kDefault[i])) return false;
    }
    return true;
}

// A reader's failure: out of memory is the caller's, anything else makes the packet no XMP.
HRESULT Failure(HRESULT hr) { return hr == E_OUTOFMEMORY ? hr : S_FALSE; }

constexpr int kNoField = -1;
constexpr int kHasExtended = -2;

int FindProperty(const Name& ns, const Name& local, XmpScope scope) {
    for (const XmpRow& row : kXmpProperties) {
        if (row.scope == scope && Is(ns, row.ns) && Is(local, row.name)) return static_cast<int>(row.field);
    }
    if (scope == XmpScope::Top && Is(ns, xmpns::kXmpNote) && Is(local, kXmpHasExtendedName)) return kHasExtended;
    return kNoField;
}

XmpScope ScopeInside(const Name& ns, const Name& local) {
    for (const XmpScopeRow& row : kXmpScopes) {
        if (Is(ns, row.ns) && Is(local, row.name)) return row.scope;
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
    int field;       // what the text inside is: a Written, kNoField or kHasExtended
    XmpScope scope;  // of the fields inside
    bool fResource;  // rdf:parseType="Resource": the children are fields
    bool fDefault;   // xml:lang is x-default here
    bool fAlt;
    size_t altStart;  // the first of this rdf:Alt's texts
    WString text;
};

class PacketReader {
public:
    PacketReader(WrittenTexts& texts, std::vector<bool>& defaults, std::string* pGuid)
        : m_texts(texts), m_defaults(defaults), m_pGuid(pGuid) {}

    // S_OK when the root element ended, S_FALSE when the packet is not whole or not XMP's.
    HRESULT Read(IXmlReader* pReader) {
        for (;;) {
            XmlNodeType type = XmlNodeType_None;
            HRESULT hr = pReader->Read(&type);
            if (hr != S_OK) return Failure(hr);
            switch (type) {
                case XmlNodeType_Element: {
                    if (m_stack.size() >= kMaxXmpDepth) return S_FALSE;
                    bool fEmpty = pReader->IsEmptyElement() != FALSE;
                    hr = Open(pReader);
                    if (hr != S_OK) return hr;
                    if (fEmpty && Close()) return S_OK;
                    break;
                }
                case XmlNodeType_EndElement:
                    if (m_stack.empty()) return S_FALSE;
                    if (Close()) return S_OK;
                    break;
                case XmlNodeType_Text:
                case XmlNodeType_CDATA:
                case XmlNodeType_Whitespace:
                    if (!m_stack.empty()) {
                        Frame& top = m_stack.back();
                        if ((top.role == Role::Property || top.role == Role::Item) && top.field != kNoField) {
                            Name value;
                            hr = pReader->GetValue(&value.psz, &value.cwc);
                            if (FAILED(hr)) return Failure(hr);
                            top.text.append(value.psz, value.cwc);
                        }
                    }
                    break;
                default: break;
            }
        }
    }

private:
    HRESULT Open(IXmlReader* pReader) {
        Name ns, local;
        HRESULT hr = pReader->GetNamespaceUri(&ns.psz, &ns.cwc);
        if (SUCCEEDED(hr)) hr = pReader->GetLocalName(&local.psz, &local.cwc);
        if (FAILED(hr)) return Failure(hr);
        const Frame* parent = m_stack.empty() ? nullptr : &m_stack.back();
        Frame frame{Role::Ignored, kNoField, XmpScope::Other, false, parent != nullptr && parent->fDefault, false, 0, {}};
        bool fRdf = Is(ns, xmpns::kRdf);
        Role from = parent == nullptr ? Role::Outside : parent->role;
        bool fFieldsInside = from == Role::Node || ((from == Role::Property || from == Role::Item) && parent->fResource);
        if (from == Role::Outside) {
            frame.role = fRdf && Is(local, WIDE("RDF")) ? Role::Rdf : Role::Outside;
        } else if (from == Role::Rdf) {
            frame.role = Role::Node;
            frame.scope = XmpScope::Top;
        } else if (fFieldsInside) {
            frame.role = Role::Property;
            if (fRdf && Is(local, WIDE("value"))) {
                frame.field = parent->field;  // the qualified value itself
            } else if (!fRdf) {
                frame.field = FindProperty(ns, local, parent->scope);
                frame.scope = ScopeInside(ns, local);
            } else {
                frame.role = Role::Ignored;
            }
        } else if (from == Role::Property || from == Role::Item) {
            bool fAlt = fRdf && Is(local, WIDE("Alt"));
            if (fAlt || (fRdf && (Is(local, WIDE("Bag")) || Is(local, WIDE("Seq"))))) {
                frame.role = Role::Container;
                frame.fAlt = fAlt;
                frame.altStart = m_texts.size();
            } else {
                frame.role = Role::Node;  // a structure, or a qualified value's node
            }
            frame.field = parent->field;
            frame.scope = parent->scope;
        } else if (from == Role::Container && fRdf && Is(local, WIDE("li"))) {
            frame.role = Role::Item;
            frame.field = parent->field;
            frame.scope = parent->scope;
        }
        if (frame.role != Role::Outside && frame.role != Role::Ignored) {
            hr = Attributes(pReader, frame);
            if (hr != S_OK) return hr;
        }
        try {
            m_stack.push_back(std::move(frame));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // xml:lang and rdf:parseType; on a node, properties; on a property or an item, fields.
    HRESULT Attributes(IXmlReader* pReader, Frame& frame) {
        size_t n = 0;
        for (HRESULT hr = pReader->MoveToFirstAttribute(); hr == S_OK && n < kMaxXmpAttributes;
             hr = pReader->MoveToNextAttribute(), ++n) {
            Name ns, local, value;
            HRESULT hrName = pReader->GetNamespaceUri(&ns.psz, &ns.cwc);
            if (SUCCEEDED(hrName)) hrName = pReader->GetLocalName(&local.psz, &local.cwc);
            if (SUCCEEDED(hrName)) hrName = pReader->GetValue(&value.psz, &value.cwc);
            if (FAILED(hrName)) return Failure(hrName);
            if (Is(ns, xmpns::kXml)) {
                if (Is(local, WIDE("lang"))) frame.fDefault = IsDefaultLanguage(value);
                continue;
            }
            if (Is(ns, xmpns::kRdf)) {
                if (Is(local, WIDE("parseType")) && frame.role != Role::Node) {
                    frame.fResource = Is(value, WIDE("Resource"));
                }
                continue;
            }
            if (ns.cwc == 0 || Is(ns, xmpns::kXmlns) || frame.role == Role::Container) continue;
            int field = FindProperty(ns, local, frame.scope);
            if (field != kNoField) {
                HRESULT hrAdd = Add(field, WString(value.psz, value.cwc), frame.fDefault);
                if (hrAdd != S_OK) return hrAdd;
            }
        }
        pReader->MoveToElement();
        return S_OK;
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
            WrittenTexts sorted;
            for (size_t i : order) sorted.push_back(std::move(m_texts[i]));
            std::move(sorted.begin(), sorted.end(), begin);
            std::fill(m_defaults.begin() + static_cast<ptrdiff_t>(frame.altStart), m_defaults.end(), false);
        }
        m_stack.pop_back();
        return m_stack.empty();
    }

    HRESULT Add(int field, WString&& text, bool fDefault) {
        static constexpr WCHAR kSpace[] = {' ', '\t', '\r', '\n', 0};
        size_t first = text.find_first_not_of(kSpace);
        if (first == WString::npos) return S_OK;
        text.erase(text.find_last_not_of(kSpace) + 1);
        text.erase(0, first);
        if (field == kHasExtended) {
            if (m_pGuid != nullptr) {
                m_pGuid->clear();
                for (WCHAR c : text) m_pGuid->push_back(c < 0x80 ? static_cast<char>(c) : '?');
            }
            return S_OK;
        }
        m_texts.push_back(WrittenText{static_cast<Written>(field), std::move(text)});
        m_defaults.push_back(fDefault);
        return S_OK;
    }

    WrittenTexts& m_texts;
    std::vector<bool>& m_defaults;  // beside m_texts: which came from an x-default item
    std::string* m_pGuid;
    std::vector<Frame> m_stack;
};

bool IsPadding(unsigned unit) { return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n' || unit == 0; }

// The packet without the padding writers put after it (NULs after it are no XML). XMP in a
// JPEG is UTF-8, but some cameras write UTF-16, big-endian and without a byte order mark,
// which XML allows and not every XmlLite reads (Wine's does not): UTF-16 goes to the reader as
// Windows keeps it, little-endian after a byte order mark.
std::string Unpadded(const std::string& packet) {
    auto p = reinterpret_cast<const unsigned char*>(packet.data());
    size_t cb = packet.size();
    bool fBigEndian = cb >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0 && p[1] == '<'));
    bool fLittleEndian = cb >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == '<' && p[1] == 0));
    if (!fBigEndian && !fLittleEndian) {
        while (cb != 0 && IsPadding(p[cb - 1])) --cb;
        return packet.substr(0, cb);
    }
    size_t first = (p[0] == 0xFE || p[0] == 0xFF) ? 2 : 0;
    size_t units = (cb - first) / 2;
    auto unit = [&](size_t i) -> unsigned {
        const unsigned char* u = p + first + 2 * i;
        return fBigEndian ? (unsigned{u[0]} << 8) | u[1] : (unsigned{u[1]} << 8) | u[0];
    };
    while (units != 0 && IsPadding(unit(units - 1))) --units;
    std::string out = "\xFF\xFE";
    out.reserve(2 + 2 * units);
    for (size_t i = 0; i < units; ++i) {
        unsigned u = unit(i);
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return units != 0 ? out : std::string();
}

}  // namespace

HRESULT ReadXmpPacket(const std::string& packet, WrittenTexts& out, std::string* pExtendedGuid) {
    if (pExtendedGuid != nullptr) pExtendedGuid->clear();
    std::string xml = Unpadded(packet);
    if (xml.empty() || xml.size() > UINT32_MAX) return S_OK;
    IStream* pStream = SHCreateMemStream(reinterpret_cast<const BYTE*>(xml.data()), static_cast<UINT>(xml.size()));
    if (pStream == nullptr) return E_OUTOFMEMORY;
    IXmlReader* pReader = nullptr;
    HRESULT hr = CreateXmlReader(IID_IXmlReader, reinterpret_cast<void**>(&pReader), nullptr);
    if (SUCCEEDED(hr)) hr = pReader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    if (SUCCEEDED(hr)) hr = pReader->SetProperty(XmlReaderProperty_MaxElementDepth, kMaxXmpDepth);
    if (SUCCEEDED(hr)) hr = pReader->SetInput(pStream);
    WrittenTexts texts;
    std::string guid;
    if (SUCCEEDED(hr)) {
        try {
            std::vector<bool> defaults;
            PacketReader reader(texts, defaults, pExtendedGuid != nullptr ? &guid : nullptr);
            hr = reader.Read(pReader);
            if (hr == S_OK) out.reserve(out.size() + texts.size());
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (pReader != nullptr) pReader->Release();
    pStream->Release();
    if (hr == E_OUTOFMEMORY) return hr;
    if (hr != S_OK) return S_OK;  // no XMP
    std::move(texts.begin(), texts.end(), std::back_inserter(out));  // the room is there: no throw
    if (pExtendedGuid != nullptr) pExtendedGuid->swap(guid);
    return S_OK;
}

}  // namespace corvel
