// Stand-in for XmlLite's reader (xmllite.h), for the native build: the same interface, written
// from its public documentation, over libxml2 (platform/posix/XmlLite.cpp). Only the reader,
// and only what a pull reader of a trusted-nothing document needs: a DTD is always refused, as
// XmlLite refuses one by default (DtdProcessing_Prohibit), so no entity beyond the five
// predefined ones and character references is ever known; nothing is fetched.
#pragma once

#include "platform/posix/Win32.h"

typedef intptr_t LONG_PTR;
struct IMalloc;  // CreateXmlReader takes one; the stand-in allocates on its own

enum XmlNodeType {
    XmlNodeType_None = 0,
    XmlNodeType_Element = 1,
    XmlNodeType_Attribute = 2,
    XmlNodeType_Text = 3,
    XmlNodeType_CDATA = 4,
    XmlNodeType_ProcessingInstruction = 7,
    XmlNodeType_Comment = 8,
    XmlNodeType_DocumentType = 10,
    XmlNodeType_Whitespace = 13,
    XmlNodeType_EndElement = 15,
    XmlNodeType_XmlDeclaration = 17,
};

enum DtdProcessing { DtdProcessing_Prohibit = 0, DtdProcessing_Parse = 1 };

enum XmlReaderProperty {
    XmlReaderProperty_MultiLanguage = 0,
    XmlReaderProperty_ConformanceLevel = 1,
    XmlReaderProperty_RandomAccess = 2,
    XmlReaderProperty_XmlResolver = 3,
    XmlReaderProperty_DtdProcessing = 4,
    XmlReaderProperty_ReadState = 5,
    XmlReaderProperty_MaxElementDepth = 6,
    XmlReaderProperty_MaxEntityExpansion = 7,
};

// The errors the stand-in reports, with XmlLite's values.
#define MX_E_INPUTEND ((HRESULT)0xC00CEE01L)
#define WC_E_SYNTAX ((HRESULT)0xC00CEE2DL)
#define WC_E_DTDPROHIBITED ((HRESULT)0xC00CEE4FL)
#define SC_E_MAXELEMENTDEPTH ((HRESULT)0xC00CEE81L)

inline constexpr IID IID_IXmlReader = {0x7279FC81, 0x709D, 0x4095,
                                       {0xB6, 0x3D, 0x69, 0xFE, 0x4B, 0x0D, 0x90, 0x30}};

struct IXmlReader : IUnknown {
    // The input: an ISequentialStream or IStream, read from its current position (the
    // stand-in reads it whole here, up to 64 MiB, and holds no reference after). Null resets.
    virtual HRESULT STDMETHODCALLTYPE SetInput(IUnknown* pInput) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT nProperty, LONG_PTR* ppValue) = 0;
    // DtdProcessing (Prohibit only) and MaxElementDepth (0: no limit) are kept; others E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE SetProperty(UINT nProperty, LONG_PTR pValue) = 0;
    // S_OK with the next node (the stand-in gives no XmlNodeType_XmlDeclaration); S_FALSE with
    // XmlNodeType_None at the end; an error code for a malformed document, once it is reached,
    // and on every call after.
    virtual HRESULT STDMETHODCALLTYPE Read(XmlNodeType* pNodeType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNodeType(XmlNodeType* pNodeType) = 0;
    // S_FALSE when there is no (further) attribute; the reader then stays where it was.
    virtual HRESULT STDMETHODCALLTYPE MoveToFirstAttribute() = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveToNextAttribute() = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveToAttributeByName(LPCWSTR pwszLocalName, LPCWSTR pwszNamespaceUri) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveToElement() = 0;
    // The strings stay valid until the next Read or move; their lengths exclude the NUL that
    // ends them. The length pointer may be null.
    virtual HRESULT STDMETHODCALLTYPE GetQualifiedName(LPCWSTR* ppwszQualifiedName, UINT* pcwchQualifiedName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNamespaceUri(LPCWSTR* ppwszNamespaceUri, UINT* pcwchNamespaceUri) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLocalName(LPCWSTR* ppwszLocalName, UINT* pcwchLocalName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrefix(LPCWSTR* ppwszPrefix, UINT* pcwchPrefix) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR* ppwszValue, UINT* pcwchValue) = 0;
    // Not in the stand-in (E_NOTIMPL): ReadValueChunk, GetLineNumber, GetLinePosition.
    virtual HRESULT STDMETHODCALLTYPE ReadValueChunk(WCHAR* pwchBuffer, UINT cwchChunkSize, UINT* pcwchRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBaseUri(LPCWSTR* ppwszBaseUri, UINT* pcwchBaseUri) = 0;
    virtual BOOL STDMETHODCALLTYPE IsDefault() = 0;
    // An element written <a/>, not <a></a> (the stand-in cannot tell the two apart: both are
    // empty, and neither is followed by an EndElement).
    virtual BOOL STDMETHODCALLTYPE IsEmptyElement() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLineNumber(UINT* pnLineNumber) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLinePosition(UINT* pnLinePosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeCount(UINT* pnAttributeCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDepth(UINT* pnDepth) = 0;
    virtual BOOL STDMETHODCALLTYPE IsEOF() = 0;
};

// riid IID_IXmlReader (or IID_IUnknown); pMalloc must be null in the stand-in.
CORVEL_PAL_API HRESULT CreateXmlReader(REFIID riid, void** ppvObject, IMalloc* pMalloc);
