// The native GDI+ stand-in over files made by the fixture builder: which items a file gives,
// in which order, byte order and layout, and which files fail to load; the same from streams.
#include "bench/BenchImages.h"
#include "platform/Gdiplus.h"
#include "platform/posix/GdiplusHooks.h"
#include "tests/fixtures/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using fixtures::Ascii;
using fixtures::Bytes;
using fixtures::ExifLayout;
using fixtures::Latin1;
using fixtures::Raw;
using fixtures::Short;
using fixtures::TempDir;
using fixtures::Utf16;

namespace {

const char* StatusName(GpStatus status) {
    switch (status) {
        case Ok: return "Ok";
        case GenericError: return "GenericError";
        case InvalidParameter: return "InvalidParameter";
        case OutOfMemory: return "OutOfMemory";
        case FileNotFound: return "FileNotFound";
        case UnknownImageFormat: return "UnknownImageFormat";
        case GdiplusNotInitialized: return "GdiplusNotInitialized";
        default: return "other status";
    }
}
#define EXPECT_STATUS(expected, actual) EXPECT_STREQ(StatusName(expected), StatusName(actual))
#define ASSERT_STATUS(expected, actual) ASSERT_STREQ(StatusName(expected), StatusName(actual))

std::u16string WidePath(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        size_t n = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t c = n == 0 ? b : b & (0x3F >> n);
        for (size_t k = 1; k <= n; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n + 1;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

struct Item {
    PROPID id;
    WORD type;
    Bytes value;
    bool operator==(const Item& o) const { return id == o.id && type == o.type && value == o.value; }
};

void PrintTo(const Item& item, std::ostream* os) {
    char head[32];
    std::snprintf(head, sizeof head, "{0x%04X type %u:", item.id, item.type);
    *os << head;
    for (uint8_t b : item.value) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        *os << hex;
    }
    *os << "}";
}

Item Expect(PROPID id, const fixtures::Tag& tag) { return Item{id, tag.type, tag.value}; }

struct Loaded {
    GpStatus status = GenericError;
    UINT size = 0;
    std::vector<Item> items;
    Bytes block;  // the whole block, each record's value pointer as an offset into it
};

// Loads an image and reads all its items, checking the block's layout on the way: the records
// one after another, then every value in record order, filling the block exactly.
Loaded LoadItems(const std::function<GpStatus(GpImage**)>& load) {
    Loaded loaded;
    GpImage* image = reinterpret_cast<GpImage*>(&loaded);  // must be reset to null on failure
    loaded.status = load(&image);
    if (loaded.status != Ok) {
        EXPECT_EQ(nullptr, image);
        return loaded;
    }
    UINT count = 0;
    EXPECT_STATUS(Ok, GdipGetPropertySize(image, &loaded.size, &count));
    EXPECT_EQ(count == 0, loaded.size == 0);
    EXPECT_GE(loaded.size, count * sizeof(PropertyItem));
    std::vector<uint64_t> storage(loaded.size / sizeof(uint64_t) + 1);
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    auto* records = reinterpret_cast<PropertyItem*>(block);
    EXPECT_STATUS(Ok, GdipGetAllPropertyItems(image, loaded.size, count, records));
    const uint8_t* next = block + count * sizeof(PropertyItem);
    for (UINT i = 0; i < count; ++i) {
        const PropertyItem& r = records[i];
        EXPECT_EQ(r.length == 0 ? nullptr : next, r.value) << "item " << i;
        const auto* v = static_cast<const uint8_t*>(r.value);
        loaded.items.push_back(Item{r.id, r.type, v != nullptr ? Bytes(v, v + r.length) : Bytes()});
        next += r.length;
    }
    EXPECT_EQ(block + loaded.size, next) << "values do not fill the block";
    for (UINT i = 0; i < count; ++i) {
        auto* v = static_cast<uint8_t*>(records[i].value);
        if (v != nullptr) records[i].value = reinterpret_cast<void*>(v - block);
    }
    loaded.block.assign(block, block + loaded.size);
    EXPECT_STATUS(Ok, GdipDisposeImage(image));
    return loaded;
}

Loaded LoadItems(const std::string& path) {
    std::u16string name = WidePath(path);
    return LoadItems([&](GpImage** image) { return GdipLoadImageFromFile(name.c_str(), image); });
}

Loaded LoadItems(IStream* stream) {
    return LoadItems([&](GpImage** image) { return GdipLoadImageFromStream(stream, image); });
}

ULONG_PTR Startup() {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    ULONG_PTR token = 0;
    EXPECT_STATUS(Ok, GdiplusStartup(&token, &input, nullptr));
    return token;
}

Bytes Segment(uint8_t marker, const Bytes& payload) {
    Bytes out = {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8),
                 static_cast<uint8_t>(payload.size() + 2)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kExifHeader = {'E', 'x', 'i', 'f', 0, 0};

// A JPEG from the builder with `before` placed between SOI and its APP1 Exif segment.
Bytes JpegWith(const Bytes& before, const ExifLayout& layout) {
    Bytes jpeg = fixtures::BuildJpeg(layout);
    return Cat({kSoi, before, Bytes(jpeg.begin() + 2, jpeg.end())});
}

Bytes ExifSegment(const Bytes& tiff) { return Segment(0xE1, Cat({kExifHeader, tiff})); }

void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { Put16(b, uint16_t(v)); Put16(b, uint16_t(v >> 16)); }

// A little-endian TIFF block whose IFD0 has `n` entries of one shape, all with one value field.
Bytes TiffWithEntries(uint16_t n, uint16_t firstTag, uint16_t type, uint32_t count, uint32_t valueField) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    Put16(b, n);
    for (uint16_t i = 0; i < n; ++i) {
        Put16(b, uint16_t(firstTag + i));
        Put16(b, type);
        Put32(b, count);
        Put32(b, valueField);
    }
    Put32(b, 0);
    return b;
}

// A host's stream over some bytes, with the faults that one may have, counting what it hands
// out. It lives on the test's stack: its references must come back to the one it starts with.
// It gives no Stat, as a host's stream need not.
class HostStream : public IStream {
public:
    explicit HostStream(Bytes bytes) : m_bytes(std::move(bytes)) {}

    ULONG piece = ~0u;          // Read hands out at most this much a call, with S_OK
    int failRead = 0;           // the n-th Read fails (1: the first)
    HRESULT seekResult = S_OK;  // a failure here fails every Seek
    ULONG overclaim = 0;        // Read reports this much more than it gave

    LONG refs = 1;
    int reads = 0;
    int seeks = 0;
    uint64_t handedOut = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (++reads == failRead) return STG_E_READFAULT;
        uint64_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        ULONG n = static_cast<ULONG>(std::min<uint64_t>({cb, piece, left}));
        if (n != 0) std::memcpy(pv, m_bytes.data() + m_position, n);
        m_position += n;
        handedOut += n;
        if (pcbRead != nullptr) *pcbRead = n + overclaim;
        return n == left && n < cb ? S_FALSE : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        ++seeks;
        if (FAILED(seekResult)) return seekResult;
        int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(m_position)
                                                                                  : int64_t(m_bytes.size());
        if (origin > STREAM_SEEK_END || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<uint64_t>(base + move.QuadPart);
        if (position != nullptr) position->QuadPart = m_position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    Bytes m_bytes;
    uint64_t m_position = 0;
};

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads a file, and a regular file's bytes again through the stand-in's file and memory
// streams and through a host's stream that cannot seek and hands out odd pieces: each way
// must give the file's status and the file's block, byte for byte.
Loaded LoadAllWays(const std::string& path) {
    Loaded fromFile = LoadItems(path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fromFile;
    Bytes bytes = ReadBytes(path);
    std::u16string name = WidePath(path);
    IStream* fileStream = nullptr;
    EXPECT_EQ(S_OK, SHCreateStreamOnFileEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL,
                                           FALSE, nullptr, &fileStream));
    IStream* memoryStream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    HostStream hostStream(bytes);
    hostStream.piece = 1000;
    hostStream.seekResult = E_NOTIMPL;
    const struct {
        const char* name;
        IStream* stream;
    } ways[] = {{"file stream", fileStream}, {"memory stream", memoryStream}, {"host's stream", &hostStream}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        if (way.stream == nullptr) {
            ADD_FAILURE() << "no stream";
            continue;
        }
        Loaded fromStream = LoadItems(way.stream);
        EXPECT_STATUS(fromFile.status, fromStream.status);
        EXPECT_EQ(fromFile.block, fromStream.block);
    }
    for (IStream* stream : {fileStream, memoryStream}) {
        if (stream != nullptr) {
            EXPECT_EQ(0u, stream->Release());
        }
    }
    EXPECT_EQ(1, hostStream.refs);
    return fromFile;
}

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override { m_token = Startup(); }
    void TearDown() override { GdiplusShutdown(m_token); }

    // Every way: from the file and from streams over it.
    Loaded LoadBytes(const Bytes& bytes, const std::string& name = "photo.jpg") {
        return LoadAllWays(dir.File(name, bytes));
    }

    TempDir dir;

private:
    ULONG_PTR m_token = 0;
};

// ---- items, order and values --------------------------------------------------------------

class StandInByteOrderTest : public StandInTest, public ::testing::WithParamInterface<bool> {
protected:
    ExifLayout Layout() const {
        ExifLayout layout;
        layout.bigEndian = GetParam();
        return layout;
    }
};

TEST_P(StandInByteOrderTest, ItemsComeInFileOrderWithThumbnailIds) {
    ExifLayout layout = Layout();
    layout.ifd0 = {Utf16(0x9C9B, u"Sunset"), Ascii(0x010E, "Harbour"), Ascii(0x010E, "second"), Short(0x0112, 6)};
    layout.exif = {Ascii(0x9003, "2021:02:03 04:05:06"), Short(0x8827, 400)};
    layout.ifd1 = {Short(0x0103, 6), Short(0x0107, 1), Ascii(0x0132, "2021:02:03 04:05:06"), Ascii(0x013B, "Ann")};
    Loaded loaded = LoadBytes(fixtures::BuildJpeg(layout));
    ASSERT_STATUS(Ok, loaded.status);
    // Not sorted; a repeated id in one IFD keeps its first entry; no item for the Exif pointer;
    // Threshholding (0x0107) has no thumbnail id and is left out.
    std::vector<Item> expected = {
        Expect(0x9C9B, layout.ifd0[0]), Expect(0x010E, layout.ifd0[1]), Expect(0x0112, layout.ifd0[3]),
        Expect(0x9003, layout.exif[0]), Expect(0x8827, layout.exif[1]),
        Expect(0x5023, layout.ifd1[0]), Expect(0x5033, layout.ifd1[2]), Expect(0x5034, layout.ifd1[3])};
    EXPECT_EQ(expected, loaded.items);
}

TEST_P(StandInByteOrderTest, NumericValuesAreLittleEndian) {
    ExifLayout layout = Layout();
    layout.ifd0 = {
        Raw(0x1001, PropertyTagTypeShort, {0x01, 0x02, 0x03, 0x04}),                    // two, inline
        Raw(0x1002, PropertyTagTypeShort, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}),        // three, out of line
        Raw(0x1003, PropertyTagTypeLong, {0x01, 0x02, 0x03, 0x04}),
        Raw(0x1004, PropertyTagTypeSLONG, {0xFE, 0xFF, 0xFF, 0xFF}),
        Raw(0x1005, PropertyTagTypeRational, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
        Raw(0x1006, PropertyTagTypeSRational, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00}),
        Raw(0x1007, 8 /*SSHORT*/, {0xFE, 0xFF}),
        Raw(0x1008, 12 /*DOUBLE*/, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
        Raw(0x1009, PropertyTagTypeByte, {0x01, 0x02, 0x03}),                           // bytes keep their order
        Raw(0x100A, PropertyTagTypeUndefined, {0x01, 0x02, 0x03, 0x04, 0x05}),
    };
    Loaded loaded = LoadBytes(fixtures::BuildJpeg(layout));
    ASSERT_STATUS(Ok, loaded.status);
    std::vector<Item> expected;
    for (const fixtures::Tag& tag : layout.ifd0) expected.push_back(Expect(tag.id, tag));
    EXPECT_EQ(expected, loaded.items);
}

TEST_P(StandInByteOrderTest, MakerNoteIsReportedInItsPlace) {
    // A Canon-style note with the Make that names it: one opaque item in its place, its own
    // entries not read; the entries around it, 0xFFFF among them, as they are.
    Bytes note;
    Put16(note, 2);
    for (uint16_t tag = 1; tag <= 2; ++tag) {
        Put16(note, tag);
        Put16(note, 3);
        Put32(note, 1);
        Put32(note, tag);
    }
    Put32(note, 0);
    ExifLayout layout = Layout();
    layout.ifd0 = {Ascii(0x010F, "Canon")};
    layout.exif = {Raw(0xFFFF, PropertyTagTypeUndefined, {9}), Short(0xA002, 8),
                 Raw(0x927C, PropertyTagTypeUndefined, note), Short(0xA003, 4)};
    Loaded loaded = LoadBytes(fixtures::BuildJpeg(layout));
    ASSERT_STATUS(Ok, loaded.status);
    std::vector<Item> expected = {Expect(0x010F, layout.ifd0[0]), Expect(0xFFFF, layout.exif[0]),
                                  Expect(0xA002, layout.exif[1]), Expect(0x927C, layout.exif[2]),
                                  Expect(0xA003, layout.exif[3])};
    EXPECT_EQ(expected, loaded.items);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, StandInByteOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BigEndian" : "LittleEndian");
                         });

// Guards the byte-order test against a builder that forgets to swap: the same fault in both
// would pass it.
TEST(FixtureBuilderTest, BigEndianBlockIsBigEndian) {
    ExifLayout layout;
    layout.bigEndian = true;
    layout.ifd0 = {Short(0x0112, 0x0102), Ascii(0x010E, "Quay!!!")};
    Bytes expected = {'M', 'M', 0, 42, 0, 0, 0, 8,
                      0, 2,
                      0x01, 0x12, 0, 3, 0, 0, 0, 1, 0x01, 0x02, 0, 0,
                      0x01, 0x0E, 0, 2, 0, 0, 0, 8, 0, 0, 0, 38,
                      0, 0, 0, 0,
                      'Q', 'u', 'a', 'y', '!', '!', '!', 0};
    EXPECT_EQ(expected, fixtures::BuildTiffBlock(layout));
}

TEST_F(StandInTest, EntriesWithoutValueAreLeftOut) {
    ExifLayout layout;
    layout.ifd0 = {Raw(0x1234, PropertyTagTypeASCII, {}), Raw(0x1235, 99, {1, 2, 3, 4}), Ascii(0x010E, "kept")};
    Loaded loaded = LoadBytes(fixtures::BuildJpeg(layout));
    ASSERT_STATUS(Ok, loaded.status);
    EXPECT_EQ(std::vector<Item>{Expect(0x010E, layout.ifd0[2])}, loaded.items);
}

TEST_F(StandInTest, JpegWithoutExifHasNoItems) {
    Loaded loaded = LoadBytes(fixtures::BuildJpegWithoutExif());
    ASSERT_STATUS(Ok, loaded.status);
    EXPECT_EQ(0u, loaded.size);
    EXPECT_TRUE(loaded.items.empty());
}

TEST_F(StandInTest, BlockCallsCheckTheirArguments) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010E, "Harbour"), Short(0x0112, 1)};
    std::u16string name = WidePath(dir.File("photo.jpg", fixtures::BuildJpeg(layout)));
    GpImage* image = nullptr;
    ASSERT_STATUS(Ok, GdipLoadImageFromFile(name.c_str(), &image));
    UINT size = 0, count = 0;
    EXPECT_STATUS(InvalidParameter, GdipGetPropertySize(nullptr, &size, &count));
    EXPECT_STATUS(InvalidParameter, GdipGetPropertySize(image, nullptr, &count));
    EXPECT_STATUS(InvalidParameter, GdipGetPropertySize(image, &size, nullptr));
    ASSERT_STATUS(Ok, GdipGetPropertySize(image, &size, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(2 * sizeof(PropertyItem) + 8 + 2, size);

    std::vector<uint64_t> storage(size / 8 + 2);
    auto* block = reinterpret_cast<PropertyItem*>(storage.data());
    const struct {
        const char* name;
        UINT size, count;
        PropertyItem* buffer;
    } wrong[] = {{"size short by one", size - 1, count, block}, {"size over by one", size + 1, count, block},
                 {"count short by one", size, count - 1, block}, {"count over by one", size, count + 1, block},
                 {"no buffer", size, count, nullptr}};
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(InvalidParameter, GdipGetAllPropertyItems(image, c.size, c.count, c.buffer));
    }
    EXPECT_STATUS(InvalidParameter, GdipGetAllPropertyItems(nullptr, size, count, block));
    EXPECT_STATUS(Ok, GdipGetAllPropertyItems(image, size, count, block));
    EXPECT_STATUS(Ok, GdipDisposeImage(image));
    EXPECT_STATUS(InvalidParameter, GdipDisposeImage(nullptr));
}

