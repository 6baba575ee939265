// ImageMagick's raw profiles, as its PNG writer keeps a JPEG's APP segments in text chunks
// ("Raw profile type exif", "... iptc", "... xmp", "... APP1", "... 8bim"):
//   "\n" TYPE "\n" spaces LENGTH(decimal) "\n" hex digits, 72 to a line, "\n"
// where exiftool, writing the same, puts a line of its own as TYPE ("IPTC profile").
// Internal to the PNG walker; its own file because it is a payload format of its own.
#pragma once

#include "metadata/Containers.h"

#include <string>

namespace corvel {

// A raw profile's text, inflated or not: the largest payload's bytes in hex, with a newline
// every 36 bytes, and room for the header.
inline constexpr size_t kMaxRawProfileText = 2 * kMaxContainerXmp + kMaxContainerXmp / 32 + 256;

// The profile's bytes, or false for a text that is not one: a header other than the above, a
// length past cbMax, a character other than a hex digit or white space among the digits, or
// fewer digits than the length says. What follows the LENGTH bytes is ignored.
bool DecodeRawProfile(const std::string& text, size_t cbMax, std::string& bytes);

// Decodes the profile of that type and keeps its bytes where they belong, by their first bytes
// ("Exif\0\0" or a TIFF header -> exif; XMP's APP1 signature -> xmp; "Photoshop 3.0\0" or
// "8BIM" -> photoshop; 0x1C -> iim), and by the type for XMP, which has no signature of its
// own. A payload already found, or past its bound, is left as it is.
void RouteRawProfile(const std::string& type, const std::string& text, ContainerPayloads& out);

}  // namespace corvel
