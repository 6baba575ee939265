// The EXIF walk over a TIFF block held in memory, in two passes: the IFDs' entries into a
// per-thread list of what is kept, then one block laid out as GDI+ lays it.
#include "metadata/TiffIfd.h"

#include "metadata/ByteWindow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace corvel {

namespace {

enum Ifd : uint8_t { kIfd0, kExif, kGps, kInterop, kIfd1, kIfdCount };

// Far above a camera's IFDs (a few hundred entries at most) and the benchmark's 2,000.
constexpr uint32_t kMaxEntries = 4096;
// Values lie in one segment of at most 64 KiB, so only entries that share values take more;
// past this, such entries are left out. The fuzzer sets a smaller one (SetTiffValueBudget): a load
// at 16 MiB costs it 180 ms.
std::atomic<size_t> g_valueBudget{kDefaultTiffValueBudget};

// An entry that becomes an item.
struct Found {
    uint32_t value;   // offset in the block
    uint32_t length;
    uint16_t tag;
    uint16_t type;
    Ifd ifd;
};

// Per thread and kept between reads, at one size: the sets of ids seen, which come back clear
// after every read, and room for as many entries as a read can find (each IFD is read once).
struct Scratch {
    uint64_t seen[kIfdCount][65536 / 64];
    Found found[kIfdCount * kMaxEntries];
};

// The size of one unit of a TIFF type; 0 for a type GDI+ has no size for.
uint32_t UnitSize(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: return 4;          // LONG, SLONG, FLOAT
        case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// The pieces of a value that the byte order turns: a rational is two 32-bit numbers.
uint32_t SwapUnit(uint16_t type) { return type == 5 || type == 10 ? 4 : UnitSize(type); }

// GDI+ reports the thumbnail IFD's tags under ids of their own; others of that IFD not at all.
uint32_t ThumbnailId(uint16_t tag) {
    static constexpr struct { uint16_t tag; uint16_t id; } kMap[] = {
        {0x0100, 0x5020}, {0x0101, 0x5021}, {0x0102, 0x5022}, {0x0103, 0x5023}, {0x0106, 0x5024},
        {0x010E, 0x5025}, {0x010F, 0x5026}, {0x0110, 0x5027}, {0x0111, 0x5028}, {0x0112, 0x5029},
        {0x0115, 0x502A}, {0x0116, 0x502B}, {0x0117, 0x502C}, {0x011A, 0x502D}, {0x011B, 0x502E},
        {0x011C, 0x502F}, {0x0128, 0x5030}, {0x012D, 0x5031}, {0x0131, 0x5032}, {0x0132, 0x5033},
        {0x013B, 0x5034}, {0x013E, 0x5035}, {0x013F, 0x5036}, {0x0211, 0x5037}, {0x0212, 0x5038},
        {0x0213, 0x5039}, {0x0214, 0x503A}, {0x8298, 0x503B}};
    for (const auto& m : kMap) {
        if (m.tag == tag) return m.id;
    }
    return 0;
}

// The block's bytes, held in memory: every offset is checked against its size.
class MemoryBytes {
public:
    MemoryBytes(const uint8_t* p, uint32_t size) : m_p(p), m_size(size) {}
    const uint8_t* Get(uint64_t at, uint64_t cb) { return at <= m_size && cb <= m_size - at ? m_p + at : nullptr; }

private:
    const uint8_t* m_p;
    uint32_t m_size;
};

// A TIFF file's bytes, through a window on its source: only what the IFDs and their values
// take is read, never the image data, wherever the file puts it.
class SourceBytes {
public:
    explicit SourceBytes(ByteSource& source) : m_window(source) {}
    const uint8_t* Get(uint64_t at, uint64_t cb) {
        return cb <= kMaxTiffValue && at <= UINT32_MAX ? m_window.Get(at, static_cast<size_t>(cb)) : nullptr;
    }

private:
    ByteWindow m_window;
};

template <class Bytes>
class Walk {
public:
    Walk(Bytes& bytes, bool big, Scratch& scratch) : m_bytes(bytes), m_big(big), m_scratch(scratch) {}

    uint16_t U16(const uint8_t* p) const { return static_cast<uint16_t>(m_big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]); }
    uint32_t U32(const uint8_t* p) const {
        return m_big ? uint32_t(U16(p)) << 16 | U16(p + 2) : uint32_t(U16(p + 2)) << 16 | U16(p);
    }
    bool big() const { return m_big; }
    size_t found() const { return m_found; }

    // Reads the IFD at `at` if its entry count lies inside the block, and the sub-IFDs that its
    // pointers name and that are not read yet. Entries are read one by one: a sub-IFD read
    // between two of them may move the window.
    void Read(Ifd ifd, uint32_t at) {
        const uint8_t* p = m_bytes.Get(at, 2);
        if (p == nullptr) return;
        // A pointer back to an IFD read in another role (the Exif IFD's interoperability pointer
        // naming IFD0, say) would give its items twice.
        for (size_t i = 0; i < m_cRead; ++i) {
            if (m_readAt[i] == at) return;
        }
        m_read[ifd] = true;
        m_readAt[m_cRead++] = at;
        uint32_t n = std::min(uint32_t(U16(p)), kMaxEntries);
        for (uint64_t e = uint64_t(at) + 2; n != 0; --n, e += 12) {
            const uint8_t* entry = m_bytes.Get(e, 12);
            if (entry == nullptr) return;  // the entries end with the block
            uint16_t tag = U16(entry);
            Ifd sub = kIfdCount;
            switch (tag) {
                case 0x8769: sub = kExif; break;
                case 0x8825: sub = kGps; break;
                case 0xA005: sub = kInterop; break;
                case 0x0201: case 0x0202: break;  // the thumbnail's offset and length
                default: Entry(ifd, tag, entry, e); continue;
            }
            // Read passes over a pointer past the block, and the IFD goes on: libexif ended it.
            if (sub != kIfdCount && !m_read[sub]) Read(sub, U32(entry + 8));
        }
    }

private:
    void Entry(Ifd ifd, uint16_t tag, const uint8_t* entry, uint64_t e) {
        uint16_t type = U16(entry + 2);
        uint64_t length = uint64_t(UnitSize(type)) * U32(entry + 4);
        if (length == 0) return;
        uint64_t value = length > 4 ? U32(entry + 8) : e + 8;
        if (ifd == kIfd1 && ThumbnailId(tag) == 0) return;
        if (length > m_budget - m_values) return;
        uint64_t& word = m_scratch.seen[ifd][tag >> 6];
        const uint64_t bit = uint64_t(1) << (tag & 63);
        if ((word & bit) != 0) return;
        if (m_bytes.Get(value, length) == nullptr) return;  // the value lies past the block
        m_scratch.found[m_found++] = Found{static_cast<uint32_t>(value), static_cast<uint32_t>(length), tag, type, ifd};
        word |= bit;
        m_values += length;
    }

    Bytes& m_bytes;
    bool m_big;
    Scratch& m_scratch;
    size_t m_found = 0;
    bool m_read[kIfdCount] = {};
    uint32_t m_readAt[kIfdCount] = {};  // each role is read once, so five offsets at most
    size_t m_cRead = 0;
    size_t m_values = 0;
    const size_t m_budget = g_valueBudget.load(std::memory_order_relaxed);
};

struct Range {
    const Found* begin() const { return first; }
    const Found* end() const { return first + n; }
    Range(const Found* f, size_t count) : first(f), n(count) {}
    const Found* first;
    size_t n;
};

Scratch* ThreadScratch() {
    thread_local std::unique_ptr<Scratch> t_scratch;
    if (!t_scratch) t_scratch.reset(new (std::nothrow) Scratch());  // again after a failure
    return t_scratch.get();
}

// The found entries as GDI+'s block: records IFD by IFD, values in record order. A value that
// can no longer be read (a source that failed since) leaves the block without items.
template <class Bytes>
bool Lay(const Walk<Bytes>& walk, Bytes& bytes, const Found* found, size_t n, TiffItemBlock& out) {
    uint32_t count[kIfdCount] = {};
    size_t cb[kIfdCount] = {};
    for (const Found& f : Range(found, n)) {
        ++count[f.ifd];
        cb[f.ifd] += f.length;
    }
    uint32_t record[kIfdCount];
    size_t value[kIfdCount];
    size_t values = n * sizeof(TiffItem);
    for (uint32_t i = 0, r = 0; i < kIfdCount; r += count[i], values += cb[i], ++i) {
        record[i] = r;
        value[i] = values;
    }
    auto* block = static_cast<uint8_t*>(::operator new(values, std::nothrow));
    if (block == nullptr) return false;
    auto* items = reinterpret_cast<TiffItem*>(block);
    std::memset(block, 0, n * sizeof(TiffItem));  // the records' padding too: it is handed out
    for (const Found& f : Range(found, n)) {
        TiffItem& item = items[record[f.ifd]++];
        uint8_t* to = block + value[f.ifd];
        value[f.ifd] += f.length;
        item.id = f.ifd == kIfd1 ? ThumbnailId(f.tag) : f.tag;
        item.length = f.length;
        item.type = f.type;
        item.value = to;
        const uint8_t* from = bytes.Get(f.value, f.length);
        if (from == nullptr) {
            ::operator delete(block);
            return true;
        }
        std::memcpy(to, from, f.length);
        uint32_t unit = SwapUnit(f.type);
        if (walk.big() && unit > 1) {
            for (uint8_t* u = to; u != to + f.length; u += unit) std::reverse(u, u + unit);
        }
    }
    out.items = items;
    out.count = static_cast<uint32_t>(n);
    out.size = static_cast<uint32_t>(values);
    return true;
}

// The walk over a block whose header has been checked: IFD0 and the IFDs it points to, and
// IFD1 where the block is an EXIF payload's.
template <class Bytes>
bool ReadItems(Bytes& bytes, bool big, bool fThumbnail, TiffItemBlock& out) {
    Scratch* scratch = ThreadScratch();
    if (scratch == nullptr) return false;
    Walk<Bytes> walk(bytes, big, *scratch);
    const uint8_t* header = bytes.Get(0, 8);
    if (header == nullptr || walk.U16(header + 2) != 42) return true;
    uint32_t ifd0 = walk.U32(header + 4);
    walk.Read(kIfd0, ifd0);
    // IFD1's link follows the entries IFD0 declares, whether they fit or not.
    if (fThumbnail) {
        const uint8_t* count = bytes.Get(ifd0, 2);
        const uint8_t* link = count == nullptr ? nullptr : bytes.Get(uint64_t(ifd0) + 2 + 12 * uint64_t(walk.U16(count)), 4);
        uint32_t ifd1 = link == nullptr ? 0 : walk.U32(link);
        if (ifd1 != 0) walk.Read(kIfd1, ifd1);
    }
    const Found* found = scratch->found;
    bool ok = walk.found() == 0 || Lay(walk, bytes, found, walk.found(), out);
    for (const Found& f : Range(found, walk.found())) scratch->seen[f.ifd][f.tag >> 6] = 0;
    return ok;
}

bool IsByteOrder(const uint8_t* p) { return (p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'); }

}  // namespace

void SetTiffValueBudget(size_t bytes) { g_valueBudget.store(bytes); }

bool ReadTiffItems(const uint8_t* tiff, size_t size, TiffItemBlock& out) {
    out = TiffItemBlock();
    size = std::min(size, kMaxTiffBlock);
    if (size < 8 || !IsByteOrder(tiff)) return true;
    MemoryBytes bytes(tiff, static_cast<uint32_t>(size));
    return ReadItems(bytes, tiff[0] == 'M', true, out);
}

bool ReadTiffFileItems(ByteSource& source, TiffItemBlock& out) {
    out = TiffItemBlock();
    uint8_t head[2];
    if (source.ReadAt(0, head, 2) != 2 || !IsByteOrder(head)) return true;
    SourceBytes bytes(source);
    return ReadItems(bytes, head[0] == 'M', false, out);
}

}  // namespace corvel
