// The stand-in XmlLite reader over libxml2's SAX2 parser: the document is parsed when it is
// first read, and what the parser reports becomes XmlLite's nodes (names resolved to namespace
// URIs, attributes with their element, depth counted from the root element), kept to be read
// one by one. A fatal error stops the parse: the nodes before it are read, then the error, as
// XmlLite reads. A DTD stops it the moment it starts, before its internal subset is read. It
// builds no tree: a packet reads in about two thirds of the time that a tree walked by
// libxml2's reader takes.
#include "platform/posix/XmlLite.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// 64 MiB, or 67,108,864 bytes, which also keeps the size within the int that
// xmlCreateMemoryParserCtxt takes.
constexpr size_t kMaxInput = 64u << 20;
// Marks an absent name or value. Text reads it as the empty string, so callers see a missing
// prefix and an empty one alike.
constexpr uint32_t kNone = UINT32_MAX;

// Strings are held by index rather than by pointer, because the strings vector moves its elements
// as it grows during the parse.
struct Attribute {
    uint32_t local, prefix, ns, value;  // indices of m_strings
};

// The attributes of an element are one contiguous run in Recorder::attributes: if the root records
// three, its first child with two has firstAttribute 3 and cAttributes 2. Other kinds of node have
// cAttributes 0, so the attribute methods need not check the type.
struct Node {
    XmlNodeType type;
    UINT depth;
    uint32_t local, prefix, ns, value;  // indices of m_strings, or kNone
    uint32_t firstAttribute, cAttributes;
    bool fEmpty;
};

