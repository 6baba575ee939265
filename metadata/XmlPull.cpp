#include "metadata/XmlPull.h"


#include <algorithm>
#include <array>
#include <cstring>

namespace corvel {

namespace {

constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";

constexpr unsigned char U(char c) { return static_cast<unsigned char>(c); }

// Name characters. Every non-ASCII character counts as one (XML's Unicode classes are not
// checked); kNamePart holds the ASCII ones only, so that the loop over a name stops at a longer
// character to check its UTF-8.
constexpr unsigned char kNameStart = 1, kNamePart = 2;
constexpr auto kNameClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool fStart = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        bool fPart = (fStart || (c >= '0' && c <= '9') || c == '-' || c == '.') && c < 0x80;
        t[c] = static_cast<unsigned char>((fStart ? kNameStart : 0) | (fPart ? kNamePart : 0));
    }
    return t;
}();

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool IsXmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp < 0xD800) || (cp >= 0xE000 && cp < 0xFFFE) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The non-ASCII character at p, advanced past: false unless it is UTF-8 of an XML character.
bool Sequence(const char*& p, const char* end) {
    auto q = reinterpret_cast<const unsigned char*>(p);
    size_t n = Utf8SequenceLength(q, static_cast<size_t>(end - p));
    if (n == 0 || (n == 3 && q[0] == 0xEF && q[1] == 0xBF && (q[2] & 0xFE) == 0xBE)) return false;
    p += n;
    return true;
}

// Valid UTF-8 of XML characters only: what a comment, an instruction or a CDATA section holds.
bool IsXmlText(const char* p, const char* end) {
    while (p != end) {
        unsigned b = U(*p);
        if (b >= 0x80) {
            if (!Sequence(p, end)) return false;
        } else if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
            return false;
        } else {
            ++p;
        }
    }
    return true;
}

