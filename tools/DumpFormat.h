// How corvel-dump writes what the filter gives: JSON lines for programs, a readable listing
// for people.
#pragma once

#include "platform/Utf8.h"
#include "platform/Win32.h"

#include <string>
#include <vector>

namespace corvel {

struct ChunkRecord {
    STAT_CHUNK stat;
    bool hasValue = false;     // a value chunk whose GetValue gave a string
    HRESULT valueResult = S_OK;
    WText text;                // the contents text, or the value
};

struct FileRecord {
    std::string path;          // as given, UTF-8
    HRESULT init = S_OK;
    std::vector<ChunkRecord> chunks;
};

// A JSON string literal, quotes included. Input is UTF-8; invalid bytes become U+FFFD.
void AppendJsonString(std::string& out, const std::string& utf8);
// The GUID in its registry form without braces, upper case.
std::string GuidText(const GUID& guid);

void AppendJson(std::string& out, const FileRecord& record);
void AppendListing(std::string& out, const FileRecord& record);

}  // namespace corvel
