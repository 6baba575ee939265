// Small builders for the container tests' hand-made files: integers by byte order, PNG chunks,
// RIFF chunks and ISOBMFF boxes, each written as the format lays it out, damage included where
// a test asks for it. Sources for the walkers: memory, a file, and one that counts what is read.
#pragma once

#include "metadata/ByteSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace containertest {

using Bytes = std::string;

inline Bytes Be16(uint32_t v) { return {char(v >> 8), char(v)}; }
inline Bytes Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline Bytes Be64(uint64_t v) { return Be32(uint32_t(v >> 32)) + Be32(uint32_t(v)); }
inline Bytes Le16(uint32_t v) { return {char(v), char(v >> 8)}; }
inline Bytes Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// A big-endian integer of cb bytes (0, 4 or 8, as iloc's fields).
inline Bytes BeN(uint64_t v, size_t cb) { return cb == 8 ? Be64(v) : cb == 4 ? Be32(uint32_t(v)) : Bytes(); }

// "\0" in a literal ends it: Z("a\0b") would not hold the b.
template <size_t N>
Bytes Z(const char (&s)[N]) { return Bytes(s, N - 1); }

// A TIFF block as EXIF payloads hold one: a header and an empty IFD0.
inline Bytes TinyTiff() { return Z("MM\0*") + Be32(8) + Be16(0) + Be32(0); }

// A PNG chunk; the CRC is not checked by the walker, so zeros do.
inline Bytes PngChunk(const char* type, const Bytes& payload) { return Be32(uint32_t(payload.size())) + type + payload + Be32(0); }
inline Bytes PngSignature() { return Z("\x89PNG\r\n\x1A\n"); }
inline Bytes PngHeader() { return PngSignature() + PngChunk("IHDR", Be32(8) + Be32(8) + Z("\x08\x02\0\0\0")); }
inline Bytes PngEnd() { return PngChunk("IEND", ""); }

// A RIFF chunk with its pad byte after an odd size.
inline Bytes RiffChunk(const char* code, const Bytes& payload) {
    return Bytes(code, 4) + Le32(uint32_t(payload.size())) + payload + (payload.size() % 2 ? Z("\0") : "");
}
inline Bytes WebP(const Bytes& chunks) { return Z("RIFF") + Le32(uint32_t(4 + chunks.size())) + "WEBP" + chunks; }

inline Bytes Box(const char* type, const Bytes& payload) { return Be32(uint32_t(8 + payload.size())) + type + payload; }
inline Bytes FullBox(const char* type, uint8_t version, const Bytes& payload) {
    return Box(type, Bytes(1, char(version)) + Z("\0\0\0") + payload);
}
// A box whose size is written in 64 bits (size 1).
inline Bytes Box64(const char* type, const Bytes& payload) { return Be32(1) + type + Be64(16 + payload.size()) + payload; }

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that are mostly image data: the given pieces at their offsets, zeros between, up to
// cbTotal; nothing is held for the zeros, so a 36 MB file costs what its pieces cost. Counts
// the bytes it gives.
class SparseSource final : public corvel::ByteSource {
public:
    explicit SparseSource(uint64_t cbTotal) : m_cbTotal(cbTotal) {}
    void Put(uint64_t offset, const Bytes& bytes) { m_pieces[offset] = bytes; }
    size_t ReadAt(uint64_t offset, void* pv, size_t cb) override {
        if (offset >= m_cbTotal) return 0;
        cb = static_cast<size_t>(std::min<uint64_t>(cb, m_cbTotal - offset));
        std::memset(pv, 0, cb);
        auto it = m_pieces.upper_bound(offset);
        if (it != m_pieces.begin()) --it;
        for (; it != m_pieces.end() && it->first < offset + cb; ++it) {
            const auto& piece = *it;
            const uint64_t start = std::max(offset, piece.first);
            const uint64_t end = std::min(offset + cb, piece.first + piece.second.size());
            if (start < end) {
                std::memcpy(static_cast<char*>(pv) + (start - offset), piece.second.data() + (start - piece.first),
                            static_cast<size_t>(end - start));
            }
        }
        cbRead += cb;
        ++nReads;
        return cb;
    }
    bool CanSeek() const override { return true; }
    uint64_t cbRead = 0;
    size_t nReads = 0;

private:
    uint64_t m_cbTotal;
    std::map<uint64_t, Bytes> m_pieces;
};

}  // namespace containertest