// The reference at p ('&'), read up to its ';': false unless it is one of the five or a
// character reference to an XML character.
bool Reference(const char*& p, const char* end, uint32_t& cp) {
    auto semi = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
    if (semi == nullptr) return false;
    std::string_view body(p + 1, static_cast<size_t>(semi - p - 1));
    p = semi + 1;
    if (body == "lt") cp = '<';
    else if (body == "gt") cp = '>';
    else if (body == "amp") cp = '&';
    else if (body == "quot") cp = '"';
    else if (body == "apos") cp = '\'';
    else if (body.size() >= 2 && body[0] == '#') {
        bool fHex = body[1] == 'x';
        size_t i = fHex ? 2 : 1;
        if (i == body.size()) return false;
        uint32_t v = 0;
        for (; i < body.size(); ++i) {
            char c = body[i];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (fHex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (fHex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            v = v * (fHex ? 16 : 10) + digit;
            if (v > 0x10FFFF) return false;
        }
        cp = v;
        return IsXmlChar(cp);
    } else {
        return false;
    }
    return true;
}

// The bytes that end a run of character data (kTextStops) or of an attribute's value
// (kValueStops), or need a look: markup, and whatever is not plain ASCII text (controls, and
// the bytes of longer characters).
constexpr std::array<bool, 256> Stops(std::string_view markup) {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80;
    for (char c : markup) t[U(c)] = true;
    return t;
}
constexpr auto kTextStops = Stops("<&]");
constexpr auto kValueStops = Stops("<&\"'");

// Character data from p to the next '<' (the returned end, or null when there is none or the
// data is not sound: a bad reference, or "]]>").
const char* TextEnd(const char* p, const char* end) {
    for (;;) {
        while (p != end && !kTextStops[U(*p)]) ++p;
        if (p == end) return nullptr;
        if (*p == '<') return p;
        if (*p == '&') {
            uint32_t cp;
            if (!Reference(p, end, cp)) return nullptr;
        } else if (*p == ']') {
            if (end - p >= 3 && p[1] == ']' && p[2] == '>') return nullptr;
            ++p;
        } else if (U(*p) < 0x80) {
            return nullptr;  // a control
        } else if (!Sequence(p, end)) {
            return nullptr;
        }
    }
}

// An attribute's value from p (after its quote) to its closing quote (the returned end), or
// null when it is not closed or not sound: a '<' or a bad reference.
const char* ValueEnd(const char* p, const char* end, char quote) {
    for (;;) {
        while (p != end && !kValueStops[U(*p)]) ++p;
        if (p == end || *p == '<') return nullptr;
        if (*p == quote) return p;
        if (*p == '&') {
            uint32_t cp;
            if (!Reference(p, end, cp)) return nullptr;
        } else if (*p == '"' || *p == '\'') {
            ++p;  // the other quote
        } else if (U(*p) < 0x80) {
            return nullptr;  // a control
        } else if (!Sequence(p, end)) {
            return nullptr;
        }
    }
}

enum class Mode { Text, Cdata, Attribute };

// Sound input (checked before) to code points: references replaced, line ends as one LF, and
// in an attribute's value every white space character as a space.
template <class Emit>
void Decode(const char* p, const char* end, Mode mode, Emit emit) {
    while (p < end) {
        unsigned b = U(*p);
        if (b < 0x80) {
            if (b == '&' && mode != Mode::Cdata) {
                uint32_t cp = 0;
                Reference(p, end, cp);
                emit(cp);
                continue;
            }
            ++p;
            if (b == '\r') {
                if (p < end && *p == '\n') ++p;
                b = '\n';
            }
            if (mode == Mode::Attribute && (b == '\n' || b == '\t')) b = ' ';
            emit(b);
            continue;
        }
        size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (U(p[k]) & 0x3F);
        p += n;
        emit(cp);
    }
}

// No byte gives more than one UTF-16 unit (four give two), so the room is made once.
void DecodeWide(const char* p, const char* end, Mode mode, Text16& out) {
    size_t start = out.size();
    out.resize(start + static_cast<size_t>(end - p));
    char16_t* w = &out[0] + start;
    Decode(p, end, mode, [&](uint32_t cp) {
        if (cp < 0x10000) {
            *w++ = static_cast<char16_t>(cp);
        } else {
            *w++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    });
    out.resize(static_cast<size_t>(w - out.data()));
}

uint64_t Load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Names are short: compared eight bytes at a time, without a call.
[[gnu::always_inline]] inline bool Same(std::string_view a, std::string_view b) {
    size_t n = a.size();
    if (n != b.size()) return false;
    const char *p = a.data(), *q = b.data();
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (Load8(p + i) != Load8(q + i)) return false;
        }
        return Load8(p + n - 8) == Load8(q + n - 8);
    }
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) return false;
    }
    return true;
}

// Of a name's length and its first and last eight bytes: enough to spread a start tag's names.
uint64_t Hash(std::string_view s) {
    uint64_t h = s.size();
    if (s.size() >= 8) {
        h ^= Load8(s.data()) * 0x9E3779B97F4A7C15u;
        h ^= Load8(s.data() + s.size() - 8) * 0xC2B2AE3D27D4EB4Fu;
    } else {
        for (char c : s) h = (h << 8) | U(c);
        h *= 0x9E3779B97F4A7C15u;
    }
    return h ^ (h >> 29);
}

bool StartsWith(const char* p, const char* end, std::string_view s) {
    return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

}  // namespace

XmlPull::XmlPull(std::string_view xml, const std::string_view* uris, size_t cUris, XmlBounds bounds, Encoding encoding)
    : m_begin(xml.data()), m_p(xml.data()), m_end(xml.data() + xml.size()), m_uris(uris), m_cUris(cUris),
      m_bounds(bounds), m_encoding(encoding) {
    m_xmlNs = Match(kXmlUri);
    if (StartsWith(m_p, m_end, "\xEF\xBB\xBF")) m_begin = m_p += 3;
}

XmlPull::Node XmlPull::Fail() {
    m_state = State::Failed;
    return Node::Malformed;
}

