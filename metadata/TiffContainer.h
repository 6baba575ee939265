// The TIFF walker: a TIFF file's (or a DNG's) IFD0, for the payloads that photo software writes
// there. The EXIF items of a TIFF are not its business: GDI+ or the EXIF walk reads those.
#pragma once

#include "metadata/Containers.h"

namespace corvel {

// Takes a classic TIFF ("II*\0" or "MM\0*", then IFD0's offset) and keeps from IFD0:
//   700   XMP (BYTE or UNDEFINED; any type is taken as its bytes)   -> xmp
//   33723 IPTC IIM (often typed LONG or UNDEFINED: the bytes as written, never swapped) -> iim
//   34377 Photoshop image resources                                   -> photoshop
// IFD0 may lie anywhere, after the strips as often as not: it is read through the window by
// its offset and the strips are never read. Bounds: the payload bounds of Containers.h; an
// entry whose value is past its bound, or whose offset and count run past the file, is left
// out; the first entry of each tag counts. A header or IFD0 that cannot be read gives nothing.
void ReadTiffContainer(ByteSource& source, ContainerPayloads& out);

}  // namespace corvel