// ---- which files load ---------------------------------------------------------------------

// A TIFF file is an image as GDI+ opens it: its first page's items, IFD0's and then its Exif
// IFD's, in either byte order, the same every way it is read. IFD0's next link names the second
// page, which is no thumbnail: it gives nothing.
TEST_F(StandInTest, TiffFilesGiveTheirFirstPagesItems) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        fixtures::ExifLayout layout;
        layout.bigEndian = big;
        layout.ifd0 = {fixtures::Ascii(0x010F, "Make"), fixtures::Utf16(0x9C9B, u"Title")};
        layout.exif = {fixtures::Ascii(0x9003, "2021:02:03 04:05:06")};
        layout.ifd1 = {fixtures::Ascii(0x010E, "page two")};
        const Loaded loaded = LoadAllWays(dir.File(big ? "mm.tif" : "ii.tif", fixtures::BuildTiffImage(layout)));
        ASSERT_STATUS(Ok, loaded.status);
        std::vector<PROPID> ids;
        for (const Item& item : loaded.items) ids.push_back(item.id);
        // The image's own tags first, as the builder writes them.
        const std::vector<PROPID> expected = {0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0111, 0x0116,
                                              0x0117, 0x010F, 0x9C9B, 0x9003};
        EXPECT_EQ(expected, ids);
        EXPECT_EQ(Expect(0x9003, layout.exif[0]), loaded.items.back());
    }
}

