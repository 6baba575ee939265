// The system's own text for one of its error codes, as people read it, with the code after it:
// "The specified module could not be found. (126)". The codes are GetLastError's on Windows
// (windows/ErrorText.cpp, FormatMessageW), errno's elsewhere (posix/ErrorText.cpp, strerror).
#pragma once

#include <cstdint>
#include <string>

namespace corvel {

// Codes above 0xFFFF (HRESULTs) are written in hexadecimal, the others in decimal.
std::string SystemErrorText(uint32_t code);

}  // namespace corvel
