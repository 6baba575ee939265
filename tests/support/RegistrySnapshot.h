// The registry below HKEY_LOCAL_MACHINE as maps, read through the registry functions: key path
// → value name ("(default)" for the default value) → data. For comparing whole trees in tests.
#pragma once

#include "platform/Win32.h"

#include <map>
#include <string>

namespace testing_support {

using Values = std::map<std::string, std::string>;
using Snapshot = std::map<std::string, Values>;

// Every key below HKLM (HKLM itself left out) with its values. String data as the registrar
// writes it (REG_SZ, its byte count counting the NUL) reads as its text; other data as
// "<type T, N bytes>".
Snapshot Dump();

// Keys below hRoot, counted through the registry functions.
size_t CountKeys(HKEY hRoot);

}  // namespace testing_support