// True for empty text too. Next asks this of finished text only; during the parse a blank piece
// could still be followed by letters.
bool IsXmlSpace(const std::u16string& text) {
    for (char16_t c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// The nodes of one document, as the parser reports them.
class Recorder {
public:
    std::vector<Node> nodes;
    std::vector<Attribute> attributes;
    std::vector<std::u16string> strings;
    bool fDtd = false;
    int firstError = 0;  // libxml2's code of the first fatal error
    bool fNoMemory = false;
    // Borrowed from Parse, which sets it before xmlParseDocument and clears it afterwards. The
    // callbacks receive the Recorder as their context, so they need this pointer to stop the
    // parser.
    xmlParserCtxtPtr ctxt = nullptr;

    // libxml2 passes the declarations as pairs (prefix, URI) and the attributes as groups of five
    // pointers: local name, prefix, URI, start and end of the value. The node is pushed after its
    // attributes, once the length of their run is known.
    static void StartElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                             int nNamespaces, const xmlChar** namespaces, int nAttributes, int /*nDefaulted*/,
                             const xmlChar** attributes) {
        auto self = static_cast<Recorder*>(ctx);
        self->Guard([&] {
            Node node = {XmlNodeType_Element, self->m_depth, self->Name(local), self->Name(prefix), self->Name(uri),
                         kNone, static_cast<uint32_t>(self->attributes.size()), 0, false};
            // The declarations first, as attributes in the xmlns namespace.
            for (int i = 0; i < nNamespaces; ++i) {
                const xmlChar* declared = namespaces[2 * i];
                // xmlns="u" comes with a null prefix and is kept as local name "xmlns" without
                // prefix; xmlns:dc="u" becomes local name "dc" with prefix "xmlns".
                // GetQualifiedName can then rebuild both as they were written.
                self->attributes.push_back({self->Name(declared != nullptr ? declared : BAD_CAST "xmlns"),
                                            self->Name(declared != nullptr ? BAD_CAST "xmlns" : nullptr),
                                            self->Name(BAD_CAST "http://www.w3.org/2000/xmlns/"),
                                            self->Value(namespaces[2 * i + 1], -1)});
            }
            for (int i = 0; i < nAttributes; ++i) {
                const xmlChar** a = attributes + 5 * i;
                self->attributes.push_back({self->Name(a[0]), self->Name(a[1]), self->Name(a[2]),
                                            self->AttributeValue(a[3], a[4])});
            }
            node.cAttributes = static_cast<uint32_t>(self->attributes.size()) - node.firstAttribute;
            self->nodes.push_back(node);
            // Raised after the node is recorded: the root has depth 0 and what it contains has
            // depth 1.
            ++self->m_depth;
        });
    }

    // An element with nothing inside is empty, and has no end of its own.
    static void EndElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
        auto self = static_cast<Recorder*>(ctx);
        self->Guard([&] {
            // Lowered first, so that m_depth is again the depth recorded with this element's
            // start.
            --self->m_depth;
            Node& last = self->nodes.back();
            // The last node is this element's own start only if nothing was recorded since. In
            // <a><b/></a>, b ends with b last at depth 1, equal to m_depth, so it is marked empty;
            // when a ends, b is still last but 1 differs from 0, so an end node is added. The
            // parser reports <a></a> like <a/>, so both are recorded as empty.
            if (last.type == XmlNodeType_Element && last.depth == self->m_depth) {
                last.fEmpty = true;
                return;
            }
            self->nodes.push_back({XmlNodeType_EndElement, self->m_depth, self->Name(local), self->Name(prefix),
                                   self->Name(uri), kNone, 0, 0, false});
        });
    }

    // Text comes in pieces (around references, at buffer ends): one node for all of them.
    static void Characters(void* ctx, const xmlChar* text, int cb) {
        auto self = static_cast<Recorder*>(ctx);
        self->Guard([&] {
            // For "a&amp;b" the parser calls three times, and the pieces join here into one node
            // "a&b". A comment, CDATA section or processing instruction in between becomes the
            // last node, and the text after it starts a new one.
            if (!self->nodes.empty() && self->nodes.back().type == XmlNodeType_Text && self->m_fInText) {
                self->Append(self->strings[self->nodes.back().value], text, cb);
                return;
            }
            self->Leaf(XmlNodeType_Text, kNone, self->Value(text, cb));
            // Must come after Value and Leaf, which both clear the flag.
            self->m_fInText = true;
        });
    }

    static void Cdata(void* ctx, const xmlChar* text, int cb) {
        auto self = static_cast<Recorder*>(ctx);
        // CDATA stays a node of its own even beside text, and Next does not turn a blank one into
        // Whitespace.
        self->Guard([&] { self->Leaf(XmlNodeType_CDATA, kNone, self->Value(text, cb)); });
    }

    static void Comment(void* ctx, const xmlChar* text) {
        auto self = static_cast<Recorder*>(ctx);
        self->Guard([&] { self->Leaf(XmlNodeType_Comment, kNone, self->Value(text, -1)); });
    }

    static void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
        auto self = static_cast<Recorder*>(ctx);
        // The target is stored as the local name, so the name getters return it. Missing data
        // gives an empty value.
        self->Guard([&] { self->Leaf(XmlNodeType_ProcessingInstruction, self->Name(target), self->Value(data, -1)); });
    }

    // XmlLite with DtdProcessing_Prohibit fails at the DOCTYPE; here the parse stops there,
    // before the internal subset (entity declarations) is read.
    static void RefuseDtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        auto self = static_cast<Recorder*>(ctx);
        self->fDtd = true;
        xmlStopParser(self->ctxt);
    }

    // Errors are answers, not output.
    static void KeepError(void* ctx, xmlErrorPtr error) {
        auto self = static_cast<Recorder*>(ctx);
        // Warnings and recoverable errors are passed over. The first fatal code is kept, so that a
        // later one cannot replace it.
        if (self != nullptr && error != nullptr && error->level == XML_ERR_FATAL && self->firstError == 0) {
            self->firstError = error->code;
        }
    }