// A PNG chunk: length, type, payload and a CRC the stand-in does not check.
Bytes PngChunk(const std::string& type, const Bytes& payload) {
    Bytes out = {uint8_t(payload.size() >> 24), uint8_t(payload.size() >> 16), uint8_t(payload.size() >> 8),
                 uint8_t(payload.size())};
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), 4, 0);
    return out;
}

// A PNG is an image as GDI+ opens it: its own keywords of tEXt chunks as the tags GDI+ maps
// them to, Latin-1 as written, in the file's order; compressed and international text, eXIf
// and other keywords give nothing.
TEST_F(StandInTest, PngFilesGiveTheirTextKeywordsAsTags) {
    using namespace std::string_literals;
    auto text = [](const std::string& keyword, const std::string& value) {
        Bytes payload(keyword.begin(), keyword.end());
        payload.push_back(0);
        payload.insert(payload.end(), value.begin(), value.end());
        return PngChunk("tEXt", payload);
    };
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& chunk :
         {PngChunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}), text("Author", "Ann \xC5sa"),
          PngChunk("IDAT", Bytes(3000, 0x55)), text("Description", "Harbour"), text("Software", "sw"),
          PngChunk("iTXt", Latin1("Title\0\0\0\0\0International"s)), PngChunk("eXIf", Latin1("MM\0*\0\0\0\x08\0\0"s)),
          text("Comment", "A comment"), text("Title", "Dusk"), text("Copyright", "(c) Ann"), text("Source", "Scanner"),
          PngChunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    const Loaded loaded = LoadAllWays(dir.File("image.png", png));
    ASSERT_STATUS(Ok, loaded.status);
    const std::vector<Item> expected = {
        {0x013B, 2, Latin1("Ann \xC5sa\0"s)}, {0x010E, 2, Latin1("Harbour\0"s)}, {0x9286, 2, Latin1("A comment\0"s)},
        {0x0320, 2, Latin1("Dusk\0"s)},       {0x8298, 2, Latin1("(c) Ann\0"s)}, {0x0110, 2, Latin1("Scanner\0"s)}};
    EXPECT_EQ(expected, loaded.items);
}

