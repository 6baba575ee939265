// How corvel-dump writes what the filter gives: JSON lines for programs, a readable listing
// for people.
#pragma once

#include "tools/HostWalk.h"

#include <string>

namespace corvel {

// A JSON string literal, quotes included. Input is UTF-8; invalid bytes become U+FFFD.
void AppendJsonString(std::string& out, const std::string& utf8);
// The GUID in its registry form without braces, upper case.
std::string GuidText(const GUID& guid);

// metadataAll: the filter read what people wrote too (corvel-dump --metadata=all, or the
// machine's setting), said as "metadata":"all"; otherwise the object is as it always was.
void AppendJson(std::string& out, const FileRecord& record, bool metadataAll = false);
// A path that was not read, in the place its record would have had: {"file":…,"error":…},
// and "metadata":"all" after them where it was to be read so.
void AppendJsonError(std::string& out, const std::string& path, const std::string& error, bool metadataAll = false);
// The contents text a line of output per line of text, indented, its control characters
// escaped as in values (AppendJsonString); values as JSON strings.
void AppendListing(std::string& out, const FileRecord& record);

}  // namespace corvel
