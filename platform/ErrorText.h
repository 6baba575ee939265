// The system's own text for one of its error codes, as people read it, with the code after it:
// "The specified module could not be found. (126)". The codes are GetLastError's on Windows
// (windows/ErrorText.cpp, FormatMessageW), errno's elsewhere (posix/ErrorText.cpp, strerror).
// Where the system's text has an insert for the file it is about ("%1 is not a valid Win32
// application."), it reads "the file": the caller names the file before the text.
#pragma once

#include <cstdint>
#include <string>

namespace corvel {

// Codes above 0xFFFF (HRESULTs) are written in hexadecimal, the others in decimal.
std::string SystemErrorText(uint32_t code);

}  // namespace corvel
