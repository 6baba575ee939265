// Per-file cost of the filter as an indexing host pays it, next to two references measured on
// the same files in the same run: the floor (open, read the first 64 KiB, close) and libexif
// alone reading the same tags, with the ratios to both.
//
//   file/<case>  the filter: the module loaded with dlopen, one class factory; per file:
//                CreateInstance, IPersistFile::Load, Init, every chunk (text in 4 KiB pieces,
//                each value fetched and freed), Release. Timed in turns with the floor (open,
//                read 64 KiB, close) and libexif alone (open, find APP1, exif_data_load_data
//                with data fixing off, walk, free) on the same file.
//   stream/<case> the same road bound to a stream, as a host that opens the file itself:
//                SHCreateStreamOnFileEx, CreateInstance, IPersistStream::Load, Init, every
//                chunk, Release of both. Timed in turns with file/<case>'s walk on the same file.
//   gettext/<units>/<buffer>   the GetText loop alone over one long contents text
//   metadata/<case> file/<case>'s road with the Metadata setting on (IMetadataMode, before Init),
//                timed in turns with the same road with it off on the same file: a corpus photo
//                with XMP and IPTC, and the small camera file, which has neither.
#include "bench/BenchImages.h"
#include "filter/CorvelGuids.h"
#include "filter/IMetadataMode.h"
#include "platform/Utf8.h"
#include "platform/Win32.h"
#include "tools/HostWalk.h"
#include "tools/ModuleExports.h"

#include <benchmark/benchmark.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

IClassFactory* g_factory = nullptr;
// One record for every walk, as a host reusing its buffers: after the first walk of a file,
// the walk allocates nothing of its own.
corvel::FileRecord g_record;

struct FileCase {
    std::string name;
    std::string path;
    WString widePath;
    unsigned items = 0;  // text items put into the file, for the growth cases
    const FileCase* reference = nullptr;  // timed alongside: the 12-MP file against the small one
};

IFilter* NewFilter() {
    IFilter* pFilter = nullptr;
    if (FAILED(g_factory->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(&pFilter))))
        throw std::runtime_error("CreateInstance failed");
    return pFilter;
}

struct Harvest {
    size_t textUnits = 0;
    int values = 0;
};

// What the last walk gave.
Harvest Tally() {
    Harvest h;
    for (const corvel::ChunkRecord& c : g_record.chunks) {
        if (c.stat.flags & CHUNK_TEXT) h.textUnits += c.text.size();
        else if (c.valueResult == S_OK) ++h.values;
    }
    return h;
}

// One file, the whole road a host takes: the walk corvel-dump makes (text in 4 KiB pieces).
// mode: -1 the machine's setting (the stand-in's: off), else what IMetadataMode is told.
Harvest FilterFile(const WCHAR* path, int mode = -1) {
    IFilter* pFilter = NewFilter();
    if (mode >= 0) {
        IMetadataMode* pMode = nullptr;
        if (FAILED(pFilter->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&pMode))))
            throw std::runtime_error("no IMetadataMode");
        pMode->SetMetadataMode(mode == 1);
        pMode->Release();
    }
    corvel::WalkFilter(pFilter, corvel::FilterBinding::File(path), corvel::WalkOptions(), g_record);
    pFilter->Release();
    return Tally();
}

// The same, through a read-only stream over the file that the host opens and lets go of.
Harvest FilterStream(const WCHAR* path) {
    IStream* pStream = nullptr;
    if (FAILED(SHCreateStreamOnFileEx(path, STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                                      &pStream)))
        throw std::runtime_error("SHCreateStreamOnFileEx failed");
    IFilter* pFilter = NewFilter();
    corvel::WalkFilter(pFilter, corvel::FilterBinding::Stream(pStream), corvel::WalkOptions(), g_record);
    pFilter->Release();
    pStream->Release();
    return Tally();
}

// ---- the references ----------------------------------------------------------------------

constexpr size_t kFirstRead = 64 * 1024;

