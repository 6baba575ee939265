// The XMP packet reader: one packet's RDF/XML, UTF-8 or UTF-16 as its first bytes say (UTF-16
// is converted to UTF-8 first; a lone surrogate makes it no packet), through the bounded pull
// reader (metadata/XmlPull.h, nesting kMaxXmpDepth), into texts by the field table
// (metadata/DescriptiveFields.h). A packet that is malformed, holds a DTD or passes a bound
// gives nothing: out is appended to only when the packet was read whole, in the packet's order,
// rdf:Alt items x-default first. Throws std::bad_alloc, leaving out as it was.
#pragma once

#include "metadata/Descriptive.h"

#include <string>
#include <string_view>

namespace corvel {

inline constexpr size_t kMaxXmpDepth = 64;

// When pExtendedGuid is not null it receives the packet's xmpNote:HasExtendedXMP.
void ReadXmpPacket(std::string_view packet, DescriptiveTexts& out, std::string* pExtendedGuid);

}  // namespace corvel
