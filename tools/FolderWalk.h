// One folder's entries as corvel-dump's walk takes them: its sub-folders and its image files,
// names packed into one string and sorted. Natively the folder is read by its descriptor
// (getdents into one buffer sized to the folder), each sub-folder opened relative to its
// parent's, and the entry's own type spares a stat; on Windows through std::filesystem.
#pragma once

#include "filter/FormatsSetting.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvel {

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;

// Whether the walk hands a file of this name on to the filter: by its extension alone, JPEG's
// or a format's of the set given, before the walk starts, to SetImageFormats.
bool IsImageName(const NativeChar* name, size_t length);
void SetImageFormats(FormatSet formats);

struct FolderEntry {
    uint32_t offset;  // into the names
    uint32_t length;
    bool folder;      // else an image file
};

// An open folder. Symbolic links to folders are not entries (no loops); a symbolic link to a
// regular file is one, as the file.
class FolderReader {
public:
    FolderReader() = default;
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // path: the folder's whole path; parent, where not null, the open folder it is in, and
    // name its name there. False, with error in the system's words, when it cannot be opened.
    bool Open(const NativeString& path, const FolderReader* parent, const NativeChar* name, size_t length,
              std::string& error);
    // Its entries, sorted by name; the folder is closed after reading unless keepOpen (for
    // its sub-folders to be opened relative to it). False with error when it cannot be read.
    bool Read(NativeString& names, std::vector<FolderEntry>& entries, bool keepOpen, std::string& error);

private:
    NativeString m_path;
    int m_fd = -1;  // natively
};

}  // namespace corvel