XmlPull::Node XmlPull::Next() {
    if (m_fPendingClose) {
        m_fPendingClose = false;
        Close();
    }
    switch (m_state) {
        case State::Failed: return Node::Malformed;
        case State::Done: return Node::End;
        case State::Prolog: return Prolog();
        case State::Content: break;
    }
    for (;;) {
        if (m_p == m_end) return Fail();  // elements left open
        if (*m_p != '<') {
            const char* lt = TextEnd(m_p, m_end);
            if (lt == nullptr) return Fail();
            m_text = std::string_view(m_p, static_cast<size_t>(lt - m_p));
            m_fCdata = false;
            m_p = lt;
            return Node::Text;
        }
        if (StartsWith(m_p, m_end, "</")) return EndTag();
        if (StartsWith(m_p, m_end, "<!--")) {
            if (!Comment()) return Fail();
        } else if (StartsWith(m_p, m_end, "<![CDATA[")) {
            m_p += 9;
            const char* start = m_p;
            if (!Skip("]]>")) return Fail();
            m_text = std::string_view(start, static_cast<size_t>(m_p - 3 - start));
            m_fCdata = true;
            return Node::Text;
        } else if (StartsWith(m_p, m_end, "<?")) {
            if (!Instruction()) return Fail();
        } else if (StartsWith(m_p, m_end, "<!")) {
            return Fail();
        } else {
            return StartTag();
        }
    }
}

// Before the root: white space, comments and processing instructions, and never a DTD.
XmlPull::Node XmlPull::Prolog() {
    for (;;) {
        SkipSpace();
        if (StartsWith(m_p, m_end, "<?")) {
            if (!Instruction()) return Fail();
        } else if (StartsWith(m_p, m_end, "<!--")) {
            if (!Comment()) return Fail();
        } else if (StartsWith(m_p, m_end, "<") && !StartsWith(m_p, m_end, "<!")) {
            m_state = State::Content;
            return StartTag();
        } else {
            return Fail();  // a document type declaration, text, or nothing at all
        }
    }
}

XmlPull::Node XmlPull::StartTag() {
    ++m_p;
    const char* start = m_p;
    std::string_view prefix, local;
    if (!ParseQName(prefix, local)) return Fail();
    std::string_view qname(start, static_cast<size_t>(m_p - start));
    size_t before = m_bindings.size();
    m_parsed.clear();
    for (;;) {
        bool fSpace = SkipSpace();
        if (m_p == m_end) return Fail();
        if (*m_p == '>') {
            ++m_p;
            m_fEmpty = false;
            break;
        }
        if (*m_p == '/') {
            if (!StartsWith(m_p, m_end, "/>")) return Fail();
            m_p += 2;
            m_fEmpty = true;
            break;
        }
        if (!fSpace || m_parsed.size() >= m_bounds.attributes) return Fail();
        Parsed a;
        const char* name = m_p;
        if (!ParseQName(a.prefix, a.local)) return Fail();
        a.qname = std::string_view(name, static_cast<size_t>(m_p - name));
        SkipSpace();
        if (m_p == m_end || *m_p != '=') return Fail();
        ++m_p;
        SkipSpace();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) return Fail();
        const char* value = m_p + 1;
        const char* close = ValueEnd(value, m_end, *m_p);
        if (close == nullptr) return Fail();
        a.raw = std::string_view(value, static_cast<size_t>(close - value));
        m_p = close + 1;
        a.fDeclaration = Same(a.prefix, "xmlns") || (a.prefix.empty() && Same(a.local, "xmlns"));
        if (a.fDeclaration && !Declare(a.prefix.empty() ? std::string_view() : a.local, a.raw)) return Fail();
        m_parsed.push_back(a);
    }
    if (m_open.size() >= m_bounds.depth || !NoDuplicates()) return Fail();
    Name element;
    element.local = local;
    if (!Resolve(prefix, element.ns)) return Fail();
    m_attributes.clear();
    m_attributeUris.clear();
    for (const Parsed& a : m_parsed) {
        if (a.fDeclaration) continue;
        Attribute attribute;
        attribute.name.local = a.local;
        attribute.raw = a.raw;
        std::string_view uri;
        if (!a.prefix.empty() && !Resolve(a.prefix, attribute.name.ns, m_cAliased != 0 ? &uri : nullptr))
            return Fail();
        m_attributes.push_back(attribute);
        if (m_cAliased != 0) m_attributeUris.push_back(uri);
    }
    // Two prefixes for one URI are rare: only then can names that differ as written be one.
    if (m_cAliased != 0 && !NoDuplicatesByUri()) return Fail();
    m_open.push_back(Open{qname, element, before});
    m_name = element;
    m_fPendingClose = m_fEmpty;
    return Node::Element;
}

