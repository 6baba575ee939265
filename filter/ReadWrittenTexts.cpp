// The written texts of a JPEG: its segments read once up to the first SOS, then the XMP packet
// (and the Extended XMP it names), then the IIM.
#include "filter/WrittenReaders.h"
#include "filter/WrittenTexts.h"

#include <iterator>
#include <new>

namespace corvel {

HRESULT ReadWrittenTexts(IStream* pStream, WrittenTexts& out) {
    if (pStream == nullptr) return S_OK;
    try {
        JpegSegments segments;
        ReadJpegSegments(pStream, segments);
        WrittenTexts texts;
        std::string guid;
        HRESULT hr = ReadXmpPacket(segments.xmp, texts, &guid);
        if (SUCCEEDED(hr) && !guid.empty()) {
            std::string extended = JoinExtendedXmp(segments.extended, guid);
            if (!extended.empty()) hr = ReadXmpPacket(extended, texts, nullptr);
        }
        if (FAILED(hr)) return hr;
        ReadPhotoshopIptc(segments.photoshop, texts);
        if (out.empty()) {
            out.swap(texts);
        } else {
            out.reserve(out.size() + texts.size());
            std::move(texts.begin(), texts.end(), std::back_inserter(out));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace corvel
