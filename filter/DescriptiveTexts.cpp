// The descriptive texts of a JPEG: its segments read once up to the first SOS, then the XMP
// packet (and the Extended XMP it names), then the IIM.
#include "filter/DescriptiveTexts.h"

#include "filter/StreamBytes.h"
#include "metadata/DescriptiveFields.h"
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

// PNG's own keywords as descriptive texts, in the file's order.
void AppendPngTexts(const std::vector<PngText>& texts, DescriptiveTexts& out) {
    for (const PngText& text : texts) {
        for (const PngKeywordRow& row : kPngKeywords) {
            if (text.keyword != row.keyword) continue;
            // As the other readers trim theirs: a text of white space alone is none.
            size_t begin = text.text.find_first_not_of(" \t\r\n");
            if (begin == std::string::npos) break;
            size_t end = text.text.find_last_not_of(" \t\r\n") + 1;
            Text16 wide;
            AppendUtf8AsUtf16(reinterpret_cast<const unsigned char*>(text.text.data()) + begin, end - begin, wide);
            out.push_back(DescriptiveText{row.field, std::move(wide)});
            break;
        }
    }
}

}  // namespace

FormatSet FormatOfContainer(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Tiff: return FormatSet::Tiff;
        case ContainerKind::Png: return FormatSet::Png;
        case ContainerKind::WebP: return FormatSet::Webp;
        case ContainerKind::Heif: return FormatSet::Heif;
        case ContainerKind::Avif: return FormatSet::Avif;
        case ContainerKind::XmpSidecar: return FormatSet::Xmp;
        default: return FormatSet::None;
    }
}

HRESULT ReadContent(IStream* pStream, FormatSet formats, bool fGdiplusOpened, bool fPeople, ContentRead& out) {
    try {
        StreamBytes bytes(pStream);
        out.kind = SniffContainer(bytes);
        const FormatSet format = FormatOfContainer(out.kind);
        out.fNamed = format != FormatSet::None && Contains(formats, format);
        if (!out.fNamed) return S_OK;
        ContainerPayloads payloads;
        ReadContainer(out.kind, bytes, payloads);
        if (out.kind == ContainerKind::Tiff) {
            uint8_t order = 0;
            out.fExifBigEndian = bytes.ReadAt(0, &order, 1) == 1 && order == 'M';
        }
        // GDI+ gives a TIFF's items and PNG's keywords, never what a PNG's eXIf holds, and
        // nothing of a file it does not open: then the EXIF walk reads it.
        const bool fOwnItems = !fGdiplusOpened || (out.kind == ContainerKind::Png && fPeople);
        if (fOwnItems && out.kind == ContainerKind::Tiff) {
            if (!ReadTiffFileItems(bytes, out.items)) return E_OUTOFMEMORY;
        } else if (fOwnItems && !payloads.exif.empty()) {
            out.fExifBigEndian = payloads.exif[0] == 'M';
            if (!ReadTiffItems(reinterpret_cast<const uint8_t*>(payloads.exif.data()), payloads.exif.size(), out.items))
                return E_OUTOFMEMORY;
        }
        if (fPeople || out.kind == ContainerKind::XmpSidecar) {
            DescriptiveTexts texts;
            ReadXmpPacket(payloads.xmp, texts, nullptr);
            ReadIim(reinterpret_cast<const uint8_t*>(payloads.iim.data()), payloads.iim.size(), DecodeAnsiText, texts);
            ReadPhotoshopIptc(payloads.photoshop, DecodeAnsiText, texts);
            AppendPngTexts(payloads.texts, texts);
            AppendWide(texts, out.texts);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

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
