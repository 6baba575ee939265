// File names of the stand-in's services: UTF-16 as the API takes them, UTF-8 for the system.
#pragma once

#include "platform/posix/Win32.h"

#include <string>

// Appends the UTF-8 form of a NUL-terminated UTF-16 name; false for a lone surrogate, which
// no UTF-8 name can hold. Throws std::bad_alloc.
bool FileNameToUtf8(const WCHAR* name, std::string& out);
