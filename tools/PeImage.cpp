/*
 * Reads a few fields from the front of a PE image without loading it. ReadPeHeaders takes up to
 * kPeHeaderWindow bytes of the file and hands them to ParsePeHeaders, which steps from the MZ
 * header to the PE header and checks that machine and optional header agree on 32 or 64 bits. A
 * machine outside the four constants is accepted, with a numeric name and a width of 0.
 */
#include "tools/PeImage.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace corvel {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;
constexpr uint16_t kMachineArmNt = 0x01C4;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;

// Little-endian, as PE files are on every machine.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift: as a promoted int, 0x8000 or more would be shifted
// into the sign bit.
uint32_t U32(const unsigned char* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }

}  // namespace

bool ParsePeHeaders(const unsigned char* data, size_t size, PeHeaders& headers, std::string& why) {
    headers = PeHeaders();
    // 0x40 bytes just take in the four of e_lfanew at 0x3C, read below.
    if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') {
        why = "is not a PE image (no MZ header)";
        return false;
    }
    // e_lfanew: the PE signature, the 20-byte file header and the optional header's magic.
    const uint32_t at = U32(data + 0x3C);
    // at is compared first because size - at would wrap round for an offset past the end. With
    // 65536 bytes, 65510 is the last offset accepted: it leaves exactly the 26 needed.
    if (at > size || size - at < 4 + 20 + 2) {
        why = "is not a PE image (its PE header lies beyond the first " + std::to_string(size) + " bytes)";
        return false;
    }
    const unsigned char* pe = data + at;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
        why = "is not a PE image (no PE signature)";
        return false;
    }
    const unsigned char* file = pe + 4;
    const uint16_t sizeOfOptional = U16(file + 16);
    const uint16_t magic = U16(file + 20);
    if (sizeOfOptional < 2 || (magic != kMagicPe32 && magic != kMagicPe32Plus)) {
        why = "is not a PE image (no PE32 or PE32+ optional header)";
        return false;
    }
    headers.machine = U16(file);
    headers.pe32Plus = magic == kMagicPe32Plus;
    headers.dll = (U16(file + 18) & kFileDll) != 0;
    // A 32-bit machine in a PE32+ image or the reverse is no image a loader maps.
    unsigned bits = PeMachineBits(headers.machine);
    // Width 0, an unknown machine, passes with either magic. headers is already filled here and
    // stays so when this check fails.
    if (bits != 0 && (bits == 64) != headers.pe32Plus) {
        why = "is a damaged PE image (" + PeMachineName(headers.machine) + " code in a " +
              (headers.pe32Plus ? "PE32+" : "PE32") + " image)";
        return false;
    }
    return true;
}

bool ReadPeHeaders(const std::filesystem::path& path, PeHeaders& headers, std::string& why) {
    headers = PeHeaders();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(kPeHeaderWindow);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the window sets eof and fail together, which is no error: gcount has the
    // bytes read. A file that did not open fails without eof and ends here.
    if (in.bad() || (!in && !in.eof())) {
        why = "cannot be read";
        return false;
    }
    return ParsePeHeaders(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<size_t>(in.gcount()),
                          headers, why);
}

std::string PeMachineName(uint16_t machine) {
    switch (machine) {
    case kMachineI386: return "x86";
    case kMachineAmd64: return "x64";
    case kMachineArm64: return "ARM64";
    case kMachineArmNt: return "ARM";
    }
    char text[16];
    std::snprintf(text, sizeof text, "machine 0x%04X", machine);
    return text;
}

unsigned PeMachineBits(uint16_t machine) {
    switch (machine) {
    case kMachineI386:
    case kMachineArmNt: return 32;
    case kMachineAmd64:
    case kMachineArm64: return 64;
    }
    return 0;
}

}  // namespace corvel