TEST_F(StandInTest, FilesThatAreNoImageGdiplusOpensFailToLoad) {
    std::string fifo = dir.path() + "/pipe.jpg";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const struct {
        const char* name;
        std::string path;
        GpStatus expected;
    } cases[] = {
        {"missing file", dir.path() + "/missing.jpg", FileNotFound},
        {"missing folder", dir.path() + "/none/photo.jpg", FileNotFound},
        {"empty name", "", FileNotFound},
        {"text", dir.File("text.jpg", Latin1("just some text, not an image\n")), UnknownImageFormat},
        {"empty file", dir.File("empty.jpg", {}), UnknownImageFormat},
        {"two bytes of SOI", dir.File("soi.jpg", kSoi), UnknownImageFormat},
        {"SOI without a marker", dir.File("soi0.jpg", {0xFF, 0xD8, 0x00, 0xFF, 0xD9}), UnknownImageFormat},
        {"folder", dir.path(), UnknownImageFormat},
        {"FIFO, which must not block", fifo, UnknownImageFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(c.expected, LoadAllWays(c.path).status);
    }
}

TEST_F(StandInTest, LoadChecksItsArguments) {
    std::string path = dir.File("photo.jpg", fixtures::BuildJpegWithoutExif());
    GpImage* image = nullptr;
    EXPECT_STATUS(InvalidParameter, GdipLoadImageFromFile(WidePath(path).c_str(), nullptr));
    EXPECT_STATUS(InvalidParameter, GdipLoadImageFromFile(nullptr, &image));
    // No UTF-8 name holds a lone surrogate.
    for (const std::u16string& name : {WidePath(path) + u'\xD800', WidePath(path) + u"\xDC00.jpg",
                                       WidePath(path) + u"\xD800x.jpg"}) {
        image = reinterpret_cast<GpImage*>(&path);
        EXPECT_STATUS(InvalidParameter, GdipLoadImageFromFile(name.c_str(), &image));
        EXPECT_EQ(nullptr, image);
    }
}

TEST_F(StandInTest, NonAsciiNameLoads) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010E, "Harbour")};
    Loaded loaded = LoadBytes(fixtures::BuildJpeg(layout), "Hafen \xC3\xA9 \xF0\x9F\x98\x80.jpg");
    ASSERT_STATUS(Ok, loaded.status);
    EXPECT_EQ(1u, loaded.items.size());
}

