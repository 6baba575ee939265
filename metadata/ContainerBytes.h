// What the container walkers share: integers by byte order, and the prefixes writers put before
// a TIFF block or a packet. Internal to metadata/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvel {

inline uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Big32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t Big64(const uint8_t* p) { return (uint64_t{Big32(p)} << 32) | Big32(p + 4); }
inline uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Little32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline bool StartsWith(const std::string& s, const char* prefix, size_t cbPrefix) {
    return s.size() >= cbPrefix && std::memcmp(s.data(), prefix, cbPrefix) == 0;
}

// "Exif\0\0" before a TIFF block, as JPEG's APP1 has it and many writers copy.
inline void DropExifPrefix(std::string& block) {
    if (StartsWith(block, "Exif\0\0", 6)) block.erase(0, 6);
}

// Whether a block starts as a TIFF header does: what ContainerPayloads::exif must be.
inline bool IsTiffBlock(const std::string& block) {
    return StartsWith(block, "II*\0", 4) || StartsWith(block, "MM\0*", 4);
}

}  // namespace corvel
