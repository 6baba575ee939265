// Every property item the stand-in's GDI+ gives for some files, as text, for the comparison
// test (check_items_unchanged.py) that holds the reader to what it gave before:
//   corvel_item_listing write DIR     writes the files made by the builders into DIR
//   corvel_item_listing list FILE...  prints each file's load status and items
// A value of up to 64 bytes is printed whole, a longer one as its length and FNV-1a hash.
#include "bench/BenchImages.h"
#include "platform/Gdiplus.h"
#include "tests/fixtures/FixtureBuilder.h"
#include "tests/fuzz/ImageSeeds.h"
#include "tests/reliability/HostileFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

// Files of the stand-in's own tests and of the benchmark, beside the fuzzer's seeds.
std::vector<std::pair<std::string, Bytes>> Files() {
    // The first member of each pair becomes a file name in DIR, so a new entry needs a name that
    // no other has.
    std::vector<std::pair<std::string, Bytes>> out = seeds::ImageSeeds();
    for (bool big : {false, true}) {
        const std::string order = big ? "-be.jpg" : "-le.jpg";
        fixtures::ExifLayout layout;
        layout.bigEndian = big;
        // Puts many TIFF types side by side, with a repeated 0x010E, an entry without value bytes
        // (0x1009) and the type 99, which TIFF does not define. Since the listing is compared as
        // text, changing an entry changes the expected output.
        layout.ifd0 = {fixtures::Utf16(0x9C9B, u"Sunset"), fixtures::Ascii(0x010E, "Harbour"),
                       fixtures::Ascii(0x010E, "second"), fixtures::Short(0x0112, 6),
                       fixtures::Raw(0x1001, 3, {1, 2, 3, 4, 5, 6}), fixtures::Raw(0x1002, 4, {1, 2, 3, 4}),
                       fixtures::Raw(0x1003, 9, {0xFE, 0xFF, 0xFF, 0xFF}),
                       fixtures::Raw(0x1004, 10, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}),
                       fixtures::Raw(0x1005, 8, {0xFE, 0xFF}), fixtures::Raw(0x1006, 11, {0, 0, 0x80, 0x3F}),
                       fixtures::Raw(0x1007, 12, {1, 2, 3, 4, 5, 6, 7, 8}), fixtures::Raw(0x1008, 6, {0x80, 1, 2}),
                       fixtures::Raw(0x1009, 2, {}), fixtures::Raw(0x100A, 99, {1, 2, 3, 4}),
                       fixtures::Raw(0x100B, 13, {8, 0, 0, 0})};
        layout.exif = {fixtures::Ascii(0x9003, "2021:02:03 04:05:06"), fixtures::Short(0x8827, 400),
                       fixtures::Raw(0x927C, 7, {'N', 'o', 't', 'e', 0, 1, 2, 3, 4, 5})};
        // The thumbnail directory repeats 0x0103 with different values, and gives 0x0132 and
        // 0x013B outside IFD0.
        layout.ifd1 = {fixtures::Short(0x0103, 6), fixtures::Short(0x0107, 1),
                       fixtures::Ascii(0x0132, "2021:02:03 04:05:06"), fixtures::Ascii(0x013B, "Ann"),
                       fixtures::Short(0x0103, 1)};
        out.emplace_back("standin-layout" + order, fixtures::BuildJpeg(layout));
    }
    out.emplace_back("bench-camera.jpg", bench::CameraJpeg(1, 640, 480, 16 * 1024));
    for (unsigned n : {10u, 100u, 1000u, 4000u}) {
        out.emplace_back("bench-items-" + std::to_string(n) + ".jpg", bench::ManyItemsJpeg(n));
    }
    out.emplace_back("many-text-tags-4000.jpg", hostile::ThousandsOfTextTags(4000));
    out.emplace_back("exif-pointer-past-end-hostile.jpg", hostile::ExifPointerPastEnd());
    out.emplace_back("exif-after-many-segments.jpg", hostile::ExifAfterSegments(std::vector<size_t>(3, 65535)));
    return out;
}

// The xor comes before the multiplication, which is what makes this FNV-1a and not FNV-1. The
// product wraps modulo 2^64 as the hash intends, and an empty value gives the starting constant.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Each char becomes one UTF-16 unit, so the paths given have to be ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

int List(const std::string& path) {
    std::u16string name = Wide(path);
    GpImage* image = nullptr;
    GpStatus status = GdipLoadImageFromFile(name.c_str(), &image);
    // A file that does not load is a result to be listed, not an error of the tool, hence the
    // status line and the return of 0. A failure to read the items of a loaded image returns 1.
    if (status != Ok) {
        std::printf("%s: status %d\n", path.c_str(), static_cast<int>(status));
        return 0;
    }
    UINT size = 0, count = 0;
    if (GdipGetPropertySize(image, &size, &count) != Ok) return 1;
    std::printf("%s: %u items, %u bytes\n", path.c_str(), count, size);
    // GDI+ fills one block with the item records and the values they point to, so it has to
    // outlive the loop below. Elements of 8 bytes give the alignment the records need, and the
    // extra one rounds up: 20 bytes take 3 elements, and a size of 0 still takes 1.
    std::vector<uint64_t> storage(size / 8 + 1);
    auto* items = reinterpret_cast<PropertyItem*>(storage.data());
    // An image without items has nothing to fetch, so the call is skipped and its status cannot
    // fail the listing.
    if (count != 0 && GdipGetAllPropertyItems(image, size, count, items) != Ok) return 1;
    for (UINT i = 0; i < count; ++i) {
        const PropertyItem& item = items[i];
        const auto* v = static_cast<const uint8_t*>(item.value);
        std::printf("  0x%04X type %u length %lu:", static_cast<unsigned>(item.id), item.type,
                    static_cast<unsigned long>(item.length));
        // At 64 bytes a value is still printed whole; from 65 on it is hashed.
        if (item.length <= 64) {
            for (ULONG k = 0; k < item.length; ++k) std::printf(" %02X", v[k]);
        } else {
            std::printf(" fnv %016llX", static_cast<unsigned long long>(Fnv1a(v, item.length)));
        }
        std::printf("\n");
    }
    GdipDisposeImage(image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
        std::filesystem::create_directories(argv[2]);
        for (const auto& file : Files()) fixtures::WriteFile(std::string(argv[2]) + "/" + file.first, file.second);
        return 0;
    }
    // argc is tested first because argv[1] may be missing. "write" with the wrong number of
    // arguments also ends here, with exit code 2.
    if (argc < 2 || std::strcmp(argv[1], "list") != 0) {
        std::fprintf(stderr, "usage: corvel_item_listing write DIR | list FILE...\n");
        return 2;
    }
    // GDI+ takes 1 as its version and has to be started before any image is loaded.
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok) return 1;
    int failed = 0;
    // The results are or-ed together, so the remaining files are still listed after a failure and
    // the exit code is 1 if any failed.
    for (int i = 2; i < argc; ++i) failed |= List(argv[i]);
    GdiplusShutdown(token);
    return failed;
}