private:
    // The callbacks run inside C code, which an exception must not cross, so running out of memory
    // becomes a flag and a stopped parser. Callbacks that still arrive do nothing: the lists may
    // lack a node by then, and EndElement, for one, relies on the last node being there.
    template <class F>
    void Guard(F&& f) {
        if (fNoMemory) return;
        try {
            f();
        } catch (const std::bad_alloc&) {
            fNoMemory = true;
            xmlStopParser(ctxt);
        }
    }

    void Leaf(XmlNodeType type, uint32_t local, uint32_t value) {
        nodes.push_back({type, m_depth, local, kNone, kNone, value, 0, 0, false});
        m_fInText = false;
    }

    // Names and namespace URIs come from the parser's dictionary or its namespace table, the
    // same pointer for the same text: each is converted once.
    uint32_t Name(const xmlChar* name) {
        if (name == nullptr) return kNone;
        // The map compares addresses, not text. Pass only pointers whose text stays in place for
        // the whole parse; a reused temporary buffer would be given the name first seen at its
        // address.
        auto found = m_names.find(name);
        if (found != m_names.end()) return found->second;
        uint32_t index = Value(name, -1);
        m_names.emplace(name, index);
        return index;
    }

    // A negative cb means that the text is null-terminated. Each call adds a string, even for text
    // seen before, and null text gives an empty string, not kNone.
    uint32_t Value(const xmlChar* text, int cb) {
        strings.emplace_back();
        if (text != nullptr) Append(strings.back(), text, cb < 0 ? xmlStrlen(text) : cb);
        m_fInText = false;
        return static_cast<uint32_t>(strings.size() - 1);
    }

    // Without entity substitution the parser hands an attribute's '&' on as "&#38;" (every
    // other reference it has replaced).
    uint32_t AttributeValue(const xmlChar* begin, const xmlChar* end) {
        // The parser's value has no terminator, only an end pointer, and must not be edited in
        // place, hence the copy.
        std::string text(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
        // The search goes on behind the '&' just written, so that a result is not replaced a
        // second time: "&#38;#38;", from "&amp;#38;" in the document, ends as "&#38;".
        for (size_t at = text.find("&#38;"); at != std::string::npos; at = text.find("&#38;", at + 1)) {
            text.replace(at, 5, "&");
        }
        // Value and not Name, because this buffer is gone on return and its address may be used
        // again.
        return Value(BAD_CAST text.c_str(), static_cast<int>(text.size()));
    }

    static void Append(std::u16string& out, const xmlChar* text, int cb) {
        if (cb <= 0) return;
        // Mostly ASCII: widened as it is read.
        size_t at = out.size();
        // Room for one unit per byte, cut back below to the leading ASCII run. For "aé", bytes 61
        // C3 A9, the string grows to 3, shrinks to 1 after the 'a', and the two bytes left convert
        // to one unit, for a final size of 2.
        out.resize(at + static_cast<size_t>(cb));
        int i = 0;
        for (; i < cb && text[i] < 0x80; ++i) out[at + static_cast<size_t>(i)] = static_cast<char16_t>(text[i]);
        at += static_cast<size_t>(i);
        out.resize(at);
        if (i == cb) return;
        auto bytes = reinterpret_cast<const char*>(text + i);
        int cwc = MultiByteToWideChar(CP_UTF8, 0, bytes, cb - i, nullptr, 0);
        out.resize(at + static_cast<size_t>(cwc));
        MultiByteToWideChar(CP_UTF8, 0, bytes, cb - i, &out[at], cwc);
    }

    UINT m_depth = 0;
    bool m_fInText = false;
    std::unordered_map<const xmlChar*, uint32_t> m_names;
};