XmlPull::Node XmlPull::EndTag() {
    m_p += 2;
    const char* start = m_p;
    std::string_view prefix, local;
    if (!ParseQName(prefix, local)) return Fail();
    std::string_view qname(start, static_cast<size_t>(m_p - start));
    SkipSpace();
    if (m_p == m_end || *m_p != '>' || m_open.empty() || !Same(m_open.back().qname, qname)) return Fail();
    ++m_p;
    m_name = m_open.back().name;
    Close();
    return Node::EndElement;
}

void XmlPull::Close() {
    size_t kept = m_open.back().bindings;
    if (m_bindings.size() != kept) {
        ++m_generation;
        for (size_t i = kept; i < m_bindings.size(); ++i) m_cAliased -= m_bindings[i].fAliased ? 1 : 0;
        m_sorted.erase(std::remove_if(m_sorted.begin(), m_sorted.end(), [&](uint32_t i) { return i >= kept; }),
                       m_sorted.end());
        m_bindings.resize(kept);
    }
    m_open.pop_back();
    if (m_open.empty()) m_state = State::Done;
}

bool XmlPull::ParseQName(std::string_view& prefix, std::string_view& local) {
    const char* start = m_p;
    auto ncName = [&] {
        if (m_p == m_end || (kNameClass[U(*m_p)] & kNameStart) == 0) return false;
        for (;;) {
            while (m_p != m_end && (kNameClass[U(*m_p)] & kNamePart) != 0) ++m_p;
            if (m_p == m_end || U(*m_p) < 0x80) return true;
            if (!Sequence(m_p, m_end)) return false;
        }
    };
    if (!ncName()) return false;
    const char* colon = m_p;
    if (m_p != m_end && *m_p == ':') {
        ++m_p;
        if (!ncName()) return false;
        prefix = std::string_view(start, static_cast<size_t>(colon - start));
        local = std::string_view(colon + 1, static_cast<size_t>(m_p - colon - 1));
    } else {
        prefix = std::string_view();
        local = std::string_view(start, static_cast<size_t>(m_p - start));
    }
    return static_cast<size_t>(m_p - start) <= m_bounds.nameBytes;
}

// Past the terminator, over XML characters only.
bool XmlPull::Skip(std::string_view terminator) {
    size_t at = std::string_view(m_p, static_cast<size_t>(m_end - m_p)).find(terminator);
    if (at == std::string_view::npos || !IsXmlText(m_p, m_p + at)) return false;
    m_p += at + terminator.size();
    return true;
}

bool XmlPull::SkipSpace() {
    const char* start = m_p;
    while (m_p != m_end && IsSpace(*m_p)) ++m_p;
    return m_p != start;
}

// "<!--" up to the first "--", which must end it.
bool XmlPull::Comment() {
    m_p += 4;
    if (!Skip("--")) return false;
    if (m_p == m_end || *m_p != '>') return false;
    ++m_p;
    return true;
}

// "<?target ...?>"; the XML declaration only at the very start.
bool XmlPull::Instruction() {
    bool fFirst = m_p == m_begin;
    m_p += 2;
    std::string_view prefix, target;
    if (!ParseQName(prefix, target) || !prefix.empty()) return false;  // no colon in a target
    if (target.size() == 3 && (U(target[0]) | 0x20) == 'x' && (U(target[1]) | 0x20) == 'm' &&
        (U(target[2]) | 0x20) == 'l') {
        return fFirst && target == "xml" && XmlDeclaration();
    }
    if (!SkipSpace() && !StartsWith(m_p, m_end, "?>")) return false;
    return Skip("?>");
}

