/*
 * Walks a HEIF or AVIF file's boxes and copies its Exif and XMP payloads into a ContainerPayloads.
 * IsobmffWalk::Run steps over top-level boxes until it meets meta, and Meta then gathers iinf,
 * iloc and the place of idat before it interprets them, so their order in the file does not
 * matter. ReadItemInfo turns iinf into item ids, ReadItemLocations matches those ids in iloc, and
 * ReadItem joins the extents, so the three must run in that order. File offsets go through
 * ByteWindow, while the two tables are parsed from memory by Cursor. Damage ends a step early and
 * leaves the output as it was.
 */
#include "metadata/IsobmffBoxes.h"

#include "metadata/ByteWindow.h"
#include "metadata/ContainerBytes.h"

#include <vector>

namespace corvel {

namespace {

// Packs four characters big-endian to match what Big32 reads from a box: "meta" is 0x6D657461. The
// array bound of 5 (four characters and the NUL) makes a name of another length fail to compile,
// and the uint8_t casts keep a negative char from spreading its sign bits.
constexpr uint32_t FourCc(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
           (uint32_t(uint8_t(name[2])) << 8) | uint8_t(name[3]);
}

constexpr uint64_t kToTheEnd = UINT64_MAX;
constexpr char kXmpContentType[] = "application/rdf+xml";
// Room before an item's payload: the Exif item's offset and "Exif\0\0".
constexpr size_t kItemHeaderSlack = 16;

struct Box {
    uint32_t type = 0;
    uint64_t payload = 0;  // where its payload starts
    uint64_t end = 0;      // kToTheEnd for a box of size 0 at the top, where the file's end is not known
};

// A box's header at `at` inside a parent that ends at `limit` (kToTheEnd: the file's end).
bool ReadBoxHeader(ByteWindow& window, uint64_t at, uint64_t limit, Box& box) {
    // Testing at > limit first keeps limit - at from wrapping below zero.
    if (at > limit || limit - at < 8) return false;
    const uint8_t* p = window.Get(at, 8);
    if (p == nullptr) return false;
    uint64_t size = Big32(p);
    box.type = Big32(p + 4);
    uint64_t cbHeader = 8;
    // Size 1 means that the real size is the 64-bit number after the type, so the header takes 16
    // bytes. The type has already been taken, because p is now pointed at the second read.
    if (size == 1) {
        if (limit - at < 16 || (p = window.Get(at + 8, 8)) == nullptr) return false;
        size = Big64(p);
        cbHeader = 16;
    }
    box.payload = at + cbHeader;
    if (size == 0) {
        box.end = limit;
    } else {
        // A size counts its own header, so a smaller one is damage; refusing it also means that
        // each box moves the walk on by at least 8 bytes. The upper check keeps at + size from
        // overflowing and the box inside its parent.
        if (size < cbHeader || size > limit - at) return false;
        box.end = at + size;
    }
    return true;
}

// A cursor over a box read whole; every read is checked against what is left, and a failed
// one leaves the cursor failed.
class Cursor {
public:
    Cursor(const uint8_t* p, size_t cb) : m_p(p), m_cb(cb) {}
    bool Ok() const { return m_fOk; }
    size_t Left() const { return m_cb - m_at; }
    const uint8_t* Here() const { return m_p + m_at; }
    // Compares in 64 bits before the cast, so a huge size from the file cannot be truncated into a
    // small skip.
    bool Skip(uint64_t cb) {
        if (!m_fOk || cb > Left()) return m_fOk = false;
        m_at += static_cast<size_t>(cb);
        return true;
    }
    // Gives 0 once the cursor has failed, so a caller can make several reads in a row and test
    // Ok() once after them. A cb of 0 reads nothing and also gives 0, which iloc's absent fields
    // rely on.
    uint64_t Uint(size_t cb) {  // big-endian, 0 to 8 bytes
        if (!m_fOk || cb > Left()) {
            m_fOk = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < cb; ++i) v = (v << 8) | m_p[m_at + i];
        m_at += cb;
        return v;
    }
    std::string String() {  // to its NUL; a string that runs to the end is taken as it is
        const uint8_t* nul = m_fOk ? static_cast<const uint8_t*>(std::memchr(Here(), 0, Left())) : nullptr;
        const size_t cb = nul != nullptr ? static_cast<size_t>(nul - Here()) : (m_fOk ? Left() : 0);
        std::string s(reinterpret_cast<const char*>(Here()), cb);
        // Steps past the NUL where there was one, so that the next String() starts on the
        // following field. A missing NUL does not fail the cursor.
        m_at += nul != nullptr ? cb + 1 : cb;
        return s;
    }

private:
    const uint8_t* m_p;
    size_t m_cb;
    size_t m_at = 0;
    bool m_fOk = true;
};

struct Extent {
    uint64_t offset;
    uint64_t length;
};

// fFound stays false until every extent of the entry has been read, so a half-read location is not
// used.
struct Location {
    bool fFound = false;
    unsigned method = 0;
    uint16_t dataReference = 0;
    uint64_t baseOffset = 0;
    std::vector<Extent> extents;
};

// fFound tells whether id means anything, since an id of 0 can also come from the file.
struct Item {
    bool fFound = false;
    uint32_t id = 0;
    Location location;
};

// The infe entries: the first Exif item and the first XMP item.
void ReadItemInfo(const std::string& iinf, Item& exif, Item& xmp) {
    Cursor c(reinterpret_cast<const uint8_t*>(iinf.data()), iinf.size());
    const uint64_t version = c.Uint(1);
    c.Skip(3);
    // The entry count is 16 bits in version 0 and 32 bits after it. An empty iinf fails the cursor
    // at once, giving a count of 0 and no items.
    const uint64_t nEntries = c.Uint(version == 0 ? 2 : 4);
    for (uint64_t n = 0; n < nEntries && n < kMaxItems && c.Ok() && c.Left() >= 8; ++n) {
        uint64_t size = c.Uint(4);
        const uint32_t type = static_cast<uint32_t>(c.Uint(4));
        size_t cbHeader = 8;
        if (size == 1) {
            size = c.Uint(8);
            cbHeader = 16;
        } else if (size == 0) {
            // Size 0 runs to the end of iinf. The 8 header bytes are already consumed, so they are
            // added back to what is left.
            size = c.Left() + cbHeader;
        }
        if (!c.Ok() || size < cbHeader || size - cbHeader > c.Left()) return;
        // The entry gets its own cursor and the outer one moves past it first, so a malformed infe
        // fails alone and cannot read into its neighbour.
        Cursor entry(c.Here(), static_cast<size_t>(size - cbHeader));
        c.Skip(size - cbHeader);
        if (type != FourCc("infe")) continue;
        const uint64_t entryVersion = entry.Uint(1);
        entry.Skip(3);
        if (entryVersion < 2) continue;  // no item_type: not an item HEIF makes
        // Version 2 holds a 16-bit item id, later versions a 32-bit one.
        const uint32_t id = static_cast<uint32_t>(entry.Uint(entryVersion == 2 ? 2 : 4));
        const uint64_t protection = entry.Uint(2);
        const uint32_t itemType = static_cast<uint32_t>(entry.Uint(4));
        entry.String();  // item_name
        // A protected item is left out, as its bytes would not be readable as they stand.
        if (!entry.Ok() || protection != 0) continue;
        if (itemType == FourCc("Exif") && !exif.fFound) {
            exif.fFound = true;
            exif.id = id;
        } else if (itemType == FourCc("mime") && !xmp.fFound) {
            const std::string contentType = entry.String();
            // The encoding is optional: an entry that ends after its content type counts as having
            // none.
            const std::string encoding = entry.Left() != 0 ? entry.String() : std::string();
            if (entry.Ok() && contentType == kXmpContentType && encoding.empty()) {
                xmp.fFound = true;
                xmp.id = id;
            }
        }
    }
}

bool IsFieldSize(uint64_t cb) { return cb == 0 || cb == 4 || cb == 8; }

// The iloc entries of the items found.
void ReadItemLocations(const std::string& iloc, Item* items, size_t nItems) {
    Cursor c(reinterpret_cast<const uint8_t*>(iloc.data()), iloc.size());
    const uint64_t version = c.Uint(1);
    c.Skip(3);
    if (version > 2) return;
    const uint64_t sizes = c.Uint(2);
    // Four sizes are packed in 16 bits, one in each nibble. 0x4480 gives offsets of 4 bytes,
    // lengths of 4, base offsets of 8 and no index. Version 0 has no index, so its last nibble is
    // ignored.
    const size_t cbOffset = static_cast<size_t>(sizes >> 12);
    const size_t cbLength = static_cast<size_t>((sizes >> 8) & 15);
    const size_t cbBase = static_cast<size_t>((sizes >> 4) & 15);
    const size_t cbIndex = version == 0 ? 0 : static_cast<size_t>(sizes & 15);
    if (!c.Ok() || !IsFieldSize(cbOffset) || !IsFieldSize(cbLength) || !IsFieldSize(cbBase) || !IsFieldSize(cbIndex)) {
        return;
    }
    const uint64_t nEntries = c.Uint(version < 2 ? 2 : 4);
    const size_t cbExtent = cbIndex + cbOffset + cbLength;
    for (uint64_t n = 0; n < nEntries && n < kMaxItems && c.Ok(); ++n) {
        const uint32_t id = static_cast<uint32_t>(c.Uint(version < 2 ? 2 : 4));
        Location location;
        location.method = version == 0 ? 0 : static_cast<unsigned>(c.Uint(2) & 15);
        location.dataReference = static_cast<uint16_t>(c.Uint(2));
        location.baseOffset = c.Uint(cbBase);
        const uint64_t nExtents = c.Uint(2);
        Item* pItem = nullptr;
        for (size_t i = 0; i < nItems; ++i) {
            // An item that already has its location is not matched again, so a repeated entry
            // cannot replace the first.
            if (items[i].fFound && items[i].id == id && !items[i].location.fFound) pItem = &items[i];
        }
        if (pItem == nullptr || nExtents > kMaxExtents) {
            // Entries lie one after another without a length of their own, so an unwanted one must
            // be stepped over exactly. With 4-byte offsets and lengths and no index, 3 extents
            // take 24 bytes.
            c.Skip(nExtents * cbExtent);
            continue;
        }
        for (uint64_t e = 0; e < nExtents && c.Ok(); ++e) {
            c.Skip(cbIndex);
            const uint64_t offset = c.Uint(cbOffset);
            const uint64_t length = c.Uint(cbLength);
            location.extents.push_back(Extent{offset, length});
        }
        // Running out inside the extents drops this location as a whole, since a shortened list
        // would join into a truncated payload.
        if (!c.Ok()) return;
        location.fFound = true;
        pItem->location = std::move(location);
    }
}

class IsobmffWalk {
public:
    IsobmffWalk(ByteSource& source, ContainerPayloads& out) : m_window(source), m_out(out) {}

