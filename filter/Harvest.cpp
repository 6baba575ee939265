// IFilter::Init: the one place the file or the stream is read. The image's property items are
// fetched in one block and walked in place; the tags of the tag table (filter/Fields.h) give
// the contents text and the field texts. With the administrator's setting on, the JPEG's own
// segments are read too, after GDI+ is done with the image, for what people wrote.
#include "filter/JpegFilter.h"
#include "filter/MetadataSetting.h"
#include "filter/StreamView.h"
#include "filter/DescriptiveTexts.h"
#include "platform/FaultGuard.h"
#include "platform/Utf8.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// True when bytes[0, cb) are UTF-8 that holds at least one sequence beyond ASCII: an ASCII tag
// that a phone or a tool filled with UTF-8. Overlong forms, surrogates and code points past
// U+10FFFF are not UTF-8.
bool IsUtf8BeyondAscii(const unsigned char* bytes, size_t cb) {
    bool fBeyond = false;
    for (size_t i = 0; i < cb;) {
        size_t n = corvel::Utf8SequenceLength(bytes + i, cb - i);
        if (n == 0) return false;
        fBeyond |= n > 1;
        i += n;
    }
    return fBeyond;
}

// Appends the bytes up to the first NUL as text: the ANSI code page, or with fUtf8 UTF-8 when
// they are UTF-8 beyond ASCII.
void AppendAsciiText(WString& out, const unsigned char* bytes, size_t length, bool fUtf8) {
    const void* nul = std::memchr(bytes, 0, length);
    size_t cb = nul != nullptr ? static_cast<const unsigned char*>(nul) - bytes : length;
    if (cb == 0 || cb > INT_MAX) return;
    // In any ANSI code page a byte gives at most one UTF-16 unit; so does UTF-8.
    UINT codePage = fUtf8 && IsUtf8BeyondAscii(bytes, cb) ? CP_UTF8 : CP_ACP;
    size_t old = out.size();
    out.resize(old + cb);
    int cwc = MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(cb), &out[old],
                                  static_cast<int>(cb));
    out.resize(old + (cwc > 0 ? static_cast<size_t>(cwc) : 0));
}

// Appends UTF-16 units up to the first 0x0000; an odd last byte is half a unit and is dropped.
void AppendUtf16Text(WString& out, const unsigned char* bytes, size_t length, bool fBigEndian) {
    size_t cwcMax = length / 2;
    size_t cwc = 0;
    while (cwc < cwcMax && (bytes[2 * cwc] | bytes[2 * cwc + 1]) != 0) ++cwc;
    size_t old = out.size();
    out.resize(old + cwc);
    WCHAR* dst = &out[old];
    const unsigned lo = fBigEndian ? 1 : 0;
    for (size_t i = 0; i < cwc; ++i)
        dst[i] = static_cast<WCHAR>(bytes[2 * i + lo] | (static_cast<unsigned>(bytes[2 * i + 1 - lo]) << 8));
}

// Appends the value's text to out; see PropertyItemText.
void AppendItemText(WString& out, WORD type, const void* value, ULONG length, bool fUtf8 = false) {
    if (value == nullptr || length == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(value);
    if (type == PropertyTagTypeASCII) AppendAsciiText(out, bytes, length, fUtf8);
    else if (type == PropertyTagTypeByte) AppendUtf16Text(out, bytes, length, false);
}

// The 8-byte character-code prefixes of a UserComment of type UNDEFINED.
const unsigned char kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
const unsigned char kUnicodeCode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
const unsigned char kUndefinedCode[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// A UserComment of type UNDEFINED: false when it is not read (shorter than its prefix, JIS, or
// a prefix the standard does not name). The padding cameras put after the text (spaces) is
// not text.
bool AppendUserCommentText(WString& out, const void* value, ULONG length, bool fBigEndian) {
    if (value == nullptr || length < 8) return false;
    const auto* bytes = static_cast<const unsigned char*>(value);
    size_t old = out.size();
    if (std::memcmp(bytes, kAsciiCode, 8) == 0 || std::memcmp(bytes, kUndefinedCode, 8) == 0) {
        AppendAsciiText(out, bytes + 8, length - 8, true);
    } else if (std::memcmp(bytes, kUnicodeCode, 8) == 0) {
        const unsigned char* text = bytes + 8;
        size_t cb = length - 8;
        // A byte order mark decides, and is no text.
        if (cb >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF))) {
            fBigEndian = text[0] == 0xFE;
            text += 2;
            cb -= 2;
        }
        AppendUtf16Text(out, text, cb, fBigEndian);
    } else {
        return false;
    }
    size_t end = out.size();
    while (end > old && out[end - 1] == ' ') --end;
    out.resize(end);
    return true;
}

