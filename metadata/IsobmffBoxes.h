// The ISOBMFF walker, for HEIF and AVIF: the file's top-level boxes, the first `meta` among
// them, and the two items the payload readers want, found through iinf and iloc.
#pragma once

#include "metadata/Containers.h"

namespace corvel {

// Bounds of the ISOBMFF walk.
inline constexpr size_t kMaxTopBoxes = 4096;       // top-level headers followed
inline constexpr size_t kMaxMetaBoxes = 4096;      // meta's children
inline constexpr size_t kMaxItemBox = 4u << 20;    // iinf or iloc, read whole
inline constexpr size_t kMaxItems = 1u << 16;      // iinf entries and iloc items looked at
inline constexpr size_t kMaxExtents = 1024;        // one item's extents

// Box sizes of 32 bits, 64 bits (size 1) and to the end of the file (size 0), each checked
// against its parent. `meta` (a FullBox) holds:
//   iinf  versions 0 and 1; its infe entries of versions 2 and 3: item_type `Exif`, and `mime`
//         with content_type application/rdf+xml (a content_encoding other than none leaves the
//         item out);
//   iloc  versions 0, 1 and 2, each of offset_size, length_size, base_offset_size and
//         index_size 0, 4 or 8; construction method 0 (the file) and 1 (meta's idat); 2 (from
//         another item) and a data reference other than this file read as nothing; an extent of
//         length 0 (to the end) too; several extents are joined in order;
//   idat  passed over, its place kept for method 1.
// The Exif item's data starts with a 4-byte big-endian offset to its TIFF header, which is
// skipped, and "Exif\0\0" after it where a writer put one: -> exif. The XMP item -> xmp. The
// first of each item type counts. hdlr is not checked: the items are found by type whatever
// the handler. Nothing else is read: mdat and the image items are passed over, the walk reads
// the box headers, meta's iinf and iloc, and the two items' extents. Damage (a box past its
// parent, an extent past the file or the idat, an item past its payload bound) leaves out what
// it touches.
void ReadIsobmffItems(ByteSource& source, ContainerPayloads& out);

}  // namespace corvel