// Where the Exif segment stands, and what comes before it.
TEST_F(StandInTest, FindsTheFirstExifSegment) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010E, "Harbour")};
    ExifLayout other;
    other.ifd0 = {Ascii(0x010E, "other")};
    const std::vector<Item> found = {Expect(0x010E, layout.ifd0[0])};
    const std::vector<Item> none;
    Bytes app2(60000, 0x20);
    const struct {
        const char* name;
        Bytes jpeg;
        const std::vector<Item>& expected;
    } cases[] = {
        {"right after SOI", fixtures::BuildJpeg(layout), found},
        {"after JFIF", JpegWith(Segment(0xE0, Latin1("JFIF")), layout), found},
        {"after an XMP APP1", JpegWith(Segment(0xE1, Latin1("http://ns.adobe.com/xap/1.0/")), layout), found},
        {"after fill bytes", JpegWith({0xFF, 0xFF, 0xFF}, layout), found},
        {"across the first 64 KiB", JpegWith(Segment(0xE2, app2), layout), found},
        {"beyond the first 64 KiB", JpegWith(Cat({Segment(0xE2, app2), Segment(0xE2, app2)}), layout), found},
        {"before a second one", JpegWith(ExifSegment(fixtures::BuildTiffBlock(layout)), other), found},
        {"after SOS", JpegWith(Segment(0xDA, {1, 1, 0, 0, 63, 0}), layout), none},
        {"in a 12-MP-sized file", fixtures::BuildJpeg(layout, 4000, 3000, 4u << 20), found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = LoadBytes(c.jpeg);
        ASSERT_STATUS(Ok, loaded.status);
        EXPECT_EQ(c.expected, loaded.items);
    }
}

// ---- hostile files ------------------------------------------------------------------------
// Each starts like a JPEG, so it loads; damage only takes items away. ASan checks the reads.

struct DamagedCase {
    const char* name;
    Bytes (*make)();
    size_t items;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedJpegTest : public StandInTest, public ::testing::WithParamInterface<DamagedCase> {};

// Orientation, inline, then a description whose value follows the IFD.
Bytes TwoTagTiff() {
    ExifLayout layout;
    layout.ifd0 = {Short(0x0112, 1), Ascii(0x010E, "Harbour")};
    return fixtures::BuildTiffBlock(layout);
}

const DamagedCase kDamaged[] = {
    {"marker start only", [] { return Bytes{0xFF, 0xD8, 0xFF}; }, 0},
    {"length 0", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xD9}; }, 0},
    {"length 1", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 'E', 'x', 'i', 'f', 0, 0}; }, 0},
    {"length cut by the end", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}; }, 0},
    {"no marker after a segment", [] { return Cat({kSoi, Segment(0xE0, {1, 2}), {0x00, 0xFF, 0xD9}}); }, 0},
    {"segment to the end of the file", [] { return Cat({kSoi, Segment(0xE0, Bytes(100, 0))}); }, 0},
    {"segment past the end of the file",
     [] { Bytes b = Cat({kSoi, Segment(0xE0, Bytes(100, 0))}); b.resize(50); return b; }, 0},
    {"only fill bytes", [] { return Cat({kSoi, Bytes(200000, 0xFF)}); }, 0},
    {"Exif header cut short", [] { return Cat({kSoi, Segment(0xE1, Latin1("Exif")), {0xFF, 0xD9}}); }, 0},
    {"Exif segment past the end of the file",
     [] { Bytes b = Cat({kSoi, ExifSegment(TwoTagTiff())}); b[4] = 0xFF; b[5] = 0xFF; return b; }, 2},
    {"Exif cut inside the second entry",
     [] { Bytes b = Cat({kSoi, ExifSegment(TwoTagTiff())}); b.resize(2 + 4 + 6 + 10 + 12 + 6); return b; }, 1},
    {"not a TIFF header", [] { return Cat({kSoi, ExifSegment(Latin1("XX*\0garbage garbage")), {0xFF, 0xD9}}); }, 0},
    {"IFD0 beyond the segment", [] {
         Bytes tiff = {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0xFF};
         return Cat({kSoi, ExifSegment(tiff), {0xFF, 0xD9}});
     }, 0},
    {"Exif pointer beyond the segment", [] {
         return Cat({kSoi, ExifSegment(TiffWithEntries(1, 0x8769, 4, 1, 0xFFFFFF00)), {0xFF, 0xD9}});
     }, 0},
    {"Exif IFD claims 65535 entries", [] {
         Bytes tiff = TiffWithEntries(1, 0x8769, 4, 1, 26);
         Put16(tiff, 0xFFFF);
         Bytes entry;
         Put16(entry, 0x927C); Put16(entry, 7); Put32(entry, 4); Put32(entry, 0);
         tiff.insert(tiff.end(), entry.begin(), entry.end());
         return Cat({kSoi, ExifSegment(tiff), {0xFF, 0xD9}});
     }, 1},
    {"Exif IFD is IFD0", [] {
         return Cat({kSoi, ExifSegment(TiffWithEntries(1, 0x8769, 4, 1, 8)), {0xFF, 0xD9}});
     }, 0},
    {"value offset past the segment", [] {
         return Cat({kSoi, ExifSegment(TiffWithEntries(3, 0x010E, 2, 100, 0xFFFFFFF0)), {0xFF, 0xD9}});
     }, 0},
};

