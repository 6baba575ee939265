// The stand-in GDI+'s EXIF reader: the TIFF block of an APP1 "Exif" segment into property items.
#pragma once

#include "platform/Gdiplus.h"

#include <cstddef>
#include <cstdint>

namespace exifwalk {

// The items in the one block GdipGetAllPropertyItems fills: `count` records, then their values
// in record order; each record's value points into the block. Allocated with operator new (free
// it with operator delete); null when there are no items.
struct ItemBlock {
    PropertyItem* items = nullptr;
    UINT count = 0;
    UINT size = 0;
};

// Reads the block that follows "Exif\0\0" (`size` bytes, as much as the file holds). Damage
// takes items away and never fails the read; false only when memory runs out.
bool ReadItems(const uint8_t* tiff, size_t size, ItemBlock& out);

// How many bytes of values a read gives at most (entries may share one value).
constexpr size_t kDefaultValueBudget = 16u << 20;
void SetValueBudget(size_t bytes);

}  // namespace exifwalk
