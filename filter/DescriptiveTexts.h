// The texts people wrote into a JPEG, beside what the camera wrote: XMP (with Extended XMP)
// and IPTC IIM, read by the readers (metadata/) from the file's segments up to the first SOS,
// in the filter's wide characters.
#pragma once

#include "metadata/Descriptive.h"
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

// IIM bytes that are not UTF-8, in the ANSI code page (or, declared UTF-8, as the platform
// reads damaged UTF-8): the IIM reader's legacy decoder.
void DecodeAnsiText(const uint8_t* p, size_t cb, bool fUtf8, Text16& out);

}  // namespace corvel