TEST_P(DamagedJpegTest, LoadsWithTheItemsThatSurvive) {
    Loaded loaded = LoadBytes(GetParam().make());
    ASSERT_STATUS(Ok, loaded.status);
    EXPECT_EQ(GetParam().items, loaded.items.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedJpegTest, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

// Entries may all point at one large value, and each item holds a copy: without a bound, 64 KiB
// of file would cost gigabytes. Values take at most 16 MiB in all; entries past it are left out.
TEST_F(StandInTest, SharedValuesCannotExhaustMemory) {
    const uint16_t n = 2000;
    const uint32_t valueAt = 8 + 2 + 12 * n + 4;
    Bytes tiff = TiffWithEntries(n, 0x2000, PropertyTagTypeUndefined, 40000, valueAt);
    tiff.resize(valueAt + 40000, 0x41);
    Loaded loaded = LoadBytes(Cat({kSoi, ExifSegment(tiff), {0xFF, 0xD9}}));
    ASSERT_STATUS(Ok, loaded.status);
    EXPECT_GT(loaded.items.size(), 0u);
    EXPECT_LE(loaded.size, (16u << 20) + loaded.items.size() * sizeof(PropertyItem));
}

// A little-endian TIFF block with IFDs at the given offsets: each entry (tag, type, count, value
// field) as it stands, then a zero next link.
using RawEntry = std::array<uint32_t, 4>;
Bytes TiffWithIfds(std::initializer_list<std::pair<uint32_t, std::vector<RawEntry>>> ifds, uint32_t size = 0x200) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    b.resize(size);
    for (const auto& ifd : ifds) {
        Bytes t;
        Put16(t, static_cast<uint16_t>(ifd.second.size()));
        for (const RawEntry& e : ifd.second) {
            Put16(t, static_cast<uint16_t>(e[0]));
            Put16(t, static_cast<uint16_t>(e[1]));
            Put32(t, e[2]);
            Put32(t, e[3]);
        }
        Put32(t, 0);
        std::copy(t.begin(), t.end(), b.begin() + ifd.first);
    }
    return b;
}

RawEntry Text2(uint16_t tag, char c) { return {tag, PropertyTagTypeASCII, 2, uint32_t(uint8_t(c))}; }

struct PointerCase {
    const char* name;
    Bytes tiff;
    std::vector<std::pair<PROPID, char>> expected;  // ids, and each value's first byte
};

void ExpectIds(const Loaded& loaded, const PointerCase& c) {
    std::vector<std::pair<PROPID, char>> got;
    for (const Item& item : loaded.items) got.emplace_back(item.id, item.value.empty() ? 0 : char(item.value[0]));
    EXPECT_EQ(c.expected, got);
}

// IFD0's next link, which TiffWithIfds leaves 0, set to `to`.
Bytes WithIfd1Link(Bytes tiff, uint32_t to) {
    uint32_t link = 8 + 2 + 12 * uint32_t(tiff[8] | tiff[9] << 8);
    for (int i = 0; i < 4; ++i) tiff[link + i] = uint8_t(to >> (8 * i));
    return tiff;
}

// Each IFD is read once, whichever role a pointer gives it; and each of the Exif, GPS and
// interoperability IFDs from the first pointer to it whose IFD lies in the segment, however
// many pointers name it and from where: a second pointer of a kind is not followed.
TEST_F(StandInTest, EachIfdIsReadOnce) {
    const RawEntry badType = {0x9286, 0, 2, 'x'};
    const PointerCase cases[] = {
        {"second Exif pointer after an IFD without items",
         TiffWithIfds({{8, {{0x8769, 4, 1, 0x100}, {0x8769, 4, 1, 0x180}}}, {0x100, {badType}}, {0x180, {Text2(0x9286, 'b')}}}),
         {}},
        {"second Exif pointer after an IFD that does not fit",
         TiffWithIfds({{8, {{0x8769, 4, 1, 0x1FF}, {0x8769, 4, 1, 0x180}}}, {0x180, {Text2(0x9286, 'b')}}}),
         {{0x9286, 'b'}}},
        {"the GPS IFD names another Exif IFD before the first one has an item",
         TiffWithIfds({{8, {{0x8769, 4, 1, 0x100}}},
                       {0x100, {{0x8825, 4, 1, 0x140}, Text2(0x9286, 'a'), Text2(0x9003, 'a')}},
                       {0x140, {{0x8769, 4, 1, 0x180}, Text2(0x0001, 'N')}},
                       {0x180, {Text2(0x9286, 'b'), Text2(0x9004, 'b')}}}),
         {{0x9286, 'a'}, {0x9003, 'a'}, {0x0001, 'N'}}},
        {"the Exif IFD's interoperability pointer names IFD0",
         TiffWithIfds({{8, {Text2(0x010E, 'd'), {0x8769, 4, 1, 0x100}}}, {0x100, {{0xA005, 4, 1, 8}, Text2(0x9003, 't')}}}),
         {{0x010E, 'd'}, {0x9003, 't'}}},
        {"every IFD names every other", TiffWithIfds({{8, {{0x8769, 4, 1, 0x100}, {0x8825, 4, 1, 0x100}, Text2(0x010F, 'm')}},
                                                      {0x100, {{0xA005, 4, 1, 8}, {0x8825, 4, 1, 8}, {0x8769, 4, 1, 8}}}}),
         {{0x010F, 'm'}}},
        {"IFD0's next link names IFD0", WithIfd1Link(TiffWithIfds({{8, {Text2(0x010E, 'd')}}}), 8), {{0x010E, 'd'}}},
        {"IFD0's next link names the Exif IFD",
         WithIfd1Link(TiffWithIfds({{8, {{0x8769, 4, 1, 0x100}}}, {0x100, {Text2(0x010E, 'e')}}}), 0x100),
         {{0x010E, 'e'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = LoadBytes(Cat({kSoi, ExifSegment(c.tiff), {0xFF, 0xD9}}));
        ASSERT_STATUS(Ok, loaded.status);
        ExpectIds(loaded, c);
    }
}

// A pointer or thumbnail entry whose offset lies past the segment is left out, and the IFD's
// other entries are read on.
TEST_F(StandInTest, APointerPastTheSegmentSkipsOnlyItsEntry) {
    const PointerCase cases[] = {
        {"Exif pointer, then an author",
         TiffWithIfds({{8, {{0x8769, 4, 1, 0xFFFFFF00}, {0x9C9D, 1, 2, 'A'}}}}), {{0x9C9D, 'A'}}},
        {"GPS pointer just past the segment, then the Exif IFD",
         TiffWithIfds({{8, {{0x8825, 4, 1, 0x200}, {0x8769, 4, 1, 0x100}, Text2(0x010F, 'm')}}, {0x100, {Text2(0x9003, 't')}}}),
         {{0x010F, 'm'}, {0x9003, 't'}}},
        {"interoperability pointer in the Exif IFD, then its date",
         TiffWithIfds({{8, {{0x8769, 4, 1, 0x100}}}, {0x100, {{0xA005, 4, 1, 0x7FFFFFFF}, Text2(0x9003, 't')}}}),
         {{0x9003, 't'}}},
        {"thumbnail offset, then a model",
         TiffWithIfds({{8, {{0x0201, 4, 1, 0x10000}, Text2(0x0110, 'o')}}}), {{0x0110, 'o'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = LoadBytes(Cat({kSoi, ExifSegment(c.tiff), {0xFF, 0xD9}}));
        ASSERT_STATUS(Ok, loaded.status);
        ExpectIds(loaded, c);
    }
}

// No camera's IFD comes near 4,096 entries; past that an IFD's entries are not read, however
// many fit in the segment.
TEST_F(StandInTest, AnIfdGivesAtMost4096Items) {
    Loaded loaded = LoadBytes(Cat({kSoi, ExifSegment(TiffWithEntries(5000, 0x1000, PropertyTagTypeShort, 1, 7)),
                                   {0xFF, 0xD9}}));
    ASSERT_STATUS(Ok, loaded.status);
    ASSERT_EQ(4096u, loaded.items.size());
    EXPECT_EQ(0x1000u + 4095, loaded.items.back().id);
}

// ---- from a stream ------------------------------------------------------------------------
// Every test above loads its files from streams as well (LoadBytes); these are what only a
// stream can do.

TEST_F(StandInTest, StreamIsReadFromItsPosition) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010E, "Harbour")};
    const Bytes header = Latin1("a container's own header");
    Bytes bytes = Cat({header, fixtures::BuildJpeg(layout)});
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_NE(nullptr, stream);
    EXPECT_STATUS(UnknownImageFormat, LoadItems(stream).status);
    LARGE_INTEGER move;
    move.QuadPart = static_cast<LONGLONG>(header.size());
    ASSERT_EQ(S_OK, stream->Seek(move, STREAM_SEEK_SET, nullptr));
    Loaded loaded = LoadItems(stream);
    ASSERT_STATUS(Ok, loaded.status);
    EXPECT_EQ(std::vector<Item>{Expect(0x010E, layout.ifd0[0])}, loaded.items);
    EXPECT_EQ(0u, stream->Release());
}

TEST_F(StandInTest, StreamLoadChecksItsArguments) {
    HostStream stream(fixtures::BuildJpegWithoutExif());
    GpImage* image = reinterpret_cast<GpImage*>(&stream);
    EXPECT_STATUS(InvalidParameter, GdipLoadImageFromStream(nullptr, &image));
    EXPECT_EQ(nullptr, image);
    EXPECT_STATUS(InvalidParameter, GdipLoadImageFromStream(&stream, nullptr));
    EXPECT_EQ(0, stream.reads);
}

// The Exif segment lies beyond two 60 KB segments, which the walk steps over: by Seek where the
// stream can, by reading where it cannot.
Bytes ExifBeyondTwoSegments(const ExifLayout& layout) {
    Bytes app2(60000, 0x20);
    return JpegWith(Cat({Segment(0xE2, app2), Segment(0xE2, app2)}), layout);
}

struct StreamCase {
    const char* name;
    void (*set)(HostStream&);
    GpStatus expected;
    int seeks;              // asked of the stream
    bool handsOutSegments;  // the two segments were read, not stepped over
};

TEST_F(StandInTest, StreamFaultsFailTheLoadAndOnlyThose) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010E, "Harbour")};
    const Bytes jpeg = ExifBeyondTwoSegments(layout);
    const uint64_t segmentsBefore = 2 * (4 + 60000);
    const std::vector<Item> found = {Expect(0x010E, layout.ifd0[0])};
    // A stream that cannot seek is asked once, then read.
    const StreamCase cases[] = {
        {"seeks", [](HostStream&) {}, Ok, 2, false},
        {"gives short pieces", [](HostStream& s) { s.piece = 333; }, Ok, 2, false},
        {"cannot seek", [](HostStream& s) { s.seekResult = E_NOTIMPL; }, Ok, 1, true},
        {"cannot seek forward", [](HostStream& s) { s.seekResult = STG_E_INVALIDFUNCTION; }, Ok, 1, true},
        {"seek fails", [](HostStream& s) { s.seekResult = E_FAIL; }, Win32Error, 1, false},
        {"read fails at once", [](HostStream& s) { s.failRead = 1; }, Win32Error, 0, false},
        {"claims more than it read", [](HostStream& s) { s.overclaim = 1; }, Win32Error, 0, false},
        {"gives nothing", [](HostStream& s) { s.piece = 0; }, UnknownImageFormat, 0, false},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostStream stream(jpeg);
        c.set(stream);
        Loaded loaded = LoadItems(&stream);
        EXPECT_STATUS(c.expected, loaded.status);
        EXPECT_EQ(c.seeks, stream.seeks);
        if (c.expected == Ok) {
            EXPECT_EQ(found, loaded.items);
            EXPECT_EQ(c.handsOutSegments, stream.handedOut > segmentsBefore);
        }
        EXPECT_EQ(1, stream.refs);
    }
}

TEST_F(StandInTest, ReadFailingAtAnyCallFailsTheLoad) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010E, "Harbour")};
    const Bytes jpeg = ExifBeyondTwoSegments(layout);
    auto stream = [&](int failRead) {
        HostStream s(jpeg);
        s.piece = 4096;
        s.seekResult = E_NOTIMPL;
        s.failRead = failRead;
        return s;
    };
    HostStream whole = stream(0);
    ASSERT_STATUS(Ok, LoadItems(&whole).status);
    ASSERT_GT(whole.reads, 10);
    for (int n = 1; n <= whole.reads; ++n) {
        SCOPED_TRACE("read " + std::to_string(n));
        HostStream failing = stream(n);
        EXPECT_STATUS(Win32Error, LoadItems(&failing).status);
        EXPECT_EQ(n, failing.reads);
        EXPECT_EQ(1, failing.refs);
    }
}