    void Run() {
        uint64_t at = 0;
        for (size_t nBox = 0; nBox < kMaxTopBoxes; ++nBox) {
            Box box;
            if (!ReadBoxHeader(m_window, at, kToTheEnd, box)) return;
            if (box.type == FourCc("meta")) {
                Meta(box);
                return;
            }
            // A box that runs to the file's end has nothing after it, so no meta can follow.
            if (box.end == kToTheEnd) return;
            at = box.end;
        }
    }

private:
    void Meta(const Box& meta) {
        std::string iinf, iloc;
        uint64_t at = meta.payload + 4;  // a FullBox: version and flags
        for (size_t nBox = 0; nBox < kMaxMetaBoxes; ++nBox) {
            Box box;
            if (!ReadBoxHeader(m_window, at, meta.end, box)) break;
            if (box.type == FourCc("iinf") && iinf.empty()) {
                ReadWhole(box, iinf);
            } else if (box.type == FourCc("iloc") && iloc.empty()) {
                ReadWhole(box, iloc);
            } else if (box.type == FourCc("idat") && !m_fIdat) {
                m_fIdat = true;
                m_idat = box.payload;
                m_idatEnd = box.end;
            }
            if (box.end == kToTheEnd) break;
            at = box.end;
        }
        Item items[2];  // Exif, XMP
        ReadItemInfo(iinf, items[0], items[1]);
        // Needs the ids that ReadItemInfo has just filled in; items not found there are not
        // matched.
        ReadItemLocations(iloc, items, 2);
        std::string exif;
        // The slack admits a block of the largest allowed size with its offset and prefix still
        // on; the exact bound is tested once they are gone.
        if (ReadItem(items[0], kMaxContainerExif + kItemHeaderSlack, exif) && exif.size() >= 4) {
            const uint32_t skip = Big32(reinterpret_cast<const uint8_t*>(exif.data()));
            if (skip <= exif.size() - 4) {
                // The offset counts from after its own 4 bytes. With an offset of 6, 10 bytes are
                // removed and the TIFF header comes first.
                exif.erase(0, 4 + size_t{skip});
                DropExifPrefix(exif);
                if (IsTiffBlock(exif) && exif.size() <= kMaxContainerExif && m_out.exif.empty()) m_out.exif = std::move(exif);
            }
        }
        std::string xmp;
        if (ReadItem(items[1], kMaxContainerXmp, xmp) && m_out.xmp.empty()) m_out.xmp = std::move(xmp);
    }