// After "<?xml": version, then encoding and standalone if given, in that order, then "?>".
bool XmlPull::XmlDeclaration() {
    // S name Eq quoted-value, the value handed back unquoted.
    auto pseudo = [this](std::string_view name, std::string_view& value) {
        const char* at = m_p;
        if (!SkipSpace() || !StartsWith(m_p, m_end, name)) {
            m_p = at;
            return false;
        }
        m_p += name.size();
        SkipSpace();
        if (m_p == m_end || *m_p != '=') return false;
        ++m_p;
        SkipSpace();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) return false;
        auto close = static_cast<const char*>(std::memchr(m_p + 1, *m_p, static_cast<size_t>(m_end - m_p - 1)));
        if (close == nullptr) return false;
        value = std::string_view(m_p + 1, static_cast<size_t>(close - m_p - 1));
        m_p = close + 1;
        return true;
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string_view version;
    if (!pseudo("version", version) || version.size() < 3 || version.substr(0, 2) != "1." ||
        !std::all_of(version.begin() + 2, version.end(), isDigit))
        return false;
    std::string_view encoding;
    const char* at = m_p;
    if (pseudo("encoding", encoding)) {
        if (encoding.empty() || !isLetter(encoding[0]) ||
            !std::all_of(encoding.begin(), encoding.end(),
                         [&](char c) { return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '-'; }))
            return false;
        std::string name(encoding);
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        bool fUtf16 = name == "UTF-16" || name == "UTF-16BE" || name == "UTF-16LE";
        if (m_encoding == Encoding::Utf16 ? !fUtf16 : name != "UTF-8") return false;
    } else if (m_p != at) {
        return false;  // "encoding" begun and not finished
    }
    std::string_view standalone;
    at = m_p;
    if (pseudo("standalone", standalone)) {
        if (standalone != "yes" && standalone != "no") return false;
    } else if (m_p != at) {
        return false;
    }
    SkipSpace();
    if (!StartsWith(m_p, m_end, "?>")) return false;
    m_p += 2;
    return true;
}

bool XmlPull::Declare(std::string_view prefix, std::string_view raw) {
    if (m_bindings.size() >= m_bounds.namespaces || prefix == "xmlns") return false;
    if (!prefix.empty() && raw.empty()) return false;  // XML 1.0's namespaces undeclare no prefix
    std::string decoded;
    std::string_view uri = raw;
    bool fPlain = true;  // as written: no reference, no white space to normalise
    for (char c : raw) fPlain = fPlain && c != '&' && c != '\t' && c != '\n' && c != '\r';
    if (!fPlain) {
        Decode(raw.data(), raw.data() + raw.size(), Mode::Attribute, [&](uint32_t cp) { AppendCodePoint(decoded, cp); });
        uri = decoded;
    }
    if (prefix == "xml") return uri == kXmlUri;
    if (uri == kXmlUri || uri == kXmlnsUri) return false;
    if (!fPlain) uri = m_decodedUris.emplace_back(std::move(decoded));  // kept for the document's life
    // Only prefixed names of attributes can meet under two prefixes. At most the bound's
    // bindings are compared, each against the new URI's bytes.
    bool fAliased = false;
    if (!prefix.empty() && !uri.empty()) {
        for (const Binding& b : m_bindings) {
            if (!b.prefix.empty() && b.prefix != prefix && b.uri == uri) {
                fAliased = true;
                break;
            }
        }
    }
    m_cAliased += fAliased ? 1 : 0;
    m_bindings.push_back(Binding{prefix, uri.empty() ? kNoNamespace : Match(uri), uri, fAliased});
    // After every binding of the same prefix, all of them older.
    auto at = std::upper_bound(m_sorted.begin(), m_sorted.end(), prefix,
                               [&](std::string_view p, uint32_t i) { return p < m_bindings[i].prefix; });
    m_sorted.insert(at, static_cast<uint32_t>(m_bindings.size() - 1));
    ++m_generation;
    return true;
}

