#include "tests/fuzz/ImageSeeds.h"

#include "tests/reliability/HostileFiles.h"

#include <cstdint>
#include <initializer_list>

namespace seeds {

namespace {

using fixtures::Bytes;

fixtures::ExifLayout AllTextTags(bool bigEndian) {
    fixtures::ExifLayout layout;
    layout.bigEndian = bigEndian;
    layout.ifd0 = {fixtures::Ascii(0x010E, "Description"), fixtures::Ascii(0x010F, "Make"),
                 fixtures::Ascii(0x0110, "Model"), fixtures::Ascii(0x0132, "2024:01:02 03:04:05"),
                 fixtures::Ascii(0x013B, "Artist"), fixtures::Utf16(0x9C9B, u"XP title"),
                 fixtures::Utf16(0x9C9C, u"XP comment \u00e9"), fixtures::Utf16(0x9C9D, u"XP author"),
                 fixtures::Utf16(0x9C9E, u"XP keywords"), fixtures::Utf16(0x9C9F, u"XP subject \U0001F600"),
                 fixtures::Short(0x0112, 1)};
    layout.exif = {fixtures::Ascii(0x9286, "User comment"), fixtures::Raw(0x9000, 7, fixtures::Latin1("0231")),
                 fixtures::Raw(0x829A, 5, {1, 0, 0, 0, 100, 0, 0, 0})};
    layout.ifd1 = {fixtures::Short(0x0103, 6), fixtures::Ascii(0x010F, "Thumb make")};
    return layout;
}

// ---- TIFF blocks written entry by entry ---------------------------------------------------
// The builder links only IFD0, the Exif IFD and IFD1, and always well. These blocks place each
// IFD at an offset of its own (kAt) and let every pointer, count and value offset be anything.

constexpr uint16_t kExifPointer = 0x8769;
constexpr uint16_t kGpsPointer = 0x8825;
constexpr uint16_t kInteropPointer = 0xA005;

enum At : uint32_t { kIfd0 = 8, kExif = 0x100, kGps = 0x200, kInterop = 0x300, kIfd1 = 0x380, kValues = 0x400 };

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes value;         // little-endian as GDI+ gives it; after the IFDs when longer than 4 bytes
    uint32_t field = 0;  // the value field as it stands, when `value` is empty
};

Entry Text(uint16_t tag, const std::string& s) {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return Entry{tag, 2, static_cast<uint32_t>(v.size()), v};
}
Entry Short(uint16_t tag, uint16_t v) { return Entry{tag, 3, 1, {uint8_t(v), uint8_t(v >> 8)}}; }
Entry Rational(uint16_t tag, uint32_t num, uint32_t den) {
    Bytes v;
    for (uint32_t x : {num, den})
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    return Entry{tag, 5, 1, v};
}
Entry Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) { return Entry{tag, type, count, {}, field}; }
Entry Pointer(uint16_t tag, uint32_t at) { return Field(tag, 4, 1, at); }

class Tiff {
public:
    explicit Tiff(bool big, uint32_t ifd0 = kIfd0) : m_big(big), m_bytes(kValues, 0) {
        const uint8_t order = big ? 'M' : 'I';
        m_bytes[0] = m_bytes[1] = order;
        Put16(2, 42);
        Put32(4, ifd0);
    }

    // An IFD at `at` with `count` (the number of entries, unless given) and its next link.
    Tiff& Ifd(uint32_t at, std::initializer_list<Entry> entries, uint32_t next = 0, int count = -1) {
        return Ifd(at, std::vector<Entry>(entries), next, count);
    }
    Tiff& Ifd(uint32_t at, const std::vector<Entry>& entries, uint32_t next = 0, int count = -1) {
        Put16(at, static_cast<uint16_t>(count >= 0 ? count : static_cast<int>(entries.size())));
        uint32_t e = at + 2;
        if (m_bytes.size() < e + 12 * entries.size() + 4) m_bytes.resize(e + 12 * entries.size() + 4);
        for (const Entry& entry : entries) {
            Put16(e, entry.tag);
            Put16(e + 2, entry.type);
            Put32(e + 4, entry.count);
            if (entry.value.empty()) {
                Put32(e + 8, entry.field);
            } else if (entry.value.size() <= 4) {
                Bytes v = InOrder(entry);
                for (size_t i = 0; i < v.size(); ++i) m_bytes.at(e + 8 + i) = v[i];
            } else {
                Put32(e + 8, static_cast<uint32_t>(m_bytes.size()));
                Bytes v = InOrder(entry);
                m_bytes.insert(m_bytes.end(), v.begin(), v.end());
                if (m_bytes.size() % 2 != 0) m_bytes.push_back(0);
            }
            e += 12;
        }
        Put32(e, next);
        return *this;
    }

