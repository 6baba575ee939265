// The texts people wrote into a JPEG, beside what the camera wrote: XMP (with Extended XMP)
// and IPTC IIM, read by the readers (metadata/) from the file's segments up to the first SOS,
// in the filter's wide characters.
#pragma once

#include "filter/FormatsSetting.h"
#include "metadata/Containers.h"
#include "metadata/Descriptive.h"
#include "metadata/TiffIfd.h"
#include "platform/Win32.h"

#include <string>
#include <vector>

using WString = std::basic_string<WCHAR>;

namespace corvel {

using WideText = BasicDescriptiveText<WCHAR>;
using WideTexts = std::vector<WideText>;

// Reads the texts of the JPEG that pStream holds, from its current position (the JPEG's SOI),
// appending them to out in the packet's order within each source, XMP before IIM; rdf:Alt
// items x-default first. Never fails the file: a damaged segment, packet or record reads as
// nothing. Returns S_OK, or E_OUTOFMEMORY (out keeps what it had). pStream's calls are the
// host's code: the caller runs this inside the fault guard. Holds no reference to pStream after
// it returns, and puts its position back where it found it. *pfExifBigEndian: the byte order
// of the TIFF block in the first APP1 "Exif" segment, which GDI+ does not tell (little-endian
// where there is none).
HRESULT ReadDescriptiveTexts(IStream* pStream, WideTexts& out, bool* pfExifBigEndian);

// What a file of a format the Formats setting names holds besides what GDI+ gives: its kind,
// the EXIF items of a container GDI+ does not open, and with the Metadata setting on (or in an
// XMP sidecar, which holds nothing else) the descriptive texts of its XMP, IIM and PNG's own
// keywords. Lives outside the fault guard: the harvest frees it.
struct ContentRead {
    ContainerKind kind = ContainerKind::Unknown;
    bool fNamed = false;          // the setting names the kind's format: what follows was read
    bool fExifBigEndian = false;  // the byte order of the container's TIFF block
    TiffItemBlock items;          // operator new's; the harvest frees it
    WideTexts texts;
};

// The format the setting names for a kind of container; None for JPEG and the unknown.
FormatSet FormatOfContainer(ContainerKind kind);

// Reads the content of pStream (from its current position) as ContentRead says: the kind
// always, the rest only where formats names it (JPEG is the segment walk's, not read here).
// fGdiplusOpened: GDI+ opened the file and gave its items. fPeople: the Metadata setting is on.
// Returns S_OK, or E_OUTOFMEMORY. Holds no reference to pStream and puts its position back.
HRESULT ReadContent(IStream* pStream, FormatSet formats, bool fGdiplusOpened, bool fPeople, ContentRead& out);

// IIM bytes that are not UTF-8, in the ANSI code page (or, declared UTF-8, as the platform
// reads damaged UTF-8): the IIM reader's legacy decoder.
void DecodeAnsiText(const uint8_t* p, size_t cb, bool fUtf8, Text16& out);

}  // namespace corvel
