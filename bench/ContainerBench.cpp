// The container walkers alone, per format: the fixture (a few KB, from tests/data/formats) and
// a 12-MP file made here with the same payloads and 36 MB of image data, which the walk must
// pass over. The sources count what they give: bytes_read per walk, and for the HEIC files the
// bytes of meta and of the two items' extents, which are all the walk should read.
#include "metadata/Containers.h"
#include "tests/metadata/ContainerBuilders.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace containertest;
using corvel::ContainerKind;

constexpr uint64_t kImageBytes = 36u << 20;  // 12 MP of 24-bit pixels

struct Made {
    std::unique_ptr<SparseSource> source;
    uint64_t cbWanted = 0;  // meta and the items' extents (HEIC only)
};

Bytes Fixture(const char* name) {
    const Bytes bytes = ReadFile(std::string(CORVEL_FORMATS_DIR "/") + name);
    if (bytes.empty()) {
        std::fprintf(stderr, "no fixture %s\n", name);
        std::exit(1);
    }
    return bytes;
}

// The payloads real writers put in the WebP fixture: exiftool's EXIF and XMP.
const corvel::ContainerPayloads& Payloads() {
    static const corvel::ContainerPayloads payloads = [] {
        const Bytes webp = Fixture("webp-lossy.webp");
        corvel::MemorySource source(webp.data(), webp.size());
        corvel::ContainerPayloads out;
        corvel::ReadContainer(ContainerKind::WebP, source, out);
        return out;
    }();
    return payloads;
}

