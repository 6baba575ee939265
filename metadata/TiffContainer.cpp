#include "metadata/TiffContainer.h"

#include "metadata/ByteWindow.h"
#include "metadata/ContainerBytes.h"

namespace corvel {

namespace {

constexpr uint16_t kTagXmp = 700;
constexpr uint16_t kTagIim = 33723;
constexpr uint16_t kTagPhotoshop = 34377;
constexpr size_t kEntry = 12;

// Bytes of one value of each TIFF type, 0 for a type TIFF does not define.
size_t TypeSize(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;       // BYTE ASCII SBYTE UNDEFINED
        case 3: case 8: return 2;                        // SHORT SSHORT
        case 4: case 9: case 11: case 13: return 4;      // LONG SLONG FLOAT IFD
        case 5: case 10: case 12: return 8;              // RATIONAL SRATIONAL DOUBLE
        default: return 0;
    }
}

}  // namespace

void ReadTiffContainer(ByteSource& source, ContainerPayloads& out) {
    ByteWindow window(source);
    const uint8_t* header = window.Get(0, 8);
    if (header == nullptr) return;
    bool fBig;
    if (header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0) {
        fBig = false;
    } else if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42) {
        fBig = true;
    } else {
        return;
    }
    auto u16 = [fBig](const uint8_t* p) { return fBig ? Big16(p) : Little16(p); };
    auto u32 = [fBig](const uint8_t* p) { return fBig ? Big32(p) : Little32(p); };

    const uint64_t ifd = u32(header + 4);
    const uint8_t* pCount = window.Get(ifd, 2);
    if (pCount == nullptr) return;
    const size_t nEntries = u16(pCount);
    // At most 65535 entries of 12 bytes: one read, however the file is laid out.
    const uint8_t* entries = window.Get(ifd + 2, nEntries * kEntry);
    if (entries == nullptr) return;
    // The values lie elsewhere in the file: copy the few entries wanted before reading them.
    struct Wanted {
        uint16_t tag;
        size_t cbMax;
        std::string* pOut;
        bool fSeen;
        uint8_t entry[kEntry];
    } wanted[] = {{kTagXmp, kMaxContainerXmp, &out.xmp, false, {}},
                  {kTagIim, kMaxContainerIim, &out.iim, false, {}},
                  {kTagPhotoshop, kMaxContainerPhotoshop, &out.photoshop, false, {}}};
    for (size_t i = 0; i < nEntries; ++i) {
        const uint8_t* e = entries + i * kEntry;
        for (Wanted& w : wanted) {
            if (!w.fSeen && u16(e) == w.tag) {
                w.fSeen = true;
                std::memcpy(w.entry, e, kEntry);
            }
        }
    }
    for (Wanted& w : wanted) {
        if (!w.fSeen || !w.pOut->empty()) continue;
        const size_t cbType = TypeSize(u16(w.entry + 2));
        const uint64_t count = u32(w.entry + 4);
        if (cbType == 0 || count == 0 || count > w.cbMax / cbType) continue;
        const size_t cb = static_cast<size_t>(count) * cbType;
        if (cb <= 4) {
            w.pOut->assign(reinterpret_cast<const char*>(w.entry + 8), cb);
            continue;
        }
        const uint8_t* value = window.Get(u32(w.entry + 8), cb);
        if (value != nullptr) w.pOut->assign(reinterpret_cast<const char*>(value), cb);
    }
}

}  // namespace corvel
