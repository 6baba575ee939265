// The EXIF walk: a TIFF block into property items as GDI+ gives them. The block is an EXIF
// payload held in memory (an APP1 "Exif" segment's after "Exif\0\0", a WebP EXIF chunk's, a
// HEIF Exif item's: at most kMaxTiffBlock of it), or a TIFF file read through a byte source.
//
// Reads: the TIFF header in either byte order; IFD0 and, in an EXIF payload, the IFD its next
// link names (IFD1, the thumbnail's; in a TIFF file, the second page, which is not read); the Exif, GPS and interoperability IFDs from the first pointer to each, in any of
// these IFDs, whose IFD lies in the block and has not been read in another role. Each entry whose
// type has a size and whose value lies wholly inside the block becomes an item: the tag as its id
// (IFD1's under GDI+'s thumbnail ids, and IFD1's other tags not at all), the type, the value's
// bytes with numbers turned little-endian. Items come IFD by IFD (IFD0, Exif, GPS,
// interoperability, IFD1), each in the order of its entries.
//
// Leaves out, as libexif did before: the pointer entries themselves and the thumbnail's offset
// and length (0x0201, 0x0202); a repeated id in one IFD after its first item. And: maker notes'
// insides (a note is one opaque value); the thumbnail image; IFDs past IFD1 and any other sub-IFD.
//
// Bounds: every offset and count is checked against the block before it is used, in 64 bits
// where a product could wrap; each IFD is read at most once, marked by its offset, and each of
// the five roles at most once, so no loop and no depth beyond four; at most kMaxEntries entries
// of an IFD; at most 16 MiB of values in all, as entries may share one value. Each value is
// copied once, into the item block.
//
// Damage takes items away and never fails the read.
#pragma once

#include "metadata/ByteSource.h"

#include <cstddef>
#include <cstdint>

namespace corvel {

// A property item record, laid out as GDI+'s PropertyItem (the stand-in hands it out as one).
struct TiffItem {
    uint32_t id;
    uint32_t length;
    uint16_t type;
    void* value;
};

// The items in one block, as GdipGetAllPropertyItems fills it: `count` records, then their
// values in record order; each record's value points into the block. Allocated with operator
// new (free it with operator delete); null when there are no items.
struct TiffItemBlock {
    TiffItem* items = nullptr;
    uint32_t count = 0;
    uint32_t size = 0;
};

// Reads the block that follows "Exif\0\0" (`size` bytes, as much as the file holds). Damage
// takes items away and never fails the read; false only when memory runs out.
bool ReadTiffItems(const uint8_t* tiff, size_t size, TiffItemBlock& out);

// Reads a TIFF file (offset 0 its header), its IFDs and their values wherever they lie and
// nothing else: never the strips or tiles. False only when memory runs out.
bool ReadTiffFileItems(ByteSource& source, TiffItemBlock& out);

inline constexpr size_t kMaxTiffBlock = 16u << 20;  // of an EXIF payload held in memory
inline constexpr size_t kMaxTiffValue = 16u << 20;  // one value of a TIFF file

// How many bytes of values a read gives at most (entries may share one value).
inline constexpr size_t kDefaultTiffValueBudget = 16u << 20;
void SetTiffValueBudget(size_t bytes);

}  // namespace corvel
