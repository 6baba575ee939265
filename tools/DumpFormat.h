// How corvel-dump writes what the filter gives: JSON lines for programs, a readable listing
// for people.
#pragma once

#include "platform/Win32.h"

#include <string>
#include <vector>

namespace corvel {

using WText = std::basic_string<WCHAR>;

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

// UTF-8 to UTF-16, as the platform converts it (invalid bytes become U+FFFD).
WText Utf8ToWide(const std::string& utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, const WCHAR* text, size_t cwc);
// A JSON string literal, quotes included. Input is UTF-8; invalid bytes become U+FFFD.
void AppendJsonString(std::string& out, const std::string& utf8);
// The GUID in its registry form without braces, upper case.
std::string GuidText(const GUID& guid);

void AppendJson(std::string& out, const FileRecord& record);
void AppendListing(std::string& out, const FileRecord& record);

}  // namespace corvel