// Through a stream, a 12-MP photo costs what its metadata does: Read hands out the Exif
// segment and at most one step of reading beyond it, however it is pieced.
TEST_F(StandInTest, TwelveMegapixelStreamIsReadOnlyToItsMetadata) {
    const Bytes jpeg = bench::CameraJpeg(1, 4000, 3000, 4u << 20);
    ASSERT_TRUE(jpeg[2] == 0xFF && jpeg[3] == 0xE1) << "the Exif segment follows SOI";
    const uint64_t exifEnd = 4 + (jpeg[4] << 8 | jpeg[5]);
    const Loaded fromFile = LoadBytes(jpeg);
    ASSERT_STATUS(Ok, fromFile.status);
    ASSERT_FALSE(fromFile.items.empty());
    for (ULONG piece : {~0u, 1000u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        HostStream stream(jpeg);
        stream.piece = piece;
        Loaded loaded = LoadItems(&stream);
        EXPECT_EQ(fromFile.block, loaded.block);
        EXPECT_GE(stream.handedOut, exifEnd);
        EXPECT_LE(stream.handedOut, exifEnd + 4096);
    }
}

// Photos whose Exif segment stands after an XMP one, runs far past the first read, comes twice
// (the first one empty), stands after comment and JFIF segments, or is missing.
TEST_F(StandInTest, CorpusPhotosGiveTheSameBlockEveryWay) {
    const struct {
        const char* file;
        bool items;
    } photos[] = {
        {"canon-40d.jpg", true},
        {"xp-all-five-goalie.jpg", true},
        {"sony-rx1r-description-twice-ifd1.jpg", true},
        {"unusual-two-exif-segments.jpg", false},
        {"damaged-no-image-data.jpg", true},
        {"xmp-only-invalid-01137.jpg", false},
    };
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.file);
        Loaded loaded = LoadAllWays(std::string(CORVEL_SOURCE_DIR "/tests/data/corpus/") + photo.file);
        EXPECT_STATUS(Ok, loaded.status);
        EXPECT_EQ(photo.items, !loaded.items.empty());
    }
}