void AppendLine(WString& contents, const WString& text) {
    if (text.empty()) return;
    contents.append(text);
    contents.append(WIDE("\r\n"), 2);
}

bool SeekToStart(IStream* pStream) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return SUCCEEDED(pStream->Seek(start, STREAM_SEEK_SET, nullptr));
}

}  // namespace

WString JpegFilter::PropertyItemText(WORD type, const void* value, ULONG length) {
    WString text;
    AppendItemText(text, type, value, length);
    return text;
}

void JpegFilter::WalkItems(const PropertyItem* pItems, UINT cItems, bool fPeople, bool fBigEndian) {
    // Which items the walk reads: BYTE and ASCII; with fPeople a UserComment of type UNDEFINED too.
    auto reads = [fPeople](const PropertyItem& item) {
        return item.type == PropertyTagTypeByte || item.type == PropertyTagTypeASCII ||
               (fPeople && item.type == PropertyTagTypeUndefined && item.id == corvel::kUserCommentTag);
    };
    // The contents text grows once: a value byte gives at most one unit, each line ends in two.
    size_t cwcMax = 0;
    for (UINT i = 0; i < cItems; ++i) {
        const PropertyItem& item = pItems[i];
        if (reads(item) && item.value != nullptr && corvel::FindTag(item.id) != nullptr)
            cwcMax += static_cast<size_t>(item.length) + 2;
    }
    m_strContents.reserve(m_strContents.size() + cwcMax);

    DWORD dwTaken = 0;  // a bit for each first-only tag row that has had its item
    for (UINT i = 0; i < cItems; ++i) {
        const PropertyItem& item = pItems[i];
        if (!reads(item)) continue;
        const corvel::TagRow* tag = corvel::FindTag(item.id);
        if (tag == nullptr) continue;
        if (tag->field == corvel::Field::ContentsOnly) {
            // Converted straight onto the contents' end.
            size_t old = m_strContents.size();
            AppendItemText(m_strContents, item.type, item.value, item.length, fPeople);
            if (m_strContents.size() != old) {
                if (fPeople && item.id == corvel::kXpKeywordsTag) {
                    if (!m_strXpKeywords.empty()) m_strXpKeywords += WCHAR(';');
                    m_strXpKeywords.append(m_strContents, old, WString::npos);
                }
                m_strContents.append(WIDE("\r\n"), 2);
            }
            continue;
        }
        // Built aside, so that running out of memory here leaves the field as the items before
        // gave it. A UserComment that is not read takes no first-only turn.
        WString text;
        const bool fUndefined = item.type == PropertyTagTypeUndefined;
        if (fUndefined && !AppendUserCommentText(text, item.value, item.length, fBigEndian)) continue;
        if (tag->fFirstOnly) {
            DWORD bit = DWORD(1) << (tag - corvel::kTags);
            if ((dwTaken & bit) != 0) continue;
            dwTaken |= bit;
        }
        if (!fUndefined) AppendItemText(text, item.type, item.value, item.length, fPeople);
        // A later item with the same id replaces the field, an empty text included. The
        // reserve above holds every line, so the append does not allocate; it comes before
        // the swap all the same, so that no field holds a text the contents text lacks.
        AppendLine(m_strContents, text);
        FieldText(tag->field).swap(text);
    }
}

void JpegFilter::ResetTexts() {
    m_strContents.clear();
    for (size_t i = 0; i < corvel::kFieldCount; ++i) FieldText(static_cast<corvel::Field>(i)).clear();
    m_strXpKeywords.clear();
    for (WString& text : m_astrDescriptiveValues) text.clear();
    m_vecKeywords.clear();
    m_strExtra.clear();
}

bool JpegFilter::ReadsPeople() const {
    if (m_nMetadataMode >= 0) return m_nMetadataMode == static_cast<signed char>(corvel::MetadataMode::All);
    return corvel::ProcessMetadataMode() == corvel::MetadataMode::All;
}

