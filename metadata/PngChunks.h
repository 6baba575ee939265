// The PNG walker: the chunks from the signature to IEND, keeping the metadata chunks.
#pragma once

#include "metadata/Containers.h"

namespace corvel {

// Bounds of the PNG walk.
inline constexpr size_t kMaxPngChunks = 1u << 17;     // headers followed; 8 KB IDATs of 1 GB
inline constexpr size_t kMaxPngText = 1u << 20;        // one keyword's text, inflated or not
inline constexpr size_t kMaxPngTexts = 256;            // texts kept
inline constexpr size_t kMaxPngInflated = 32u << 20;   // inflated in all, over the file's chunks

// Takes a PNG (its 8-byte signature first) and keeps:
//   eXIf                                   -> exif ("Exif\0\0" taken off where a writer put it)
//   iTXt "XML:com.adobe.xmp" (compressed or not)                       -> xmp
//   tEXt/zTXt/iTXt Title, Author, Description, Comment, Copyright, Source -> texts
//   tEXt/zTXt/iTXt "Raw profile type T", as ImageMagick writes them: a line with T, the length
//     in decimal, then the bytes in hex with newlines. By T and then by the bytes: exif and
//     APP1 with "Exif\0\0" -> exif; xmp and APP1 with XMP's APP1 signature -> xmp; iptc and
//     8bim: "8BIM" resources (after "Photoshop 3.0\0" where it is written) -> photoshop, IIM
//     (0x1C first) -> iim. A length that the hex does not give in full gives nothing.
// IDAT and every other chunk are passed over by their length, never read. CRCs are not
// checked: a CRC error is damage to the bytes the readers check anyway, and checking it would
// mean reading the image data's CRCs too; a chunk whose length runs past the file ends the walk.
// Compressed text is inflated through InflateBounded, each chunk to its kind's bound and all of
// them to kMaxPngInflated: a chunk past its bound, a damaged stream or a compression method
// other than 0 gives nothing, and the walk goes on.
void ReadPngChunks(ByteSource& source, ContainerPayloads& out);

// A PNG text's bytes (Latin-1, as tEXt and zTXt hold them) as UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);

}  // namespace corvel