uint32_t Big(const Bytes& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

Made Small(const char* name) {
    const Bytes bytes = Fixture(name);
    Made made;
    made.source = std::make_unique<SparseSource>(bytes.size());
    made.source->Put(0, bytes);
    return made;
}

Made LargeTiff() {
    const Bytes& xmp = Payloads().xmp;
    const uint64_t ifd = 8 + kImageBytes;
    Made made;
    made.source = std::make_unique<SparseSource>(ifd + 18 + xmp.size());
    made.source->Put(0, Z("II*\0") + Le32(uint32_t(ifd)));
    made.source->Put(ifd, Le16(1) + Le16(700) + Le16(7) + Le32(uint32_t(xmp.size())) + Le32(uint32_t(ifd + 18)) + Le32(0) + xmp);
    return made;
}

// The PNG fixture with its image data made 36 MB: one IDAT, or libpng's 8 KB chunks; its
// chunks before and after the image data as they are.
Made LargePng(uint32_t cbIdat) {
    const Bytes png = Fixture("png-exiftool.png");
    size_t idat = 8;
    while (idat + 8 <= png.size() && png.compare(idat + 4, 4, "IDAT") != 0) {
        idat += 12 + Big(png, idat);
    }
    const size_t afterIdat = idat + 12 + Big(png, idat);
    const Bytes head = png.substr(0, idat);
    const Bytes tail = png.substr(afterIdat);
    const uint64_t nChunks = kImageBytes / cbIdat;
    Made made;
    made.source = std::make_unique<SparseSource>(head.size() + nChunks * (cbIdat + 12) + tail.size());
    made.source->Put(0, head);
    uint64_t at = head.size();
    for (uint64_t i = 0; i < nChunks; ++i, at += cbIdat + 12) made.source->Put(at, Be32(cbIdat) + "IDAT");
    made.source->Put(at, tail);
    return made;
}

Made LargeWebP() {
    const Bytes head = Z("RIFF") + Le32(0) + "WEBP" + RiffChunk("VP8X", Bytes(10, '\0')) + "VP8 " + Le32(uint32_t(kImageBytes));
    const Bytes tail = RiffChunk("EXIF", Payloads().exif) + RiffChunk("XMP ", Payloads().xmp);
    Made made;
    made.source = std::make_unique<SparseSource>(head.size() + kImageBytes + tail.size());
    made.source->Put(0, head);
    made.source->Put(head.size() + kImageBytes, tail);
    return made;
}

// As a phone writes a HEIC: a grid of 48 tiles, each an item in mdat, then the Exif and XMP
// items; meta first, mdat after it. 12 MP, or the same items over a few bytes of image data.
Made Heic(uint64_t cbImage) {
    const Bytes exifItem = Be32(6) + Z("Exif\0\0") + Payloads().exif;
    const Bytes& xmp = Payloads().xmp;
    constexpr uint32_t kTiles = 48;
    const uint64_t cbTile = cbImage / kTiles;
    auto meta = [&](uint64_t dataAt) {
        Bytes infe, locations;
        uint32_t nItems = 0;
        auto add = [&](uint32_t id, const char* type, const Bytes& rest, uint64_t offset, uint64_t length) {
            infe += FullBox("infe", 2, Be16(id) + Be16(0) + type + rest);
            locations += Be16(id) + Be16(0) + Be16(0) + Be16(1) + Be32(uint32_t(offset)) + Be32(uint32_t(length));
            ++nItems;
        };
        add(1, "grid", Z("\0"), 0, 0);
        for (uint32_t t = 0; t < kTiles; ++t) add(2 + t, "hvc1", Z("\0"), dataAt + t * cbTile, cbTile);
        add(100, "Exif", Z("\0"), dataAt + cbImage, exifItem.size());
        add(101, "mime", Z("\0application/rdf+xml\0"), dataAt + cbImage + exifItem.size(), xmp.size());
        return FullBox("meta", 0, FullBox("hdlr", 0, Be32(0) + "pict" + Bytes(13, '\0')) +
                                      FullBox("pitm", 0, Be16(1)) + FullBox("iinf", 0, Be16(nItems) + infe) +
                                      FullBox("iloc", 1, Z("\x44\0") + Be16(nItems) + locations) +
                                      Box("iprp", Box("ipco", Bytes(400, 'p'))));
    };
    const Bytes ftyp = Box("ftyp", Z("heic") + Be32(0) + "mif1heic");
    const uint64_t dataAt = ftyp.size() + meta(0).size() + 16;
    const Bytes head = ftyp + meta(dataAt) + Be32(1) + "mdat" + Be64(16 + cbImage + exifItem.size() + xmp.size());
    Made made;
    made.source = std::make_unique<SparseSource>(head.size() + cbImage + exifItem.size() + xmp.size());
    made.source->Put(0, head);
    made.source->Put(head.size() + cbImage, exifItem + xmp);
    made.cbWanted = meta(dataAt).size() + exifItem.size() + xmp.size();
    return made;
}

void Walk(benchmark::State& state, ContainerKind kind, Made (*make)()) {
    Made made = make();
    SparseSource& source = *made.source;
    for (auto _ : state) {
        corvel::ContainerPayloads out;
        corvel::ReadContainer(kind, source, out);
        benchmark::DoNotOptimize(out);
    }
    // One walk's reads, counted apart from the timed ones.
    source.cbRead = 0;
    source.nReads = 0;
    corvel::ContainerPayloads out;
    corvel::ReadContainer(kind, source, out);
    if (out.exif.empty() && out.xmp.empty() && out.iim.empty() && out.texts.empty()) state.SkipWithError("nothing read");
    state.counters["bytes_read"] = double(source.cbRead);
    state.counters["reads"] = double(source.nReads);
    if (made.cbWanted != 0) state.counters["meta_and_extents"] = double(made.cbWanted);
}

#define CONTAINER_BENCH(name, kind, make)                                              \
    void Bench_##name(benchmark::State& state) { Walk(state, kind, make); }             \
    BENCHMARK(Bench_##name)->Name("container/" #name)->Unit(benchmark::kMicrosecond)

CONTAINER_BENCH(tiff_small, ContainerKind::Tiff, [] { return Small("tiff-le.tif"); });
CONTAINER_BENCH(tiff_12mp, ContainerKind::Tiff, LargeTiff);
CONTAINER_BENCH(png_small, ContainerKind::Png, [] { return Small("png-exiftool.png"); });
CONTAINER_BENCH(png_12mp, ContainerKind::Png, [] { return LargePng(uint32_t(kImageBytes)); });
CONTAINER_BENCH(png_12mp_8k_idat, ContainerKind::Png, [] { return LargePng(8192); });
CONTAINER_BENCH(webp_small, ContainerKind::WebP, [] { return Small("webp-lossy.webp"); });
CONTAINER_BENCH(webp_12mp, ContainerKind::WebP, LargeWebP);
CONTAINER_BENCH(heic_small, ContainerKind::Heif, [] { return Small("image.heic"); });
CONTAINER_BENCH(heic_grid_small, ContainerKind::Heif, [] { return Heic(48 * 64); });
CONTAINER_BENCH(heic_12mp, ContainerKind::Heif, [] { return Heic(kImageBytes); });
CONTAINER_BENCH(avif_small, ContainerKind::Avif, [] { return Small("image.avif"); });
CONTAINER_BENCH(xmp_sidecar, ContainerKind::XmpSidecar, [] { return Small("sidecar.xmp"); });

}  // namespace

BENCHMARK_MAIN();