// ---- start-up -----------------------------------------------------------------------------

class StartupTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Photo() {
        ExifLayout layout;
        layout.ifd0 = {Ascii(0x010E, "Harbour")};
        return dir.File("photo.jpg", fixtures::BuildJpeg(layout));
    }
};

TEST_F(StartupTest, LoadNeedsALiveStartup) {
    std::string photo = Photo();
    EXPECT_STATUS(GdiplusNotInitialized, LoadItems(photo).status);
    HostStream stream(ReadBytes(photo));
    EXPECT_STATUS(GdiplusNotInitialized, LoadItems(&stream).status);
    EXPECT_EQ(0, stream.reads);
    ULONG_PTR first = Startup();
    ULONG_PTR second = Startup();
    EXPECT_NE(0u, first);
    EXPECT_NE(first, second);
    GdiplusShutdown(first);
    GdiplusShutdown(first);      // ends nothing more
    GdiplusShutdown(~second);    // not a token
    EXPECT_STATUS(Ok, LoadItems(photo).status);
    GdiplusShutdown(second);
    EXPECT_STATUS(GdiplusNotInitialized, LoadItems(photo).status);
}

TEST_F(StartupTest, BadInputFails) {
    GdiplusStartupInput good{1, nullptr, FALSE, FALSE};
    GdiplusStartupInput v0{0, nullptr, FALSE, FALSE};
    GdiplusStartupInput v2{2, nullptr, FALSE, FALSE};
    EXPECT_STATUS(InvalidParameter, GdiplusStartup(nullptr, &good, nullptr));
    const GdiplusStartupInput* inputs[] = {nullptr, &v0, &v2};
    for (const GdiplusStartupInput* input : inputs) {
        ULONG_PTR token = 1;
        EXPECT_STATUS(InvalidParameter, GdiplusStartup(&token, input, nullptr));
        EXPECT_EQ(0u, token);
    }
    EXPECT_STATUS(GdiplusNotInitialized, LoadItems(Photo()).status);
}

TEST_F(StartupTest, HookFailsTheNextStartups) {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    PalGdiplusFailNextStartup(2);
    for (int i = 0; i < 2; ++i) {
        ULONG_PTR token = 1;
        EXPECT_STATUS(GenericError, GdiplusStartup(&token, &input, nullptr));
        EXPECT_EQ(0u, token);
    }
    std::string photo = Photo();
    EXPECT_STATUS(GdiplusNotInitialized, LoadItems(photo).status);
    ULONG_PTR token = Startup();
    EXPECT_STATUS(Ok, LoadItems(photo).status);
    GdiplusShutdown(token);
}

// Start-ups, loads and shutdowns on several threads while one start-up stays alive.
TEST_F(StartupTest, ThreadsShareTheCount) {
    std::string photo = Photo();
    ULONG_PTR held = Startup();
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::u16string name = WidePath(photo);
            GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
            for (int i = 0; i < 50; ++i) {
                ULONG_PTR token = 0;
                GpImage* image = nullptr;
                UINT size = 0, count = 0;
                if (GdiplusStartup(&token, &input, nullptr) != Ok) ++failures[t];
                if (GdipLoadImageFromFile(name.c_str(), &image) != Ok) ++failures[t];
                if (image != nullptr && (GdipGetPropertySize(image, &size, &count) != Ok || count != 1)) ++failures[t];
                if (image != nullptr) GdipDisposeImage(image);
                GdiplusShutdown(token);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::vector<int>(8, 0), failures);
    GdiplusShutdown(held);
}

}  // namespace
