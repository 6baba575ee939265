/*
 * Walks a WebP file's chunks from header to header through a window on the source, copying out the
 * EXIF and XMP payloads, until a read fails or the chunk limit is reached.
 */
#include "metadata/RiffChunks.h"

#include "metadata/ByteWindow.h"
#include "metadata/ContainerBytes.h"

namespace corvel {

void ReadRiffChunks(ByteSource& source, ContainerPayloads& out) {
    ByteWindow window(source, 512);
    const uint8_t* header = window.Get(0, 12);
    if (header == nullptr || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WEBP", 4) != 0) return;
    uint64_t at = 12;
    for (size_t nChunk = 0; nChunk < kMaxRiffChunks; ++nChunk) {
        const uint8_t* chunk = window.Get(at, 8);
        if (chunk == nullptr) return;
        const uint32_t cb = Little32(chunk + 4);
        const uint64_t payload = at + 8;
        // The 6 extra bytes allow for an "Exif\0\0" prefix; the bound itself is checked once that
        // is gone.
        if (std::memcmp(chunk, "EXIF", 4) == 0 && out.exif.empty() && cb <= kMaxContainerExif + 6) {
            const uint8_t* p = window.Get(payload, cb);
            if (p == nullptr) return;
            std::string block(reinterpret_cast<const char*>(p), cb);
            DropExifPrefix(block);
            if (IsTiffBlock(block) && block.size() <= kMaxContainerExif) out.exif = std::move(block);
        } else if (std::memcmp(chunk, "XMP ", 4) == 0 && out.xmp.empty() && cb <= kMaxContainerXmp) {
            const uint8_t* p = window.Get(payload, cb);
            if (p == nullptr) return;
            out.xmp.assign(reinterpret_cast<const char*>(p), cb);
        }
        // An odd size is followed by a pad byte: a payload at 20 with cb 5 puts the next header at
        // 26.
        at = payload + cb + (cb & 1);
    }
}

}  // namespace corvel
