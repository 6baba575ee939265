// What a loader first checks of a DLL file: that it is a PE image, for which machine, and
// whether it is a DLL. Read from the file's headers alone, every offset checked against the
// bytes actually read, so a damaged or hostile file gives an answer and no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvel {

struct PeHeaders {
    uint16_t machine = 0;  // IMAGE_FILE_HEADER.Machine
    bool pe32Plus = false; // the optional header's magic is PE32+ (64-bit)
    bool dll = false;      // IMAGE_FILE_DLL
};

// The headers of the image in the first bytes of a file; false with why ("is not a PE image
// (…)", "is a damaged PE image (…)") when they are not those of a PE image.
bool ParsePeHeaders(const unsigned char* data, size_t size, PeHeaders& headers, std::string& why);
// The same of a file, from its first kPeHeaderWindow bytes; why may also be "cannot be read".
bool ReadPeHeaders(const std::filesystem::path& path, PeHeaders& headers, std::string& why);

// The machine's name ("x86", "x64", "ARM64", "ARM"), else "machine 0xXXXX".
std::string PeMachineName(uint16_t machine);
// The width of pointers the machine runs, 32 or 64; 0 when unknown.
unsigned PeMachineBits(uint16_t machine);

// How far into a file the headers are looked for: a PE header further in is refused.
constexpr size_t kPeHeaderWindow = 64 * 1024;

}  // namespace corvel
