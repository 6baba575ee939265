// Construction, destruction and the interface lookup of the filter object.
#include "filter/JpegFilter.h"

JpegFilter::JpegFilter()
    : m_pszFileName(nullptr),
      m_pStream(nullptr),
      m_ullStreamStart(0),
      m_fInitialized(false),
      m_fHarvesting(false),
      m_nMetadataMode(-1),
      m_fPeople(false),
      m_nFormats(-1),
      m_nChunk(0),
      m_cwcTextPos(0),
      m_fValueReturned(false),
      m_gdiplusToken(0) {
    InitializeCriticalSection(&m_csFilter);
    // Each object starts GDI+ for itself, so the library lives exactly as long as some object
    // needs it. A failed start-up leaves the token 0, and Init then fails with FILTER_E_ACCESS.
    GdiplusStartupInput input = {1, nullptr, FALSE, FALSE};
    GdiplusStartup(&m_gdiplusToken, &input, nullptr);
}

JpegFilter::~JpegFilter() {
    // A failed start-up leaves the token 0; shutting that down would end someone else's.
    if (m_gdiplusToken != 0) GdiplusShutdown(m_gdiplusToken);
    delete[] m_pszFileName;
    if (m_pStream != nullptr) m_pStream->Release();
    DeleteCriticalSection(&m_csFilter);
}

HRESULT JpegFilter::InternalQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IUnknown* answer = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IJpegFilter))
        answer = static_cast<IJpegFilter*>(this);
    else if (IsEqualGUID(riid, IID_IFilter))
        answer = static_cast<IFilter*>(this);
    else if (IsEqualGUID(riid, IID_IPersistFile))
        answer = static_cast<IPersistFile*>(this);
    else if (IsEqualGUID(riid, IID_IPersistStream))
        answer = static_cast<IPersistStream*>(this);
    else if (IsEqualGUID(riid, IID_IInitializeWithStream))
        answer = static_cast<IInitializeWithStream*>(this);
    else if (IsEqualGUID(riid, IID_IMetadataMode))
        answer = static_cast<IMetadataMode*>(this);
    else if (IsEqualGUID(riid, IID_IFormatsMode))
        answer = static_cast<IFormatsMode*>(this);
    if (answer == nullptr) return E_NOINTERFACE;
    answer->AddRef();
    *ppv = answer;
    return S_OK;
}