// A cursor over the recorded nodes: SetInput takes in the bytes, the first Read parses them all,
// and each Read then steps m_next. While m_pAttribute is set, so is m_pNode, and the getters
// answer for the attribute instead of the node. Both point into the Recorder's vectors, which do
// not grow after the parse.
class XmlReader final : public IXmlReader {
public:
    // ---- IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_IXmlReader) return E_NOINTERFACE;
        *ppvObject = static_cast<IXmlReader*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG cRef = InterlockedDecrement(&m_cRef);
        if (cRef == 0) delete this;
        return static_cast<ULONG>(cRef);
    }

    // ---- IXmlReader
    HRESULT STDMETHODCALLTYPE SetInput(IUnknown* pInput) override {
        // The old document goes even if the new input fails. Properties set earlier, such as the
        // maximum depth, stay.
        Reset();
        if (pInput == nullptr) return S_OK;
        ISequentialStream* pStream = nullptr;
        HRESULT hr = pInput->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&pStream));
        // IStream begins with the methods of ISequentialStream, so its pointer serves for Read as
        // well.
        if (FAILED(hr)) hr = pInput->QueryInterface(IID_IStream, reinterpret_cast<void**>(&pStream));
        if (FAILED(hr)) return E_NOINTERFACE;
        try {
            BYTE buffer[16384];
            for (;;) {
                ULONG cbRead = 0;
                hr = pStream->Read(buffer, sizeof buffer, &cbRead);
                if (FAILED(hr) || cbRead == 0) break;
                // Tested before appending, so the buffer never passes the limit; an input of
                // exactly kMaxInput bytes is accepted.
                if (m_input.size() + cbRead > kMaxInput) {
                    hr = MX_E_INPUTEND;
                    break;
                }
                m_input.append(reinterpret_cast<const char*>(buffer), cbRead);
                // A short read reports S_FALSE with its last bytes, so these are appended before
                // the loop ends.
                if (hr == S_FALSE) break;
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        pStream->Release();
        if (FAILED(hr)) {
            // Drops the bytes read so far; Read then answers E_UNEXPECTED, as with no input.
            Reset();
            return hr;
        }
        m_fInput = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetProperty(UINT nProperty, LONG_PTR* ppValue) override {
        if (ppValue == nullptr) return E_INVALIDARG;
        switch (nProperty) {
            case XmlReaderProperty_DtdProcessing: *ppValue = DtdProcessing_Prohibit; return S_OK;
            case XmlReaderProperty_MaxElementDepth: *ppValue = static_cast<LONG_PTR>(m_maxDepth); return S_OK;
            default: return E_NOTIMPL;
        }
    }

    HRESULT STDMETHODCALLTYPE SetProperty(UINT nProperty, LONG_PTR pValue) override {
        switch (nProperty) {
            case XmlReaderProperty_DtdProcessing:
                return pValue == DtdProcessing_Prohibit ? S_OK : E_NOTIMPL;
            case XmlReaderProperty_MaxElementDepth:
                if (pValue < 0) return E_INVALIDARG;
                // Zero means no limit. Next tests the depth as it hands nodes out, so a change
                // also applies to a document already parsed.
                m_maxDepth = static_cast<UINT>(pValue);
                return S_OK;
            default: return E_NOTIMPL;
        }
    }

    HRESULT STDMETHODCALLTYPE Read(XmlNodeType* pNodeType) override {
        HRESULT hr = Next();
        if (pNodeType != nullptr) *pNodeType = hr == S_OK ? m_pNode->type : XmlNodeType_None;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetNodeType(XmlNodeType* pNodeType) override {
        if (pNodeType == nullptr) return E_INVALIDARG;
        *pNodeType = m_pAttribute != nullptr ? XmlNodeType_Attribute : m_pNode != nullptr ? m_pNode->type
                                                                                         : XmlNodeType_None;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveToFirstAttribute() override {
        if (m_pNode == nullptr || m_pNode->cAttributes == 0) return S_FALSE;
        m_pAttribute = &m_recorder.attributes[m_pNode->firstAttribute];
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveToNextAttribute() override {
        if (m_pAttribute == nullptr) return MoveToFirstAttribute();
        // The end of the run is formed by pointer arithmetic, since indexing one past it could
        // fall outside the vector. At the last attribute the cursor stays where it is.
        if (m_pAttribute + 1 == &m_recorder.attributes[m_pNode->firstAttribute] + m_pNode->cAttributes) return S_FALSE;
        ++m_pAttribute;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveToAttributeByName(LPCWSTR pwszLocalName, LPCWSTR pwszNamespaceUri) override {
        if (pwszLocalName == nullptr) return E_INVALIDARG;
        if (m_pNode == nullptr) return S_FALSE;
        // A null namespace matches attributes without one, as their kNone also reads as empty. If
        // nothing matches, the cursor does not move.
        std::u16string local(pwszLocalName), ns(pwszNamespaceUri != nullptr ? pwszNamespaceUri : u"");
        for (uint32_t i = 0; i < m_pNode->cAttributes; ++i) {
            const Attribute& a = m_recorder.attributes[m_pNode->firstAttribute + i];
            if (Text(a.local) == local && Text(a.ns) == ns) {
                m_pAttribute = &a;
                return S_OK;
            }
        }
        return S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE MoveToElement() override {
        if (m_pAttribute == nullptr) return S_FALSE;
        m_pAttribute = nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetQualifiedName(LPCWSTR* ppwsz, UINT* pcwch) override {
        // Joins the two parts into a member string, so the pointer given out lasts only until the
        // next call of this method. The other getters return recorded strings, which last until
        // the next SetInput or the reader's end.
        uint32_t prefix = m_pAttribute != nullptr ? m_pAttribute->prefix : m_pNode != nullptr ? m_pNode->prefix : kNone;
        uint32_t local = m_pAttribute != nullptr ? m_pAttribute->local : m_pNode != nullptr ? m_pNode->local : kNone;
        try {
            m_strQualifiedName = Text(prefix);
            if (!m_strQualifiedName.empty()) m_strQualifiedName += u':';
            m_strQualifiedName += Text(local);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return Give(m_strQualifiedName, ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetNamespaceUri(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(Text(m_pAttribute != nullptr ? m_pAttribute->ns : m_pNode != nullptr ? m_pNode->ns : kNone), ppwsz,
                    pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetLocalName(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(Text(m_pAttribute != nullptr ? m_pAttribute->local : m_pNode != nullptr ? m_pNode->local : kNone),
                    ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetPrefix(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(Text(m_pAttribute != nullptr ? m_pAttribute->prefix : m_pNode != nullptr ? m_pNode->prefix : kNone),
                    ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(Text(m_pAttribute != nullptr ? m_pAttribute->value : m_pNode != nullptr ? m_pNode->value : kNone),
                    ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE ReadValueChunk(WCHAR*, UINT, UINT* pcwchRead) override {
        if (pcwchRead != nullptr) *pcwchRead = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetBaseUri(LPCWSTR* ppwsz, UINT* pcwch) override { return Give(Text(kNone), ppwsz, pcwch); }
    BOOL STDMETHODCALLTYPE IsDefault() override { return FALSE; }
    BOOL STDMETHODCALLTYPE IsEmptyElement() override {
        return m_pNode != nullptr && m_pAttribute == nullptr && m_pNode->fEmpty ? TRUE : FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetLineNumber(UINT* pn) override {
        // Nodes carry no source position, so there is none to report.
        if (pn != nullptr) *pn = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetLinePosition(UINT* pn) override {
        if (pn != nullptr) *pn = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeCount(UINT* pn) override {
        if (pn == nullptr) return E_INVALIDARG;
        *pn = m_pNode != nullptr ? m_pNode->cAttributes : 0;
        return S_OK;
    }
    // An attribute counts as one level below its element: on an attribute of the root the depth is
    // 1.
    HRESULT STDMETHODCALLTYPE GetDepth(UINT* pn) override {
        if (pn == nullptr) return E_INVALIDARG;
        *pn = m_pNode == nullptr ? 0 : m_pNode->depth + (m_pAttribute != nullptr ? 1 : 0);
        return S_OK;
    }
    // Becomes true when a Read runs past the last node of a well-formed document, not on reaching
    // that node and not after an error.
    BOOL STDMETHODCALLTYPE IsEOF() override { return m_fEof ? TRUE : FALSE; }

private:
    // Private, so that the reader can be destroyed only through Release.
    ~XmlReader() = default;

    // The node and attribute pointers must be cleared with the Recorder they point into. The new
    // Recorder also empties the name map, whose keys are addresses from a parser already freed.
    void Reset() {
        std::string().swap(m_input);
        m_recorder = Recorder();
        m_fInput = m_fParsed = m_fEof = false;
        m_hrEnd = S_FALSE;
        m_next = 0;
        m_pNode = nullptr;
        m_pAttribute = nullptr;
    }

    // m_hrEnd: what reading gives after the last node, S_FALSE for a whole document.
    void Parse() {
        if (m_input.empty() || m_input.size() > static_cast<size_t>(INT32_MAX)) {
            m_hrEnd = MX_E_INPUTEND;
            return;
        }
        xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(m_input.data(), static_cast<int>(m_input.size()));
        if (ctxt == nullptr) {
            m_hrEnd = E_OUTOFMEMORY;
            return;
        }
        // Set before the handler table is replaced below, since the options can change that table.
        // Without XML_PARSE_HUGE libxml2 keeps its built-in limits, such as the one on nesting,
        // and a document beyond them ends as a syntax error.
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        try {
            // About what an XMP packet holds for its size, so that the lists seldom grow.
            m_recorder.nodes.reserve(m_input.size() / 40);
            // A packet of 12,000 bytes gets room for 300 nodes, 200 attributes and 600 strings.
            m_recorder.attributes.reserve(m_input.size() / 60);
            m_recorder.strings.reserve(m_input.size() / 20);
        } catch (const std::bad_alloc&) {
            xmlFreeParserCtxt(ctxt);
            m_hrEnd = E_OUTOFMEMORY;
            return;
        }
        // Only the recording callbacks: nothing builds a tree or looks up an entity beyond
        // the five the parser knows itself.
        xmlSAXHandler sax = {};
        // Without this mark libxml2 would use the older callbacks, which know no namespaces, and
        // ignore the startElementNs and endElementNs set here.
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = Recorder::StartElement;
        sax.endElementNs = Recorder::EndElement;
        sax.characters = Recorder::Characters;
        // Blank text between elements can arrive by this callback; the shared handler keeps it in
        // its place among the nodes.
        sax.ignorableWhitespace = Recorder::Characters;
        sax.cdataBlock = Recorder::Cdata;
        sax.comment = Recorder::Comment;
        sax.processingInstruction = Recorder::ProcessingInstruction;
        sax.internalSubset = Recorder::RefuseDtd;
        sax.serror = Recorder::KeepError;
        *ctxt->sax = sax;
        // The parser passes userData to each callback, and the callbacks cast it to Recorder.
        ctxt->userData = &m_recorder;
        m_recorder.ctxt = ctxt;
        xmlParseDocument(ctxt);
        // Has to be read before the context is freed.
        bool fWellFormed = ctxt->wellFormed != 0 && m_recorder.firstError == 0;
        m_recorder.ctxt = nullptr;
        xmlFreeParserCtxt(ctxt);
        // Freed only after the context, which may read from these bytes. Swapping gives the memory
        // back, where clear() could keep it; the nodes hold their own copies.
        std::string().swap(m_input);
        // Causes that stop the parse deliberately are tested before the general syntax error, so
        // that whatever state the halted parser is in cannot hide them.
        if (m_recorder.fNoMemory || m_recorder.firstError == XML_ERR_NO_MEMORY) {
            m_hrEnd = E_OUTOFMEMORY;
        } else if (m_recorder.fDtd) {
            m_hrEnd = WC_E_DTDPROHIBITED;
        } else if (!fWellFormed) {
            m_hrEnd = WC_E_SYNTAX;
        }
    }

    HRESULT Next() {
        m_pAttribute = nullptr;
        if (!m_fInput) return E_UNEXPECTED;
        if (!m_fParsed) {
            m_fParsed = true;
            Parse();
        }
        // Nodes recorded before memory ran out are not handed out, unlike those before a syntax
        // error.
        if (m_hrEnd == E_OUTOFMEMORY) return m_hrEnd;
        if (m_next >= m_recorder.nodes.size()) {
            m_pNode = nullptr;
            m_fEof = m_hrEnd == S_FALSE;
            return m_hrEnd;
        }
        const Node& node = m_recorder.nodes[m_next];
        // With a limit of 1 the root, at depth 0, is read and its first child element, at depth 1,
        // fails.
        if (node.type == XmlNodeType_Element && m_maxDepth != 0 && node.depth >= m_maxDepth) {
            m_pNode = nullptr;
            // Skips the remaining nodes, so that further Reads repeat the same error.
            m_next = m_recorder.nodes.size();
            return m_hrEnd = SC_E_MAXELEMENTDEPTH;
        }
        ++m_next;
        m_pNode = &node;
        // Whitespace-only text is XmlLite's Whitespace node.
        if (node.type == XmlNodeType_Text && IsXmlSpace(m_recorder.strings[node.value])) {
            // Changed in the stored node, which m_pNode also points to, so Read and GetNodeType
            // both report the new type. m_next has already moved on, hence the minus one.
            m_recorder.nodes[m_next - 1].type = XmlNodeType_Whitespace;
        }
        return S_OK;
    }

    const std::u16string& Text(uint32_t index) const {
        static const std::u16string kEmpty;
        return index == kNone ? kEmpty : m_recorder.strings[index];
    }

    // Lends the string without copying it; the caller must not free it. The length is optional and
    // counts UTF-16 units without the terminator.
    static HRESULT Give(const std::u16string& text, LPCWSTR* ppwsz, UINT* pcwch) {
        if (ppwsz == nullptr) return E_INVALIDARG;
        *ppwsz = text.c_str();
        if (pcwch != nullptr) *pcwch = static_cast<UINT>(text.size());
        return S_OK;
    }

    // Starts at 1, the reference that CreateXmlReader holds and releases.
    volatile LONG m_cRef = 1;
    std::string m_input;
    Recorder m_recorder;
    UINT m_maxDepth = 0;
    bool m_fInput = false;
    bool m_fParsed = false;
    bool m_fEof = false;
    HRESULT m_hrEnd = S_FALSE;
    size_t m_next = 0;
    const Node* m_pNode = nullptr;
    const Attribute* m_pAttribute = nullptr;
    std::u16string m_strQualifiedName;
};

}  // namespace

HRESULT CreateXmlReader(REFIID riid, void** ppvObject, IMalloc* pMalloc) {
    if (ppvObject == nullptr) return E_INVALIDARG;
    *ppvObject = nullptr;
    // The reader allocates with new and the standard containers, so a caller's own allocator is
    // refused rather than ignored.
    if (pMalloc != nullptr) return E_INVALIDARG;
    static std::once_flag once;
    // libxml2 wants its global state set up before several threads use it; call_once makes
    // concurrent first calls wait for that.
    std::call_once(once, [] { xmlInitParser(); });
    XmlReader* reader = new (std::nothrow) XmlReader();
    if (reader == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = reader->QueryInterface(riid, ppvObject);
    // Drops the creator's reference. After a successful QueryInterface the caller holds the one
    // left; after a failed one the count reaches 0 and the reader is deleted.
    reader->Release();
    return hr;
}
