// The filter object: the COM class JpegFilter. One object per indexed file: bound to a file
// name through IPersistFile, or to a stream the host opened through IPersistStream or
// IInitializeWithStream, harvested by IFilter::Init, then read through the chunk walk.
//
// The class holds the state and the methods of those interfaces. Its IUnknown is supplied by
// the wrapper that created it (a plain object, or one contained in an aggregate), so the
// interfaces share one identity and one count whichever way it was made.
#pragma once

#include "filter/CorvelGuids.h"
#include "filter/Fields.h"
#include "filter/FormatsSetting.h"
#include "filter/IJpegFilter.h"
#include "filter/IMetadataMode.h"
#include "filter/DescriptiveTexts.h"
#include "platform/Gdiplus.h"
#include "platform/Win32.h"

#include <iterator>
#include <string>
#include <vector>

using WString = std::basic_string<WCHAR>;

class JpegFilter : public IJpegFilter,
                   public IFilter,
                   public IPersistFile,
                   public IPersistStream,
                   public IInitializeWithStream,
                   public IMetadataMode,
                   public IFormatsMode {
public:
    // IFilter
    SCODE STDMETHODCALLTYPE Init(ULONG grfFlags, ULONG cAttributes, const FULLPROPSPEC* aAttributes,
                                 ULONG* pFlags) override;
    SCODE STDMETHODCALLTYPE GetChunk(STAT_CHUNK* pStat) override;
    SCODE STDMETHODCALLTYPE GetText(ULONG* pcwcBuffer, WCHAR* awcBuffer) override;
    SCODE STDMETHODCALLTYPE GetValue(PROPVARIANT** ppPropValue) override;
    SCODE STDMETHODCALLTYPE BindRegion(FILTERREGION origPos, REFIID riid, void** ppunk) override;

    // IPersistFile; GetClassID and IsDirty serve IPersistStream too.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, DWORD dwMode) override;
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR pszFileName) override;
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName) override;

    // IPersistStream
    HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // IInitializeWithStream
    HRESULT STDMETHODCALLTYPE Initialize(IStream* pstream, DWORD grfMode) override;

    // IMetadataMode (private: the tool's and the tests' way to choose for one object)
    HRESULT STDMETHODCALLTYPE SetMetadataMode(BOOL fAll) override;
    HRESULT STDMETHODCALLTYPE GetMetadataMode(BOOL* pfAll) override;

    // IFormatsMode (private, as IMetadataMode)
    HRESULT STDMETHODCALLTYPE SetFormats(DWORD dwFormats) override;
    HRESULT STDMETHODCALLTYPE GetFormats(DWORD* pdwFormats) override;

    // The interface lookup every wrapper answers from: IID_IUnknown gives the IJpegFilter
    // pointer, then IJpegFilter, IFilter, IPersistFile, IPersistStream, IInitializeWithStream,
    // IMetadataMode, IFormatsMode in this order. AddRefs the answer.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // The text of one property item's value (ASCII from the ANSI code page, or BYTE as
    // UTF-16LE units), up to its first NUL. Throws std::bad_alloc.
    static WString PropertyItemText(WORD type, const void* value, ULONG length);

    // Builds the contents text and the field texts from a list of property item records, in
    // their order, by the tag table; the texts are expected empty before. Throws std::bad_alloc.
    // fPeople (the setting on): ASCII that is UTF-8 reads as UTF-8, UserComment of type
    // UNDEFINED by its character-code prefix (a UNICODE one without a byte order mark in the
    // TIFF block's order, fBigEndian), and XPKeywords are kept for the Keywords value.
    void WalkItems(const PropertyItem* pItems, UINT cItems, bool fPeople = false, bool fBigEndian = false);

    // With the setting on, after the item walk: the values' fallbacks, the Keywords value and
    // the extra text chunk from what people wrote. Throws std::bad_alloc.
    void ApplyDescriptiveTexts(const corvel::WideTexts& texts);

    // A new VT_VECTOR | VT_LPWSTR value holding copies of the texts, in task memory the caller
    // owns; NULL when the task allocator gives no memory.
    static PROPVARIANT* MakeStringVectorValue(const std::vector<WString>& texts);

    // A new VT_LPWSTR value holding a copy of pszText, in task memory the caller owns;
    // NULL when the task allocator gives no memory.
    static PROPVARIANT* MakeStringValue(LPCWSTR pszText);

