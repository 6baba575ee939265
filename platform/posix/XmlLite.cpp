// The stand-in XmlLite reader over libxml2: the document is parsed whole into a tree when it
// is first read (a DTD stops the parse the moment it starts), then walked by libxml2's own
// reader, which gives XmlLite's node model: qualified names resolved to namespace URIs,
// attributes visited in place, depth counted from the root element.
#include "platform/posix/XmlLite.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <mutex>
#include <new>
#include <string>

namespace {

constexpr size_t kMaxInput = 64u << 20;

// What the parse saw, for the SAX hooks below (the parser context's _private).
struct ParseState {
    bool fDtd = false;
    int firstError = 0;  // libxml2's code of the first fatal error
};

// XmlLite with DtdProcessing_Prohibit fails at the DOCTYPE; here the parse stops there,
// before the internal subset (entity declarations) is read.
void RefuseDtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseState*>(ctxt->_private)->fDtd = true;
    xmlStopParser(ctxt);
}

// Errors are answers, not output.
void KeepError(void* userData, xmlErrorPtr error) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(userData);
    auto state = ctxt != nullptr ? static_cast<ParseState*>(ctxt->_private) : nullptr;
    if (state != nullptr && error != nullptr && error->level == XML_ERR_FATAL && state->firstError == 0) {
        state->firstError = error->code;
    }
}

void AppendUtf16(std::u16string& out, const xmlChar* text) {
    out.clear();
    if (text == nullptr) return;
    // Names and namespace URIs are ASCII nearly always: widened as they are read.
    const xmlChar* p = text;
    for (; *p != 0 && *p < 0x80; ++p) out += static_cast<char16_t>(*p);
    if (*p == 0) return;
    out.clear();
    int cb = static_cast<int>(xmlStrlen(text));
    auto bytes = reinterpret_cast<const char*>(text);
    int cwc = MultiByteToWideChar(CP_UTF8, 0, bytes, cb, nullptr, 0);
    out.resize(static_cast<size_t>(cwc));
    MultiByteToWideChar(CP_UTF8, 0, bytes, cb, &out[0], cwc);
}