    Tiff& Append(const Bytes& b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }
    Bytes Jpeg() const { return hostile::JpegAroundTiff(m_bytes); }

private:
    void Put16(size_t at, uint16_t v) {
        m_bytes.at(at) = uint8_t(m_big ? v >> 8 : v);
        m_bytes.at(at + 1) = uint8_t(m_big ? v : v >> 8);
    }
    void Put32(size_t at, uint32_t v) {
        Put16(at + (m_big ? 0 : 2), uint16_t(v >> 16));
        Put16(at + (m_big ? 2 : 0), uint16_t(v));
    }
    Bytes InOrder(const Entry& entry) const {
        Bytes v = entry.value;
        size_t unit = entry.type == 3 || entry.type == 8 ? 2 : entry.type == 12 ? 8
                      : entry.type == 4 || entry.type == 5 || entry.type == 9 || entry.type == 10 || entry.type == 11 ? 4 : 1;
        for (size_t i = 0; m_big && i + unit <= v.size(); i += unit) {
            for (size_t a = i, b = i + unit - 1; a < b; ++a, --b) std::swap(v[a], v[b]);
        }
        return v;
    }

    bool m_big;
    Bytes m_bytes;
};

// Every IFD the walk reads, each with entries of its own, the thumbnail's offset and length.
Tiff AllIfds(bool big) {
    Tiff t(big);
    t.Ifd(kIfd0, {Text(0x010E, "All IFDs"), Text(0x010F, "Maker"), Short(0x0112, 1), Pointer(kExifPointer, kExif),
                  Pointer(kGpsPointer, kGps)}, kIfd1);
    t.Ifd(kExif, {Rational(0x829A, 1, 250), Text(0x9003, "2024:01:02 03:04:05"), Text(0x9286, "Comment"),
                  Pointer(kInteropPointer, kInterop), Entry{0xA002, 4, 1, {0x40, 0x01, 0, 0}}});
    t.Ifd(kGps, {Entry{0x0000, 1, 4, {2, 3, 0, 0}}, Text(0x0001, "N"),
                 Entry{0x0002, 5, 3, {51, 0, 0, 0, 1, 0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 0, 1, 0, 0, 0}},
                 Entry{0x0006, 10, 1, {0xF6, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}}});
    t.Ifd(kInterop, {Text(0x0001, "R98"), Entry{0x0002, 7, 4, {'0', '1', '0', '0'}}});
    uint32_t thumb = t.size() + 200;  // past the values that follow
    t.Ifd(kIfd1, {Short(0x0103, 6), Rational(0x011A, 72, 1), Text(0x010F, "Thumb maker"), Field(0x0201, 4, 1, thumb),
                  Field(0x0202, 4, 1, 8), Short(0x0213, 1)});
    Bytes pad(thumb - t.size(), 0);
    t.Append(pad).Append({0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0});
    return t;
}