    void ReadWhole(const Box& box, std::string& bytes) {
        // A table of unknown or excessive size leaves bytes empty, which the parsers read as no
        // entries.
        if (box.end == kToTheEnd || box.end - box.payload > kMaxItemBox) return;
        const size_t cb = static_cast<size_t>(box.end - box.payload);
        const uint8_t* p = m_window.Get(box.payload, cb);
        if (p != nullptr) bytes.assign(reinterpret_cast<const char*>(p), cb);
    }

    // The item's extents joined, or false when one cannot be read whole or they pass cbMax.
    bool ReadItem(const Item& item, size_t cbMax, std::string& data) {
        const Location& l = item.location;
        if (!item.fFound || !l.fFound || l.dataReference != 0 || l.extents.empty()) return false;
        if (l.method == 1 && !m_fIdat) return false;
        if (l.method > 1) return false;
        uint64_t cbTotal = 0;
        for (const Extent& e : l.extents) {
            // cbTotal never passes cbMax, so the subtraction cannot wrap. With cbMax 100, extents
            // of 60 and 50 fail at the second, as 50 is more than the 40 left. The sum is settled
            // before anything is reserved or read.
            if (e.length == 0 || e.length > cbMax - cbTotal) return false;
            cbTotal += e.length;
        }
        data.reserve(static_cast<size_t>(cbTotal));
        for (const Extent& e : l.extents) {
            if (e.offset > UINT64_MAX - l.baseOffset) return false;
            uint64_t offset = l.baseOffset + e.offset;
            if (l.method == 1) {
                // Inside the idat's payload.
                if (m_idatEnd == kToTheEnd || offset > m_idatEnd - m_idat || e.length > m_idatEnd - m_idat - offset) return false;
                // Method 1 offsets count from the start of idat's payload; this makes them file
                // offsets, once the extent is known to fit.
                offset += m_idat;
            }
            const uint8_t* p = m_window.Get(offset, static_cast<size_t>(e.length));
            if (p == nullptr) return false;
            data.append(reinterpret_cast<const char*>(p), static_cast<size_t>(e.length));
        }
        return true;
    }

    ByteWindow m_window;
    ContainerPayloads& m_out;
    bool m_fIdat = false;
    uint64_t m_idat = 0;
    uint64_t m_idatEnd = 0;
};

}  // namespace

void ReadIsobmffItems(ByteSource& source, ContainerPayloads& out) {
    IsobmffWalk(source, out).Run();
}

}  // namespace corvel
