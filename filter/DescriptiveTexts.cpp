// The descriptive texts of a JPEG: its segments read once up to the first SOS, then the XMP
// packet (and the Extended XMP it names), then the IIM.
#include "filter/DescriptiveTexts.h"

#include "filter/StreamBytes.h"
#include "metadata/Iim.h"
#include "metadata/JpegSegments.h"
#include "metadata/Xmp.h"

#include <climits>
#include <iterator>
#include <new>
#include <type_traits>

namespace corvel {

namespace {

// Where the platform's wide character is the readers' own, the records move as they are. A
// template, so that the branch for the other platform is not compiled.
template <class Unit>
void AppendWide(DescriptiveTexts& texts, std::vector<BasicDescriptiveText<Unit>>& out) {
    if constexpr (std::is_same_v<Unit, char16_t>) {
        if (out.empty()) {
            out.swap(texts);
            return;
        }
        out.reserve(out.size() + texts.size());
        std::move(texts.begin(), texts.end(), std::back_inserter(out));
    } else {
        std::vector<BasicDescriptiveText<Unit>> wide;
        wide.reserve(texts.size());
        for (const DescriptiveText& t : texts)
            wide.push_back({t.field, std::basic_string<Unit>(t.text.begin(), t.text.end())});
        out.reserve(out.size() + wide.size());
        std::move(wide.begin(), wide.end(), std::back_inserter(out));
    }
}

}  // namespace

void DecodeAnsiText(const uint8_t* p, size_t cb, bool fUtf8, Text16& out) {
    if (cb == 0 || cb > INT_MAX) return;
    // In UTF-8 and in any ANSI code page a byte gives at most one UTF-16 unit.
    WString wide(cb, WCHAR(0));
    int cwc = MultiByteToWideChar(fUtf8 ? CP_UTF8 : CP_ACP, 0, reinterpret_cast<const char*>(p), static_cast<int>(cb),
                                  &wide[0], static_cast<int>(cb));
    if (cwc > 0) out.append(wide.begin(), wide.begin() + cwc);
}

HRESULT ReadDescriptiveTexts(IStream* pStream, WideTexts& out, bool* pfExifBigEndian) {
    *pfExifBigEndian = false;
    if (pStream == nullptr) return S_OK;
    try {
        JpegSegments segments;
        {
            StreamBytes bytes(pStream);
            ReadJpegSegments(bytes, segments);
        }
        *pfExifBigEndian = segments.exifByteOrder == 'M';
        DescriptiveTexts texts;
        std::string guid;
        ReadXmpPacket(segments.xmp, texts, &guid);
        if (!guid.empty()) {
            std::string extended = JoinExtendedXmp(segments.extended, guid);
            if (!extended.empty()) ReadXmpPacket(extended, texts, nullptr);
        }
        ReadPhotoshopIptc(segments.photoshop, DecodeAnsiText, texts);
        AppendWide(texts, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace corvel
