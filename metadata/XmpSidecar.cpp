#include "metadata/XmpSidecar.h"

#include <algorithm>

namespace corvel {

void ReadXmpSidecar(ByteSource& source, ContainerPayloads& out) {
    constexpr size_t kPiece = 64u << 10;
    std::string packet;
    uint64_t at = 0;
    for (;;) {
        // One byte past the bound tells a file of the bound from a larger one.
        const size_t cbWant = std::min(kPiece, kMaxContainerXmp + 1 - packet.size());
        if (cbWant == 0) return;
        const size_t cbHeld = packet.size();
        packet.resize(cbHeld + cbWant);
        const size_t cbRead = source.ReadAt(at, &packet[cbHeld], cbWant);
        packet.resize(cbHeld + cbRead);
        if (cbRead == 0) break;
        at += cbRead;
    }
    if (!packet.empty()) out.xmp = std::move(packet);
}

}  // namespace corvel
