// A pull reader of XML 1.0 with namespaces over UTF-8 held in memory: what the XMP reader needs,
// in one pass over the bytes and without copying them. It has no DTD (a document type
// declaration makes the document malformed) and no entities but the five predefined ones and
// character references, and it is bounded: nesting, attributes per element, namespace
// declarations in scope, name length. A document that is not well-formed as far as it checks
// reads up to the fault and then gives Malformed.
//
// Checked: every character is UTF-8 of an XML character; tags nest and end tags match; names
// are NCNames or QNames (ASCII name characters exactly, every non-ASCII character taken as a
// name character: XML's Unicode classes are not checked) and fit nameBytes; attribute values
// are quoted and hold no '<'; references are the five or character references to XML
// characters; no attribute twice in a tag, by name as written or by namespace URI and local
// name; prefixes declared before use, none bound to nothing, xml and xmlns as XML reserves
// them; comments without "--"; no "]]>" in character data; processing instructions' targets
// without a colon, and none named xml but the declaration; the XML declaration only at the
// very start and in its form (version 1.x, then encoding, then standalone yes or no), its
// encoding UTF-8, or UTF-16 (UTF-16BE, UTF-16LE) for a document converted from UTF-16; no
// document type declaration; one root, and nothing after it read.
//
// Namespace URIs the caller names at construction are matched once, where they are declared:
// a name then carries the URI's index in the caller's list, so that the caller compares
// numbers, never prefixes or URIs.
#pragma once

#include "metadata/Utf.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

struct XmlBounds {
    size_t depth = 64;           // elements open at once
    size_t attributes = 1024;    // per element, namespace declarations included
    size_t namespaces = 256;     // declarations in scope
    size_t nameBytes = 512;
};

class XmlPull {
public:
    enum class Node : unsigned char { Element, EndElement, Text, End, Malformed };

    static constexpr int kNoNamespace = -1;  // an unprefixed attribute's, or no URI at all
    static constexpr int kOtherNamespace = -2;  // a URI not in the caller's list

    struct Name {
        int ns = kNoNamespace;  // index into the caller's URIs, or one of the two above
        std::string_view local;
    };
    struct Attribute {
        Name name;
        std::string_view raw;  // between the quotes, references undecoded
    };

    // How the document was encoded: a UTF-16 one reaches the reader converted to UTF-8, and its
    // declaration names UTF-16.
    enum class Encoding : unsigned char { Utf8, Utf16 };

    // xml is the whole document; uris (which outlive the reader) are the namespaces to tell apart.
    XmlPull(std::string_view xml, const std::string_view* uris, size_t cUris, XmlBounds bounds = {},
            Encoding encoding = Encoding::Utf8);

    // The next node: the root element's end is the document's, and what follows it is not read.
    // After End or Malformed, the same again. Throws std::bad_alloc.
    Node Next();

    // Of the element just started (Element) or ended (EndElement).
    const Name& ElementName() const { return m_name; }
    // The element just started is empty (<a/>): no EndElement follows it.
    bool IsEmptyElement() const { return m_fEmpty; }
    // The element just started's attributes, its namespace declarations left out.
    const std::vector<Attribute>& Attributes() const { return m_attributes; }

    // The text just read (character data or a CDATA section), decoded and appended to out.
    void AppendText(Text16& out) const;
    // An attribute's value, as XML normalises it (white space as spaces), appended to out.
    static void AppendValue(std::string_view raw, Text16& out);

private:
    struct Binding {
        std::string_view prefix;  // empty: the default namespace
        int ns;
        std::string_view uri;     // the URI itself, which tells apart those ns does not
        bool fAliased;            // another prefix in scope names the same URI
    };
    struct Open {
        std::string_view qname;  // as written, for the end tag
        Name name;
        size_t bindings;  // m_bindings' size before the element's own
    };
    struct Parsed {
        std::string_view qname, prefix, local, raw;
        bool fDeclaration;
    };

    Node Fail();
    Node Prolog();
    Node StartTag();
    Node EndTag();
    bool ParseQName(std::string_view& prefix, std::string_view& local);
    bool Skip(std::string_view terminator);
    bool SkipSpace();
    bool Comment();
    bool Instruction();
    bool XmlDeclaration();
    bool Declare(std::string_view prefix, std::string_view raw);
    bool Resolve(std::string_view prefix, int& ns, std::string_view* pUri = nullptr);
    bool NoDuplicates();
    bool NoDuplicatesByUri();
    int Match(std::string_view uri) const;
    void Close();

    const char* m_begin;  // after a byte order mark
    const char* m_p;
    const char* m_end;
    const std::string_view* m_uris;
    size_t m_cUris;
    XmlBounds m_bounds;
    Encoding m_encoding;
    int m_xmlNs;  // what the xml prefix names
    enum class State : unsigned char { Prolog, Content, Done, Failed } m_state = State::Prolog;
    bool m_fEmpty = false;
    bool m_fPendingClose = false;  // the empty element just given ends before the next node
    bool m_fCdata = false;
    std::string_view m_text;
    Name m_name;
    std::vector<Attribute> m_attributes;
    std::vector<Parsed> m_parsed;
    std::vector<Binding> m_bindings;
    uint32_t m_generation = 0;  // of m_bindings: changed with them
    struct Cached {
        std::string_view prefix;
        int ns = kNoNamespace;
        uint32_t generation = UINT32_MAX;
    } m_cached[64];
    std::vector<std::string_view> m_attributeUris;  // beside m_attributes, while m_cAliased: their URIs
    size_t m_cAliased = 0;  // bindings in scope whose URI another prefix in scope names too
    std::deque<std::string> m_decodedUris;  // declared with references or white space
    std::vector<Open> m_open;
    std::vector<uint32_t> m_sorted;  // m_bindings' indices, by prefix and then by age
    std::vector<uint32_t> m_slots;   // the duplicate check's table
    std::vector<uint32_t> m_order;   // and its order, where names collide in it
};

}  // namespace corvel