// A packet uses a few prefixes over and over: answers are kept, by length and first and last
// letters, until the bindings change. Past them, a binary search over the bindings in scope sorted by
// prefix: however many there are, and whatever their names, a lookup stays logarithmic.
bool XmlPull::Resolve(std::string_view prefix, int& ns, std::string_view* pUri) {
    // The URI, asked for only while two prefixes name one, is looked up past the cache.
    size_t key = prefix.empty() ? 0 : prefix.size() * 31 + U(prefix.front()) * 7 + U(prefix.back());
    Cached& cached = m_cached[key % std::size(m_cached)];
    if (pUri == nullptr && cached.generation == m_generation && Same(cached.prefix, prefix)) {
        ns = cached.ns;
        return true;
    }
    if (Same(prefix, "xml")) {
        ns = m_xmlNs;
        if (pUri != nullptr) *pUri = kXmlUri;
        return true;
    }
    auto end = std::upper_bound(m_sorted.begin(), m_sorted.end(), prefix,
                                [&](std::string_view p, uint32_t i) { return p < m_bindings[i].prefix; });
    if (end != m_sorted.begin() && Same(m_bindings[end[-1]].prefix, prefix)) {
        const Binding& binding = m_bindings[end[-1]];  // the innermost
        ns = binding.ns;
        if (pUri != nullptr) *pUri = binding.uri;
        cached = Cached{prefix, ns, m_generation};
        return true;
    }
    ns = kNoNamespace;
    return prefix.empty();
}

int XmlPull::Match(std::string_view uri) const {
    for (size_t i = 0; i < m_cUris; ++i) {
        if (m_uris[i] == uri) return static_cast<int>(i);
    }
    return kOtherNamespace;
}

// No attribute twice in one start tag, by name as written: a few compared each with each, more
// sorted, so that no set of names costs more than n log n.
bool XmlPull::NoDuplicates() {
    size_t n = m_parsed.size();
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (Same(m_parsed[i].qname, m_parsed[j].qname)) return false;
            }
        }
        return true;
    }
    // A table of the names' hashes first; only names made to collide take the sort.
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    m_slots.assign(size, UINT32_MAX);
    size_t probes = 0;
    for (size_t i = 0; i < n && probes <= 4 * n; ++i) {
        size_t slot = static_cast<size_t>(Hash(m_parsed[i].qname)) & (size - 1);
        for (; m_slots[slot] != UINT32_MAX && ++probes <= 4 * n; slot = (slot + 1) & (size - 1)) {
            if (Same(m_parsed[m_slots[slot]].qname, m_parsed[i].qname)) return false;
        }
        m_slots[slot] = static_cast<uint32_t>(i);
    }
    if (probes <= 4 * n) return true;
    m_order.resize(n);
    for (size_t i = 0; i < n; ++i) m_order[i] = static_cast<uint32_t>(i);
    auto name = [&](uint32_t i) { return m_parsed[i].qname; };
    std::sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
    for (size_t i = 1; i < n; ++i) {
        if (Same(name(m_order[i - 1]), name(m_order[i]))) return false;
    }
    return true;
}

// Nor twice by namespace: two prefixes bound to one URI, with one local name. Only prefixed
// attributes have a URI; a few are compared each with each, more sorted.
bool XmlPull::NoDuplicatesByUri() {
    m_order.clear();
    for (size_t i = 0; i < m_attributeUris.size(); ++i) {
        if (!m_attributeUris[i].empty()) m_order.push_back(static_cast<uint32_t>(i));
    }
    auto same = [&](uint32_t a, uint32_t b) {
        return Same(m_attributes[a].name.local, m_attributes[b].name.local) && m_attributeUris[a] == m_attributeUris[b];
    };
    size_t n = m_order.size();
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (same(m_order[i], m_order[j])) return false;
            }
        }
        return true;
    }
    std::sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) {
        std::string_view la = m_attributes[a].name.local, lb = m_attributes[b].name.local;
        return la != lb ? la < lb : m_attributeUris[a] < m_attributeUris[b];
    });
    for (size_t i = 1; i < n; ++i) {
        if (same(m_order[i - 1], m_order[i])) return false;
    }
    return true;
}

void XmlPull::AppendText(Text16& out) const {
    DecodeWide(m_text.data(), m_text.data() + m_text.size(), m_fCdata ? Mode::Cdata : Mode::Text, out);
}

void XmlPull::AppendValue(std::string_view raw, Text16& out) {
    DecodeWide(raw.data(), raw.data() + raw.size(), Mode::Attribute, out);
}

}  // namespace corvel
