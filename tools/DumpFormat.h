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

void AppendJson(std::string& out, const FileRecord& record);
void AppendListing(std::string& out, const FileRecord& record);

}  // namespace corvel
