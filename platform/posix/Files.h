// Files of the stand-in's services: names in UTF-16 as the API takes them, UTF-8 for the
// system, and reading.
#pragma once

#include "platform/posix/Win32.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Appends the UTF-8 form of a NUL-terminated UTF-16 name; false for a lone surrogate, which
// no UTF-8 name can hold. Throws std::bad_alloc.
bool FileNameToUtf8(const WCHAR* name, std::string& out);

// Reads up to cb bytes at offset at, fewer only at the end of the file; got says how many.
// False for a read error (got then holds what came before it).
bool ReadFileAt(int fd, void* to, size_t cb, uint64_t at, size_t& got);