protected:
    JpegFilter();
    ~JpegFilter();
    JpegFilter(const JpegFilter&) = delete;
    JpegFilter& operator=(const JpegFilter&) = delete;

private:
    friend struct JpegFilterPeer;  // tests read the state

    void ResetTexts();
    WString& FieldText(corvel::Field field);
    HRESULT HarvestImage(ULONG* pFlags, IStream*& pView);
    bool ReadsPeople() const;
    // Whether Init reads this format: as set through IFormatsMode, else by the machine's setting.
    bool ReadsFormat(corvel::FormatSet format) const;
    HRESULT HarvestDescriptive(const PropertyItem* pItems, UINT cItems, IStream* pView, corvel::ContentRead& content);
    HRESULT HarvestContent(IStream*& pView, bool fGdiplusOpened, corvel::ContentRead& content);
    void WalkContentItems(const corvel::ContentRead& content, bool fPeople);
    HRESULT BindStream(IStream* pStream, bool fInitialize);
    IStream* TakeStream();

    // Bound to at most one of the two at a time: a file name or a stream (AddRef'd), whose
    // data starts where it stood when it was bound.
    LPWSTR m_pszFileName;
    IStream* m_pStream;
    ULONGLONG m_ullStreamStart;
    bool m_fInitialized;  // IInitializeWithStream::Initialize has bound a stream, which it does once
    // Init is reading the stream. The host's code runs meanwhile on Init's thread, under the
    // lock, which is re-entrant: a call it makes back into the object must not change the
    // binding or the walk under the harvest, and is refused with E_UNEXPECTED.
    bool m_fHarvesting;
    // What Init reads: -1 the machine's setting, else a corvel::MetadataMode set through
    // IMetadataMode. m_fPeople: the last harvest read what people wrote, and the walk gives
    // its two more chunks.
    signed char m_nMetadataMode;
    bool m_fPeople;
    // Which formats besides JPEG Init reads: -1 the machine's setting, else a corvel::FormatSet
    // set through IFormatsMode.
    int m_nFormats;
    WString m_strContents;
    WString m_strTitle;
    WString m_strComment;
    WString m_strAuthor;
    WString m_strDescription;
    WString m_strArtist;
    WString m_strUserComment;
    // The setting on: XPKeywords as the walk found them, the values' fallbacks (in the order
    // of corvel::kValues), the Keywords value and the extra text chunk.
    WString m_strXpKeywords;
    WString m_astrDescriptiveValues[corvel::kValueCount];
    std::vector<WString> m_vecKeywords;
    WString m_strExtra;
    ULONG m_nChunk;
    ULONG m_cwcTextPos;
    bool m_fValueReturned;
    ULONG_PTR m_gdiplusToken;
    CRITICAL_SECTION m_csFilter;
};

// The member that holds each field text, in the order of corvel::Field.
inline WString& JpegFilter::FieldText(corvel::Field field) {
    static constexpr WString JpegFilter::*kTexts[] = {
        &JpegFilter::m_strTitle,       &JpegFilter::m_strComment, &JpegFilter::m_strAuthor,
        &JpegFilter::m_strDescription, &JpegFilter::m_strArtist,  &JpegFilter::m_strUserComment,
    };
    static_assert(std::size(kTexts) == corvel::kFieldCount);
    return this->*kTexts[static_cast<size_t>(field)];
}

// Holds m_csFilter for a scope. Used only where no structured exception can skip the
// destructor; the fault-guarded paths leave the lock outside the guard.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~CriticalSectionLock() { LeaveCriticalSection(&m_cs); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};
