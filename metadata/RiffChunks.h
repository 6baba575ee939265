// The RIFF walker, for WebP: "RIFF", a 32-bit little-endian size, "WEBP", then chunks (a
// four-character code, a 32-bit little-endian size, the payload, a pad byte after an odd one).
#pragma once

#include "metadata/Containers.h"

namespace corvel {

inline constexpr size_t kMaxRiffChunks = 1u << 16;  // headers followed (an animation's frames)

// Keeps the first EXIF chunk (a TIFF block; "Exif\0\0" taken off where a writer put it) as exif
// and the first "XMP " chunk as xmp; VP8, VP8L, VP8X, ANMF and the rest are passed over by their
// size, never read. The RIFF size is not trusted: writers leave it stale when they append
// chunks, so the walk goes on to the end of the file. A chunk that runs past the file ends the
// walk; one past its payload bound (Containers.h) is left out.
void ReadRiffChunks(ByteSource& source, ContainerPayloads& out);

}  // namespace corvel