// The image work, under the fault guard. What must be released lives outside the guarded
// body, because a structured exception skips the body's destructors. A stream is read through
// a view made here (pView, which the caller releases once it has left the lock): the view's
// reference keeps the stream for the whole harvest. With the Metadata setting on, a file is read
// through a stream opened here, handed back in pView the same way.
HRESULT JpegFilter::HarvestImage(ULONG* pFlags, IStream*& pView) {
    struct Work {
        JpegFilter* self;
        ULONG* pFlags;
        IStream** ppView;
        GpImage* image;
        PropertyItem* items;
        UINT cItems;
        bool disposed;
        corvel::ContentRead* content;
    } work = {this, pFlags, &pView, nullptr, nullptr, 0, false, nullptr};
    corvel::ContentRead content;  // its block freed below, whatever the guarded body did
    work.content = &content;

    HRESULT hr = corvel::GuardFaults(FILTER_E_ACCESS, [&work]() -> HRESULT {
        HRESULT hrWork = S_OK;
        const bool fPeople = work.self->m_fPeople;
        // The load's status is not needed: a failed load leaves the handle NULL and the size
        // query fails on it. GDI+ is handed a view that starts where the host's data started,
        // put there first on every Init; a stream that cannot be is as a file that cannot be
        // read. Its calls are the host's code, faults and all, hence inside the guard.
        if (IStream* pStream = work.self->m_pStream) {
            StreamView* view = StreamView::Create(pStream, work.self->m_ullStreamStart);
            *work.ppView = view;
            LARGE_INTEGER start;
            start.QuadPart = 0;
            if (view == nullptr)
                hrWork = FILTER_E_ACCESS;  // out of memory: see the item block below
            else if (SUCCEEDED(view->Seek(start, STREAM_SEEK_SET, nullptr)))
                GdipLoadImageFromStream(view, &work.image);
        } else if (fPeople) {
            // The setting on reads the file twice, through GDI+ and segment by segment: both
            // through one read-only stream on it, opened once (as a host that binds by stream
            // would open it; the walk's answers are the same either way).
            IStream* pFile = nullptr;
            HRESULT hrOpen = SHCreateStreamOnFileEx(work.self->m_pszFileName, STGM_READ | STGM_SHARE_DENY_NONE,
                                                    FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &pFile);
            *work.ppView = SUCCEEDED(hrOpen) ? pFile : nullptr;
            if (hrOpen == E_OUTOFMEMORY) hrWork = FILTER_E_ACCESS;
            else if (SUCCEEDED(hrOpen)) GdipLoadImageFromStream(pFile, &work.image);
            else GdipLoadImageFromFile(work.self->m_pszFileName, &work.image);
        } else {
            GdipLoadImageFromFile(work.self->m_pszFileName, &work.image);
        }
        UINT cbTotal = 0;
        UINT cItems = 0;
        if (hrWork == S_OK && GdipGetPropertySize(work.image, &cbTotal, &cItems) == Ok && cbTotal != 0) {
            work.items = static_cast<PropertyItem*>(::operator new(cbTotal, std::nothrow));
            // Out of memory, as when a text cannot be built: the image has items that were not
            // read, and the host must not store it as having none.
            if (work.items == nullptr)
                hrWork = FILTER_E_ACCESS;
            else if (GdipGetAllPropertyItems(work.image, cbTotal, cItems, work.items) == Ok) {
                if (!fPeople) work.self->WalkItems(work.items, cItems);
                else work.cItems = cItems;  // walked once GDI+ has let go of the image and the stream
            }
            if (!fPeople) {
                ::operator delete(work.items);
                work.items = nullptr;
            }
        }
        // Marked first, so that a fault inside the disposal does not dispose twice.
        const bool fOpened = work.image != nullptr;
        work.disposed = true;
        GdipDisposeImage(work.image);
        if (hrWork == S_OK) hrWork = work.self->HarvestContent(*work.ppView, fOpened, *work.content);
        if (hrWork == S_OK && work.self->m_fPeople)
            hrWork = work.self->HarvestDescriptive(work.items, work.cItems, *work.ppView, *work.content);
        ::operator delete(work.items);
        work.items = nullptr;
        // Written last, inside the guard: a pointer the host got wrong faults into
        // FILTER_E_ACCESS with the lock left. The interface requires pFlags; a host that
        // passes NULL still gets its harvest.
        if (hrWork == S_OK && work.pFlags != nullptr) *work.pFlags = 0;
        return hrWork;
    });

    ::operator delete(content.items.items);
    if (hr != S_OK) {
        ::operator delete(work.items);
        if (!work.disposed) {
            work.disposed = true;
            GpImage* image = work.image;
            corvel::GuardFaults(FILTER_E_ACCESS, [image]() -> HRESULT { return GdipDisposeImage(image), S_OK; });
        }
    }
    return hr;
}