struct Fd {
    int fd;
    explicit Fd(const char* path) : fd(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

size_t ReadAt(int fd, uint8_t* buffer, size_t n, off_t at) {
    ssize_t got = pread(fd, buffer, n, at);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t Floor(const char* path) {
    static thread_local uint8_t buffer[kFirstRead];
    Fd file(path);
    return file.fd < 0 ? 0 : ReadAt(file.fd, buffer, sizeof buffer, 0);
}

// libexif, the field's usual EXIF library (the stand-in's reader before its own walk), as a
// reader of the same tags: the first 64 KiB, the marker walk to APP1 "Exif", the load with data
// fixing off, a look at every entry. No filter and no GDI+ item records.
// Returns the number of entries.
size_t LibexifFile(const char* path) {
    static thread_local uint8_t buffer[2 + 0xFFFF];
    Fd file(path);
    if (file.fd < 0) return 0;
    off_t start = 0;
    size_t length = ReadAt(file.fd, buffer, kFirstRead, 0);
    // Bytes [at, at + want) in the buffer, read again from `at` when they are not there yet.
    auto need = [&](off_t at, size_t want) -> const uint8_t* {
        if (at < start || static_cast<size_t>(at - start) + want > length) {
            start = at;
            length = ReadAt(file.fd, buffer, std::max(want, size_t(4096)), at);
            if (length < want) return nullptr;
        }
        return buffer + (at - start);
    };
    const uint8_t* p = need(0, 3);
    if (p == nullptr || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return 0;
    size_t seen = 0;
    for (off_t pos = 2;;) {
        p = need(pos, 2);
        if (p == nullptr || p[0] != 0xFF) break;
        uint8_t marker = p[1];
        if (marker == 0xFF) { ++pos; continue; }
        if (marker == 0xD9 || marker == 0xDA) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { pos += 2; continue; }
        if ((p = need(pos, 4)) == nullptr) break;
        size_t segment = size_t(p[2]) << 8 | p[3];
        if (segment < 2) break;
        if (marker == 0xE1 && segment >= 8 && (p = need(pos, 2 + segment)) != nullptr &&
            std::memcmp(p + 4, "Exif\0\0", 6) == 0) {
            ExifData* data = exif_data_new();
            exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
            exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
            exif_data_unset_option(data, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
            exif_data_load_data(data, p + 4, static_cast<unsigned>(segment - 2));
            for (ExifContent* content : data->ifd) {
                for (unsigned i = 0; i < content->count; ++i) {
                    const ExifEntry* e = content->entries[i];
                    unsigned first = e->size != 0 ? e->data[0] : 0;
                    benchmark::DoNotOptimize(first);
                    ++seen;
                }
            }
            exif_data_unref(data);
            break;
        }
        pos += static_cast<off_t>(2 + segment);
    }
    return seen;
}

// ---- benchmarks ----------------------------------------------------------------------------

// One case: the filter, the floor and libexif alone (and the filter on the reference file, if
// any) on the case's file, in turns within every iteration, so that a noisy machine slows them
// alike and their ratios hold. One clock read between two kinds (35 ns, under 1 % of the
// floor). The iteration time is the filter's; the others come as counters, in µs per file,
// with the ratios.
void BM_File(benchmark::State& state, const FileCase* c) {
    const int kinds = c->reference != nullptr ? 4 : 3;
    double total[4] = {};
    Harvest h;
    int turn = 0;
    for (auto _ : state) {
        double filter = 0;
        auto t0 = std::chrono::steady_clock::now();
        // The order turns too, so that no kind always runs after the same one.
        for (int k = 0; k < kinds; ++k) {
            int kind = (turn + k) % kinds;
            switch (kind) {
            case 0: h = FilterFile(c->widePath.c_str()); break;
            case 1: benchmark::DoNotOptimize(Floor(c->path.c_str())); break;
            case 2: benchmark::DoNotOptimize(LibexifFile(c->path.c_str())); break;
            default: benchmark::DoNotOptimize(FilterFile(c->reference->widePath.c_str())); break;
            }
            auto t1 = std::chrono::steady_clock::now();
            double seconds = std::chrono::duration<double>(t1 - t0).count();
            t0 = t1;
            total[kind] += seconds;
            if (kind == 0) filter = seconds;
        }
        ++turn;
        state.SetIterationTime(filter);
    }
    using benchmark::Counter;
    state.counters["floor_us"] = Counter(total[1] * 1e6, Counter::kAvgIterations);
    state.counters["libexif_us"] = Counter(total[2] * 1e6, Counter::kAvgIterations);
    state.counters["x_floor"] = total[0] / total[1];
    state.counters["x_libexif"] = total[0] / total[2];
    if (c->reference != nullptr) {
        state.counters[c->reference->name + "_us"] = Counter(total[3] * 1e6, Counter::kAvgIterations);
        state.counters["x_" + c->reference->name] = total[0] / total[3];
    }
    state.counters["text_units"] = static_cast<double>(h.textUnits);
    if (c->items != 0) state.counters["items"] = c->items;
}

// A case bound to a stream, in turns with the same file bound by name (in turning order, as
// BM_File does). The iteration time is the stream's; the file's comes as a counter, with the ratio.
void BM_Stream(benchmark::State& state, const FileCase* c) {
    double total[2] = {};
    int turn = 0;
    for (auto _ : state) {
        double stream = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 2; ++k) {
            int kind = (turn + k) % 2;
            if (kind == 0) benchmark::DoNotOptimize(FilterStream(c->widePath.c_str()));
            else benchmark::DoNotOptimize(FilterFile(c->widePath.c_str()));
            auto t1 = std::chrono::steady_clock::now();
            double seconds = std::chrono::duration<double>(t1 - t0).count();
            t0 = t1;
            total[kind] += seconds;
            if (kind == 0) stream = seconds;
        }
        ++turn;
        state.SetIterationTime(stream);
    }
    state.counters["file_us"] = benchmark::Counter(total[1] * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["x_file"] = total[0] / total[1];
}

// A case with the setting on, in turns with the same file with it off (as BM_Stream turns). The
// iteration time is the setting on; the off one comes as a counter, with the ratio.
void BM_Metadata(benchmark::State& state, const FileCase* c) {
    double total[2] = {};
    int turn = 0;
    Harvest on;
    for (auto _ : state) {
        double seconds0 = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 2; ++k) {
            int kind = (turn + k) % 2;
            if (kind == 0) on = FilterFile(c->widePath.c_str(), 1);
            else benchmark::DoNotOptimize(FilterFile(c->widePath.c_str(), 0));
            auto t1 = std::chrono::steady_clock::now();
            double seconds = std::chrono::duration<double>(t1 - t0).count();
            t0 = t1;
            total[kind] += seconds;
            if (kind == 0) seconds0 = seconds;
        }
        ++turn;
        state.SetIterationTime(seconds0);
    }
    state.counters["off_us"] = benchmark::Counter(total[1] * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["x_off"] = total[0] / total[1];
    state.counters["text_units"] = static_cast<double>(on.textUnits);
}

// The text walk alone: Init and GetChunk outside the clock, then GetText in pieces of
// `buffer` units to the end. A piece must cost the same however long the text is: a 4k and
// a 64k text side by side show it.
void BM_GetText(benchmark::State& state, const FileCase* c, ULONG buffer) {
    IFilter* pFilter = NewFilter();
    if (FAILED(corvel::FilterBinding::File(c->widePath.c_str()).Bind(pFilter))) state.SkipWithError("Load failed");
    std::vector<WCHAR> out(buffer);
    size_t pieces = 0;
    size_t units = 0;
    for (auto _ : state) {
        ULONG flags = 0;
        STAT_CHUNK stat;
        if (pFilter->Init(0, 0, nullptr, &flags) != S_OK || pFilter->GetChunk(&stat) != S_OK) {
            state.SkipWithError("Init failed");
            break;
        }
        pieces = units = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            ULONG cwc = buffer;
            HRESULT hr = pFilter->GetText(&cwc, out.data());
            if (FAILED(hr)) break;
            ++pieces;
            units += cwc;
            if (hr == FILTER_S_LAST_TEXT) break;
        }
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    pFilter->Release();
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["text_units"] = static_cast<double>(units);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    // Built fresh for every run, removed at the end.
    fixtures::TempDir dir;
    std::vector<std::unique_ptr<FileCase>> files;
    auto add = [&](const std::string& name, const std::string& file, const fixtures::Bytes& bytes, unsigned items) {
        auto c = std::make_unique<FileCase>();
        c->name = name;
        c->path = dir.File(file, bytes);
        c->widePath = corvel::Utf8ToWide(c->path);
        c->items = items;
        files.push_back(std::move(c));
        return files.back().get();
    };
    const std::string text = "Shopping list\n- bread\n- milk\n- coffee beans\nCall the garage about the car.\n";
    std::string notes;
    while (notes.size() < 2000) notes += text;

    std::vector<FileCase*> perFile;
    perFile.push_back(add("small_tags", "small.jpg", bench::CameraJpeg(1, 640, 480, 24 * 1024), 0));
    perFile.push_back(add("12mp_tags", "12mp.jpg", bench::CameraJpeg(1, 4000, 3000, 4u << 20), 0));
    perFile.push_back(add("no_exif", "noexif.jpg", fixtures::BuildJpegWithoutExif(), 0));
    perFile.push_back(add("text_file", "notes.jpg", fixtures::Latin1(notes), 0));
    for (unsigned n : {10u, 100u, 1000u, 4000u})
        perFile.push_back(add("items_" + std::to_string(n), "items" + std::to_string(n) + ".jpg", bench::ManyItemsJpeg(n), n));
    FileCase* text64k = add("64k", "text64k.jpg", bench::LongTextJpeg(64000), 0);
    FileCase* text4k = add("4k", "text4k.jpg", bench::LongTextJpeg(4000), 0);
    // A real photo whose XMP and IPTC hold many keywords, places and names.
    auto photo = std::make_unique<FileCase>();
    photo->name = "xmp_iptc_photo";
    photo->path = CORVEL_CORPUS_DIR "/xp-title-nikon-d2x-iptc.jpg";
    photo->widePath = corvel::Utf8ToWide(photo->path);
    FileCase* xmpPhoto = photo.get();
    files.push_back(std::move(photo));

    for (const FileCase* c : perFile) {
        // Every item must survive libexif's load, or the growth cases measure fewer.
        size_t kept = LibexifFile(c->path.c_str());
        if (c->items != 0 && kept != c->items) {
            std::fprintf(stderr, "corvel_bench: libexif keeps %zu of the %u items of %s\n", kept, c->items,
                         c->name.c_str());
            return 1;
        }
    }

    corvel::ModuleExports module;
    std::string error;
    if (!module.Open(corvel::ModuleExports::BesideProgram(), error)) {
        std::fprintf(stderr, "corvel_bench: %s\n", error.c_str());
        return 1;
    }
    if (FAILED(module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&g_factory)))) {
        std::fprintf(stderr, "corvel_bench: the module gives no class factory\n");
        return 1;
    }
    // A filter that reads nothing would look fast: the camera file must give its texts.
    Harvest check = FilterFile(perFile[0]->widePath.c_str());
    if (check.textUnits == 0 || check.values != 3) {
        std::fprintf(stderr, "corvel_bench: the filter gives no text for %s\n", perFile[0]->path.c_str());
        return 1;
    }
    Harvest byStream = FilterStream(perFile[0]->widePath.c_str());
    if (byStream.textUnits != check.textUnits || byStream.values != check.values) {
        std::fprintf(stderr, "corvel_bench: bound to a stream, the filter gives other texts for %s\n",
                     perFile[0]->path.c_str());
        return 1;
    }

    // Read with the setting on, the photo must give what people wrote: more text than off.
    if (FilterFile(xmpPhoto->widePath.c_str(), 1).textUnits <= FilterFile(xmpPhoto->widePath.c_str(), 0).textUnits) {
        std::fprintf(stderr, "corvel_bench: the setting on reads nothing more of %s\n", xmpPhoto->path.c_str());
        return 1;
    }

    perFile[1]->reference = perFile[0];
    for (const FileCase* c : perFile)
        benchmark::RegisterBenchmark(("file/" + c->name).c_str(), BM_File, c)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("stream/small_tags", BM_Stream, perFile[0])
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    // The Init outside the clock costs ~150 µs, 30 times a walk in 4096-unit pieces: those
    // cases get a shorter minimum, or they would take most of the run.
    const struct { ULONG buffer; double minTime; } walks[] = {{1, 0}, {64, 0.01}, {4096, 0.002}};
    for (const auto& w : walks) {
        auto* b = benchmark::RegisterBenchmark(("gettext/64k/" + std::to_string(w.buffer)).c_str(), BM_GetText,
                                               text64k, w.buffer);
        b->UseManualTime()->Unit(benchmark::kMicrosecond);
        if (w.minTime != 0) b->MinTime(w.minTime);
    }
    for (const FileCase* c : {xmpPhoto, perFile[0]})
        benchmark::RegisterBenchmark(("metadata/" + c->name).c_str(), BM_Metadata, c)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("gettext/4k/1", BM_GetText, text4k, 1u)->UseManualTime()->Unit(benchmark::kMicrosecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_factory->Release();
    return 0;
}
