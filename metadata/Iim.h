// The IPTC IIM reader: the records of an IIM block (record:dataset, length, value; the extended
// length form up to 4 bytes), and the Photoshop image resources that carry one (resource
// 0x0404, with or without the padding writers leave out). The datasets of the field table
// (metadata/DescriptiveFields.h) give texts, trimmed of white space. A value that is ASCII or
// UTF-8 reads as such. Any other goes to the caller's legacy decoder: as UTF-8 with damage where
// 1:90 declares UTF-8 (ISO 2022's ESC % G, or ESC % / G, H or I), else in the platform's ANSI
// code page, whatever else 1:90 declares (ISO 8859 sets, UCS-2, ...). Damage ends the block with
// what came before it. Throws std::bad_alloc.
#pragma once

#include "metadata/Descriptive.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvel {

// Appends bytes that are not UTF-8 as UTF-16: in the platform's ANSI code page, or, where 1:90
// declares UTF-8 (fUtf8), as the platform reads damaged UTF-8.
using LegacyDecoder = void (*)(const uint8_t* p, size_t cb, bool fUtf8, Text16& out);

void ReadIim(const uint8_t* data, size_t cb, LegacyDecoder legacy, DescriptiveTexts& out);

// Every 0x0404 resource's IIM, among Photoshop image resources.
void ReadPhotoshopIptc(std::string_view resources, LegacyDecoder legacy, DescriptiveTexts& out);

}  // namespace corvel