// The setting on, inside HarvestImage's guard: the item walk with the decodings the setting
// brings, then what people wrote, read from the JPEG's segments through the stream GDI+ read
// (pView: the view of the host's stream, or the stream on the file HarvestImage opened; none
// when the file could not be opened so, and then the tags alone).
HRESULT JpegFilter::HarvestDescriptive(const PropertyItem* pItems, UINT cItems, IStream* pView,
                                       corvel::ContentRead& content) {
    corvel::WideTexts texts;
    bool fBigEndian = false;
    if (content.fNamed) {
        // Another format's, as the Formats setting names it: read already.
        texts.swap(content.texts);
        fBigEndian = content.fExifBigEndian;
    } else if (pView != nullptr && SeekToStart(pView) &&
               corvel::ReadDescriptiveTexts(pView, texts, &fBigEndian) == E_OUTOFMEMORY) {
        return FILTER_E_ACCESS;
    }
    if (pItems != nullptr) WalkItems(pItems, cItems, true, fBigEndian);
    if (content.items.count != 0) WalkContentItems(content, true);
    ApplyDescriptiveTexts(texts);
    return S_OK;
}

// The Formats setting's part, inside HarvestImage's guard, once GDI+ is done: what the file
// holds where it is of a format the setting names. A file bound by name is opened here, as
// with the Metadata setting, when GDI+ did not open it or that setting is on (pView then holds
// the stream, which the caller releases). Without the setting nothing is read.
HRESULT JpegFilter::HarvestContent(IStream*& pView, bool fGdiplusOpened, corvel::ContentRead& content) {
    corvel::FormatSet formats = corvel::FormatSet::None;
    for (const corvel::FormatInfo& info : corvel::kFormats) {
        if (ReadsFormat(info.format)) formats |= info.format;
    }
    // What GDI+ opened gives its items through GDI+; the rest of it is what people wrote.
    if (formats == corvel::FormatSet::None || (fGdiplusOpened && !m_fPeople)) return S_OK;
    if (pView == nullptr && m_pszFileName != nullptr) {
        HRESULT hrOpen = SHCreateStreamOnFileEx(m_pszFileName, STGM_READ | STGM_SHARE_DENY_NONE, FILE_ATTRIBUTE_NORMAL,
                                                FALSE, nullptr, &pView);
        if (hrOpen == E_OUTOFMEMORY) return FILTER_E_ACCESS;
        if (FAILED(hrOpen)) pView = nullptr;
    }
    if (pView == nullptr || !SeekToStart(pView)) return S_OK;
    if (corvel::ReadContent(pView, formats, fGdiplusOpened, m_fPeople, content) == E_OUTOFMEMORY)
        return FILTER_E_ACCESS;
    if (!content.fNamed) return S_OK;
    if (content.kind == corvel::ContainerKind::XmpSidecar) {
        // A sidecar holds only what people wrote: it reads as a JPEG with that packet does
        // with the Metadata setting on, whatever that setting says.
        m_fPeople = true;
    } else if (!m_fPeople && content.items.count != 0) {
        WalkContentItems(content, false);
    }
    return S_OK;
}

// The EXIF walk's items, which are GDI+'s records byte for byte.
void JpegFilter::WalkContentItems(const corvel::ContentRead& content, bool fPeople) {
    static_assert(sizeof(corvel::TiffItem) == sizeof(PropertyItem) &&
                  offsetof(corvel::TiffItem, id) == offsetof(PropertyItem, id) &&
                  offsetof(corvel::TiffItem, length) == offsetof(PropertyItem, length) &&
                  offsetof(corvel::TiffItem, type) == offsetof(PropertyItem, type) &&
                  offsetof(corvel::TiffItem, value) == offsetof(PropertyItem, value));
    WalkItems(reinterpret_cast<const PropertyItem*>(content.items.items), content.items.count, fPeople,
              content.fExifBigEndian);
}

SCODE JpegFilter::Init(ULONG /*grfFlags*/, ULONG /*cAttributes*/, const FULLPROPSPEC* /*aAttributes*/,
                       ULONG* pFlags) {
    EnterCriticalSection(&m_csFilter);
    // From the host's code inside a harvest: the harvest goes on untouched.
    if (m_fHarvesting) {
        LeaveCriticalSection(&m_csFilter);
        return E_UNEXPECTED;
    }
    m_nChunk = 0;
    m_cwcTextPos = 0;
    m_fValueReturned = false;
    ResetTexts();
    m_fPeople = ReadsPeople();

    HRESULT hr = E_FAIL;
    IStream* pView = nullptr;
    if (m_pszFileName != nullptr || m_pStream != nullptr) {
        // Without the object's GDI+ start-up the file cannot be read; that is told, as running
        // out of memory is, so that the host tries the file again rather than store it empty.
        m_fHarvesting = true;
        hr = m_gdiplusToken != 0 ? HarvestImage(pFlags, pView) : FILTER_E_ACCESS;
        m_fHarvesting = false;
    }
    LeaveCriticalSection(&m_csFilter);
    // The view's last reference may be the last one to the host's stream: let go outside the lock.
    if (pView != nullptr) pView->Release();
    return hr;
}