bool IsXmlSpace(const xmlChar* text) {
    for (; *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    }
    return true;
}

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
        Reset();
        if (pInput == nullptr) return S_OK;
        ISequentialStream* pStream = nullptr;
        HRESULT hr = pInput->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&pStream));
        if (FAILED(hr)) hr = pInput->QueryInterface(IID_IStream, reinterpret_cast<void**>(&pStream));
        if (FAILED(hr)) return E_NOINTERFACE;
        try {
            BYTE buffer[16384];
            for (;;) {
                ULONG cbRead = 0;
                hr = pStream->Read(buffer, sizeof buffer, &cbRead);
                if (FAILED(hr) || cbRead == 0) break;
                if (m_input.size() + cbRead > kMaxInput) {
                    hr = MX_E_INPUTEND;
                    break;
                }
                m_input.append(reinterpret_cast<const char*>(buffer), cbRead);
                if (hr == S_FALSE) break;
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        pStream->Release();
        if (FAILED(hr)) {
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
                m_maxDepth = static_cast<UINT>(pValue);
                return S_OK;
            default: return E_NOTIMPL;
        }
    }

    HRESULT STDMETHODCALLTYPE Read(XmlNodeType* pNodeType) override {
        XmlNodeType type = XmlNodeType_None;
        HRESULT hr = Next(type);
        m_type = SUCCEEDED(hr) ? type : XmlNodeType_None;
        if (pNodeType != nullptr) *pNodeType = m_type;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetNodeType(XmlNodeType* pNodeType) override {
        if (pNodeType == nullptr) return E_INVALIDARG;
        *pNodeType = m_fOnAttribute ? XmlNodeType_Attribute : m_type;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveToFirstAttribute() override {
        if (m_pWalker == nullptr || m_type != XmlNodeType_Element) return S_FALSE;
        if (xmlTextReaderMoveToFirstAttribute(m_pWalker) != 1) return S_FALSE;
        m_fOnAttribute = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveToNextAttribute() override {
        if (m_pWalker == nullptr || m_type != XmlNodeType_Element) return S_FALSE;
        if (!m_fOnAttribute) return MoveToFirstAttribute();
        return xmlTextReaderMoveToNextAttribute(m_pWalker) == 1 ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE MoveToAttributeByName(LPCWSTR pwszLocalName, LPCWSTR pwszNamespaceUri) override {
        if (pwszLocalName == nullptr) return E_INVALIDARG;
        if (m_pWalker == nullptr || m_type != XmlNodeType_Element) return S_FALSE;
        std::string local, uri;
        if (!ToUtf8(pwszLocalName, local) || !ToUtf8(pwszNamespaceUri, uri)) return E_OUTOFMEMORY;
        auto ns = uri.empty() ? nullptr : reinterpret_cast<const xmlChar*>(uri.c_str());
        if (xmlTextReaderMoveToAttributeNs(m_pWalker, reinterpret_cast<const xmlChar*>(local.c_str()), ns) != 1) {
            return S_FALSE;
        }
        m_fOnAttribute = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveToElement() override {
        if (!m_fOnAttribute) return S_FALSE;
        xmlTextReaderMoveToElement(m_pWalker);
        m_fOnAttribute = false;
        return S_OK;
    }

    // Only elements, attributes and processing instructions have names in XmlLite (libxml2
    // names text "#text" and so on).
    HRESULT STDMETHODCALLTYPE GetQualifiedName(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(IsNamed() ? xmlTextReaderConstName : nullptr, m_strQualifiedName, ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetNamespaceUri(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(IsNamed() ? xmlTextReaderConstNamespaceUri : nullptr, m_strNamespaceUri, ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetLocalName(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(IsNamed() ? xmlTextReaderConstLocalName : nullptr, m_strLocalName, ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetPrefix(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(IsNamed() ? xmlTextReaderConstPrefix : nullptr, m_strPrefix, ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR* ppwsz, UINT* pcwch) override {
        // An element's value is empty, as in XmlLite.
        if (m_type == XmlNodeType_Element && !m_fOnAttribute) return Give(nullptr, m_strValue, ppwsz, pcwch);
        return Give(xmlTextReaderConstValue, m_strValue, ppwsz, pcwch);
    }
    HRESULT STDMETHODCALLTYPE ReadValueChunk(WCHAR*, UINT, UINT* pcwchRead) override {
        if (pcwchRead != nullptr) *pcwchRead = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetBaseUri(LPCWSTR* ppwsz, UINT* pcwch) override {
        return Give(nullptr, m_strBaseUri, ppwsz, pcwch);
    }
    BOOL STDMETHODCALLTYPE IsDefault() override { return FALSE; }
    BOOL STDMETHODCALLTYPE IsEmptyElement() override {
        return m_type == XmlNodeType_Element && !m_fOnAttribute && m_fEmpty ? TRUE : FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetLineNumber(UINT* pn) override {
        if (pn != nullptr) *pn = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetLinePosition(UINT* pn) override {
        if (pn != nullptr) *pn = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeCount(UINT* pn) override {
        if (pn == nullptr) return E_INVALIDARG;
        *pn = m_pWalker != nullptr && m_type == XmlNodeType_Element
                  ? static_cast<UINT>(xmlTextReaderAttributeCount(m_pWalker)) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDepth(UINT* pn) override {
        if (pn == nullptr) return E_INVALIDARG;
        int depth = m_pWalker != nullptr && m_type != XmlNodeType_None ? xmlTextReaderDepth(m_pWalker) : 0;
        *pn = depth > 0 ? static_cast<UINT>(depth) : 0;
        return S_OK;
    }
    BOOL STDMETHODCALLTYPE IsEOF() override { return m_fEof ? TRUE : FALSE; }

    ~XmlReader() { Reset(); }

private:
    bool IsNamed() const {
        return m_fOnAttribute || m_type == XmlNodeType_Element || m_type == XmlNodeType_EndElement ||
               m_type == XmlNodeType_ProcessingInstruction;
    }

    void Reset() {
        if (m_pWalker != nullptr) xmlFreeTextReader(m_pWalker);
        if (m_pDoc != nullptr) xmlFreeDoc(m_pDoc);
        m_pWalker = nullptr;
        m_pDoc = nullptr;
        std::string().swap(m_input);
        m_fInput = m_fParsed = m_fExtraContent = m_fEof = m_fEmpty = m_fSkipEnd = m_fOnAttribute = false;
        m_hrFailure = S_OK;
        m_type = XmlNodeType_None;
    }

    HRESULT Parse() {
        if (m_input.size() > static_cast<size_t>(INT32_MAX)) return MX_E_INPUTEND;
        xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(m_input.data(), static_cast<int>(m_input.size()));
        if (ctxt == nullptr) return m_input.empty() ? MX_E_INPUTEND : E_OUTOFMEMORY;
        ParseState state;
        ctxt->_private = &state;
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ctxt->sax->internalSubset = RefuseDtd;
        ctxt->sax->externalSubset = nullptr;
        ctxt->sax->serror = KeepError;
        ctxt->sax->initialized = XML_SAX2_MAGIC;
        xmlParseDocument(ctxt);
        xmlDocPtr doc = ctxt->myDoc;
        ctxt->myDoc = nullptr;
        // Past the root element's end the document was whole: XmlLite gives every node before
        // it fails on the rest.
        bool fWhole = ctxt->wellFormed || (state.firstError == XML_ERR_DOCUMENT_END && !state.fDtd);
        bool fNoMemory = state.firstError == XML_ERR_NO_MEMORY;
        m_fExtraContent = !ctxt->wellFormed;
        xmlFreeParserCtxt(ctxt);
        std::string().swap(m_input);
        if (!fWhole || doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
            if (doc != nullptr) xmlFreeDoc(doc);
            return state.fDtd ? WC_E_DTDPROHIBITED : fNoMemory ? E_OUTOFMEMORY : WC_E_SYNTAX;
        }
        m_pWalker = xmlReaderWalker(doc);
        if (m_pWalker == nullptr) {
            xmlFreeDoc(doc);
            return E_OUTOFMEMORY;
        }
        m_pDoc = doc;
        return S_OK;
    }

    HRESULT Next(XmlNodeType& type) {
        if (!m_fInput) return E_UNEXPECTED;
        if (!m_fParsed) {
            m_fParsed = true;
            m_hrFailure = Parse();
        }
        if (FAILED(m_hrFailure)) return m_hrFailure;
        if (m_fEof) return S_FALSE;
        if (m_fOnAttribute) {
            xmlTextReaderMoveToElement(m_pWalker);
            m_fOnAttribute = false;
        }
        for (;;) {
            int r = xmlTextReaderRead(m_pWalker);
            if (r < 0) return m_hrFailure = WC_E_SYNTAX;
            if (r == 0) {
                if (m_fExtraContent) return m_hrFailure = WC_E_SYNTAX;
                m_fEof = true;
                return S_FALSE;
            }
            int depth = xmlTextReaderDepth(m_pWalker);
            int kind = xmlTextReaderNodeType(m_pWalker);
            // A childless element is empty here, and the walker still gives it an end.
            bool fSkipEnd = m_fSkipEnd;
            m_fSkipEnd = false;
            if (kind == XML_READER_TYPE_END_ELEMENT && fSkipEnd && depth == m_emptyDepth) continue;
            switch (kind) {
                case XML_READER_TYPE_ELEMENT:
                    if (m_maxDepth != 0 && static_cast<UINT>(depth) >= m_maxDepth) {
                        return m_hrFailure = SC_E_MAXELEMENTDEPTH;
                    }
                    m_fEmpty = xmlTextReaderIsEmptyElement(m_pWalker) == 1;
                    m_fSkipEnd = m_fEmpty;
                    m_emptyDepth = depth;
                    type = XmlNodeType_Element;
                    return S_OK;
                case XML_READER_TYPE_END_ELEMENT: type = XmlNodeType_EndElement; return S_OK;
                case XML_READER_TYPE_TEXT: {
                    const xmlChar* value = xmlTextReaderConstValue(m_pWalker);
                    type = value == nullptr || IsXmlSpace(value) ? XmlNodeType_Whitespace : XmlNodeType_Text;
                    return S_OK;
                }
                case XML_READER_TYPE_CDATA: type = XmlNodeType_CDATA; return S_OK;
                case XML_READER_TYPE_PROCESSING_INSTRUCTION: type = XmlNodeType_ProcessingInstruction; return S_OK;
                case XML_READER_TYPE_COMMENT: type = XmlNodeType_Comment; return S_OK;
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: type = XmlNodeType_Whitespace; return S_OK;
                default: continue;  // nothing else is in a tree without a DTD
            }
        }
    }

    HRESULT Give(const xmlChar* (*get)(xmlTextReaderPtr), std::u16string& buffer, LPCWSTR* ppwsz, UINT* pcwch) {
        if (ppwsz == nullptr) return E_INVALIDARG;
        *ppwsz = nullptr;
        if (pcwch != nullptr) *pcwch = 0;
        try {
            AppendUtf16(buffer, get != nullptr && m_pWalker != nullptr && m_type != XmlNodeType_None
                                    ? get(m_pWalker) : nullptr);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        *ppwsz = buffer.c_str();
        if (pcwch != nullptr) *pcwch = static_cast<UINT>(buffer.size());
        return S_OK;
    }

    static bool ToUtf8(LPCWSTR text, std::string& out) {
        try {
            for (; text != nullptr && *text != 0; ++text) {
                uint32_t u = static_cast<uint16_t>(*text);
                if (u >= 0xD800 && u < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint16_t>(text[1]) - 0xDC00);
                    ++text;
                }
                if (u < 0x80) {
                    out += static_cast<char>(u);
                } else if (u < 0x800) {
                    out += static_cast<char>(0xC0 | (u >> 6));
                    out += static_cast<char>(0x80 | (u & 0x3F));
                } else if (u < 0x10000) {
                    out += static_cast<char>(0xE0 | (u >> 12));
                    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (u & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (u >> 18));
                    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (u & 0x3F));
                }
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    volatile LONG m_cRef = 1;
    std::string m_input;
    xmlDocPtr m_pDoc = nullptr;
    xmlTextReaderPtr m_pWalker = nullptr;
    UINT m_maxDepth = 0;
    bool m_fInput = false;
    bool m_fParsed = false;
    bool m_fExtraContent = false;  // fail where the root element's end was reached
    bool m_fEof = false;
    bool m_fEmpty = false;
    bool m_fSkipEnd = false;
    int m_emptyDepth = 0;
    bool m_fOnAttribute = false;
    HRESULT m_hrFailure = S_OK;
    XmlNodeType m_type = XmlNodeType_None;
    std::u16string m_strQualifiedName, m_strNamespaceUri, m_strLocalName, m_strPrefix, m_strValue, m_strBaseUri;
};

}  // namespace

HRESULT CreateXmlReader(REFIID riid, void** ppvObject, IMalloc* pMalloc) {
    if (ppvObject == nullptr) return E_INVALIDARG;
    *ppvObject = nullptr;
    if (pMalloc != nullptr) return E_INVALIDARG;
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    XmlReader* reader = new (std::nothrow) XmlReader();
    if (reader == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = reader->QueryInterface(riid, ppvObject);
    reader->Release();
    return hr;
}