void WalkSeeds(std::vector<std::pair<std::string, Bytes>>& out) {
    for (bool big : {false, true}) {
        const std::string order = big ? "-be.jpg" : "-le.jpg";
        auto add = [&](const std::string& name, const Tiff& t) { out.emplace_back("walk-" + name + order, t.Jpeg()); };

        add("all-ifds", AllIfds(big));

        // Each sub-IFD names itself; IFD1 is IFD0.
        Tiff self(big);
        self.Ifd(kIfd0, {Text(0x010F, "Self"), Pointer(kExifPointer, kExif), Pointer(kGpsPointer, kGps)}, kIfd0);
        self.Ifd(kExif, {Pointer(kExifPointer, kExif), Text(0x9286, "Exif"), Pointer(kInteropPointer, kExif)});
        self.Ifd(kGps, {Pointer(kGpsPointer, kGps), Text(0x0001, "N")});
        add("ifd-at-itself", self);

        // The pointers name one another's IFDs: the GPS pointer the Exif IFD, the Exif IFD's
        // GPS pointer back to IFD0, the interoperability pointer the GPS IFD, IFD1 the Exif IFD.
        Tiff other(big);
        other.Ifd(kIfd0, {Text(0x010F, "Other"), Pointer(kGpsPointer, kExif), Pointer(kExifPointer, kExif)}, kExif);
        other.Ifd(kExif, {Pointer(kGpsPointer, kIfd0), Text(0x9286, "Exif"), Pointer(kInteropPointer, kGps),
                          Text(0x010E, "In Exif")});
        other.Ifd(kGps, {Text(0x0001, "N"), Pointer(kExifPointer, kIfd0)});
        add("ifd-at-another", other);

        // A sub-IFD names the one that led to it before any of its entries counts; then a
        // second Exif pointer names another IFD.
        Tiff cycle(big);
        cycle.Ifd(kIfd0, {Text(0x010F, "Cycle"), Pointer(kExifPointer, kExif), Pointer(kExifPointer, kInterop)});
        cycle.Ifd(kExif, {Pointer(kGpsPointer, kGps), Text(0x9286, "Exif"), Text(0x9003, "2024:01:01 00:00:00")});
        cycle.Ifd(kGps, {Pointer(kExifPointer, kExif), Text(0x0001, "N"), Pointer(kExifPointer, kInterop)});
        cycle.Ifd(kInterop, {Text(0x9286, "Second Exif IFD"), Text(0x9004, "2024:01:01 00:00:00")});
        add("ifd-cycle", cycle);

        // Pointers past the end of the segment, in IFD0, in a sub-IFD (with entries after it)
        // and as IFD1's link; the thumbnail's offset and length past it too.
        Tiff past(big);
        past.Ifd(kIfd0, {Text(0x010F, "Past"), Pointer(kGpsPointer, 0xFFFFFF00u), Pointer(kExifPointer, kExif),
                         Field(0x0201, 4, 1, 0x7FFFFFFF)}, 0xFFFFFFF0u);
        past.Ifd(kExif, {Text(0x9286, "Before"), Pointer(kInteropPointer, 0x10000), Text(0x9003, "after")});
        add("pointers-past-end", past);

        // An IFD whose first entries are good but which claims 65535 of them; the Exif IFD's
        // count is the last two bytes of the segment.
        Tiff many(big);
        many.Ifd(kIfd0, {Text(0x010F, "Many"), Short(0x0112, 1), Pointer(kExifPointer, kValues)}, 0, 0xFFFF);
        many.Append({0xFF, 0xFF});
        add("count-ffff", many);
        Tiff manySub(big);
        manySub.Ifd(kIfd0, {Text(0x010F, "Many"), Pointer(kExifPointer, kExif)});
        manySub.Ifd(kExif, {Text(0x9286, "Exif"), Short(0xA001, 1)}, 0, 0xFFFF);
        add("count-ffff-in-exif", manySub);

        // Values that end at the segment's last byte or start there, or at its end; an IFD
        // whose entry count is its last two bytes. Nothing goes out of line before the tail.
        Tiff last(big);
        uint32_t end = kValues + 16;
        last.Ifd(kIfd0, {Text(0x010F, "Lst"), Field(0x1001, 7, 8, end - 8), Field(0x1002, 7, 5, end - 1),
                         Field(0x1003, 2, 1, end - 1), Field(0x1004, 7, 5, end), Field(0x1005, 1, 16, end - 16),
                         Field(0x1006, 3, 3, end - 6), Field(0x1007, 7, 6, end - 5), Pointer(kExifPointer, end - 2)});
        Bytes tail(16);
        for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(0xA0 + i);
        last.Append(tail);
        add("value-at-last-byte", last);

        // A repeated id in one IFD (the first counts), the same id in another IFD (both count),
        // entries that carry nothing usable and the pointer tags that are never items.
        Tiff dup(big);
        dup.Ifd(kIfd0, {Text(0x010E, "first"), Text(0x010E, "second"), Field(0x010F, 0, 4, 0), Field(0x0000, 0, 0, 0),
                        Field(0x0110, 99, 1, 0), Field(0x0131, 2, 0, 0), Text(0x010F, "Make after bad"),
                        Field(0x013B, 4, 0x40000001u, 0), Field(0x0202, 4, 1, 4), Pointer(kExifPointer, kExif)},
                kIfd1);
        dup.Ifd(kExif, {Text(0x010E, "in Exif"), Field(0x927C, 7, 4, 0x01020304), Text(0x927C, "second note")});
        dup.Ifd(kIfd1, {Text(0x010F, "thumb"), Text(0x010F, "thumb again"), Short(0x0107, 1), Short(0x0103, 6),
                        Pointer(kExifPointer, kInterop)});
        add("repeats-and-unusable", dup);

        // 24 entries that all name one value of 60,000 bytes, then a Make that names it too and
        // a short Model: more than the fuzzer's budget for values (the product's is 16 MiB).
        Tiff shared(big);
        std::vector<Entry> entries;
        for (uint16_t i = 0; i < 24; ++i) entries.push_back(Field(uint16_t(0x2000 + i), 7, 60000, 0x400));
        entries.push_back(Field(0x010F, 2, 60000, 0x400));
        entries.push_back(Text(0x0110, "Mod"));
        shared.Ifd(kIfd0, entries).Append(Bytes(0x400 + 60000 - shared.size(), 0x41));
        add("shared-value", shared);

        // IFD0 at the very end of the block, then IFD0 where only its count fits.
        Tiff atEnd(big, kValues);
        atEnd.Append({0, 0, 0, 0, 0, 0});
        add("ifd0-empty-at-end", atEnd);
        Tiff countOnly(big, kValues);
        countOnly.Append({0, 1});
        add("ifd0-count-only", countOnly);
    }
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> ImageSeeds() {
    std::vector<std::pair<std::string, Bytes>> out = {
        {"all-tags-le.jpg", fixtures::BuildJpeg(AllTextTags(false))},
        {"all-tags-be.jpg", fixtures::BuildJpeg(AllTextTags(true))},
        {"no-exif.jpg", fixtures::BuildJpegWithoutExif()},
    };
    fixtures::ExifLayout maker;
    maker.ifd0 = {fixtures::Ascii(0x010F, "NIKON CORPORATION")};
    // A Nikon type 3 note: its header, then a big-endian TIFF block with one entry.
    Bytes note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
                  0, 1, 0, 1, 0, 7, 0, 0, 0, 4, '0', '2', '1', '0', 0, 0, 0, 0};
    maker.exif = {fixtures::Raw(0x927C, 7, note), fixtures::Ascii(0x9286, "Comment")};
    out.emplace_back("maker-note.jpg", fixtures::BuildJpeg(maker));
    out.emplace_back("tiff-image.jpg", fixtures::BuildTiffImage(AllTextTags(false)));
    out.emplace_back("truncated-app1.jpg", hostile::TruncatedApp1());
    out.emplace_back("truncated-ifd.jpg", hostile::TruncatedIfd());
    out.emplace_back("ifd-offset-past-end.jpg", hostile::IfdOffsetPastEnd());
    out.emplace_back("exif-pointer-past-end.jpg", hostile::ExifPointerPastEnd());
    out.emplace_back("self-linked-ifd.jpg", hostile::SelfLinkedIfd());
    out.emplace_back("exif-pointer-to-ifd0.jpg", hostile::ExifPointerToIfd0());
    out.emplace_back("count-overflow.jpg", hostile::CountOverflow());
    out.emplace_back("value-offset-past-end.jpg", hostile::ValueOffsetPastEnd());
    out.emplace_back("many-text-tags.jpg", hostile::ThousandsOfTextTags(200));
    out.emplace_back("exif-across-first-read.jpg", hostile::ExifAfterSegments({65000}));
    WalkSeeds(out);
    return out;
}

}  // namespace seeds
