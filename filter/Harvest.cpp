// IFilter::Init: the one place the file or the stream is read. The image's property items are
// fetched in one block and walked in place; the tags of the tag table (filter/Fields.h) give
// the contents text and the field texts.
#include "filter/JpegFilter.h"
#include "filter/StreamView.h"
#include "platform/FaultGuard.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Appends the value's text to out; see PropertyItemText.
void AppendItemText(WString& out, WORD type, const void* value, ULONG length) {
    if (value == nullptr || length == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(value);
    if (type == PropertyTagTypeASCII) {
        const void* nul = std::memchr(bytes, 0, length);
        size_t cb = nul != nullptr ? static_cast<const unsigned char*>(nul) - bytes : length;
        if (cb == 0 || cb > INT_MAX) return;
        // In any ANSI code page a byte gives at most one UTF-16 unit.
        size_t old = out.size();
        out.resize(old + cb);
        int cwc = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(cb),
                                      &out[old], static_cast<int>(cb));
        out.resize(old + (cwc > 0 ? static_cast<size_t>(cwc) : 0));
    } else if (type == PropertyTagTypeByte) {
        // UTF-16LE units up to the first 0x0000; an odd last byte is half a unit and is dropped.
        size_t cwcMax = length / 2;
        size_t cwc = 0;
        while (cwc < cwcMax && (bytes[2 * cwc] | bytes[2 * cwc + 1]) != 0) ++cwc;
        size_t old = out.size();
        out.resize(old + cwc);
        WCHAR* dst = &out[old];
        for (size_t i = 0; i < cwc; ++i)
            dst[i] = static_cast<WCHAR>(bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8));
    }
}

void AppendLine(WString& contents, const WString& text) {
    if (text.empty()) return;
    contents.append(text);
    contents.append(WIDE("\r\n"), 2);
}

}  // namespace

WString JpegFilter::PropertyItemText(WORD type, const void* value, ULONG length) {
    WString text;
    AppendItemText(text, type, value, length);
    return text;
}

void JpegFilter::WalkItems(const PropertyItem* pItems, UINT cItems) {
    // The contents text grows once: a value byte gives at most one unit, each line ends in two.
    size_t cwcMax = 0;
    for (UINT i = 0; i < cItems; ++i) {
        const PropertyItem& item = pItems[i];
        if ((item.type == PropertyTagTypeByte || item.type == PropertyTagTypeASCII) && item.value != nullptr &&
            corvel::FindTag(item.id) != nullptr)
            cwcMax += static_cast<size_t>(item.length) + 2;
    }
    m_strContents.reserve(m_strContents.size() + cwcMax);

    DWORD dwTaken = 0;  // a bit for each first-only tag row that has had its item
    for (UINT i = 0; i < cItems; ++i) {
        const PropertyItem& item = pItems[i];
        if (item.type != PropertyTagTypeByte && item.type != PropertyTagTypeASCII) continue;
        const corvel::TagRow* tag = corvel::FindTag(item.id);
        if (tag == nullptr) continue;
        if (tag->field == corvel::Field::ContentsOnly) {
            // Converted straight onto the contents' end.
            size_t old = m_strContents.size();
            AppendItemText(m_strContents, item.type, item.value, item.length);
            if (m_strContents.size() != old) m_strContents.append(WIDE("\r\n"), 2);
            continue;
        }
        if (tag->fFirstOnly) {
            DWORD bit = DWORD(1) << (tag - corvel::kTags);
            if ((dwTaken & bit) != 0) continue;
            dwTaken |= bit;
        }
        // A later item with the same id replaces the field, an empty text included. Built aside,
        // so that running out of memory here leaves the field as the items before gave it.
        WString text;
        AppendItemText(text, item.type, item.value, item.length);
        // The reserve above holds every line, so the append does not allocate; it comes before
        // the swap all the same, so that no field holds a text the contents text lacks.
        AppendLine(m_strContents, text);
        FieldText(tag->field).swap(text);
    }
}

void JpegFilter::ResetTexts() {
    m_strContents.clear();
    for (size_t i = 0; i < corvel::kFieldCount; ++i) FieldText(static_cast<corvel::Field>(i)).clear();
}

// The image work, under the fault guard. What must be released lives outside the guarded
// body, because a structured exception skips the body's destructors. A stream is read through
// a view made here (pView, which the caller releases once it has left the lock): the view's
// reference keeps the stream for the whole harvest.
HRESULT JpegFilter::HarvestImage(ULONG* pFlags, IStream*& pView) {
    struct Work {
        JpegFilter* self;
        ULONG* pFlags;
        IStream** ppView;
        GpImage* image;
        PropertyItem* items;
        bool disposed;
    } work = {this, pFlags, &pView, nullptr, nullptr, false};

    HRESULT hr = corvel::GuardFaults(FILTER_E_ACCESS, [&work]() -> HRESULT {
        HRESULT hrWork = S_OK;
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
            else if (GdipGetAllPropertyItems(work.image, cbTotal, cItems, work.items) == Ok)
                work.self->WalkItems(work.items, cItems);
            ::operator delete(work.items);
            work.items = nullptr;
        }
        // Marked first, so that a fault inside the disposal does not dispose twice.
        work.disposed = true;
        GdipDisposeImage(work.image);
        // Written last, inside the guard: a pointer the host got wrong faults into
        // FILTER_E_ACCESS with the lock left. The interface requires pFlags; a host that
        // passes NULL still gets its harvest.
        if (hrWork == S_OK && work.pFlags != nullptr) *work.pFlags = 0;
        return hrWork;
    });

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
