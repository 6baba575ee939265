// The soak: walks the filter, through the module's exports as a host does, over the same few
// thousand files again and again in one process, every other walk bound to a stream over the
// file, and shows that memory does not grow.
//
//   corvel_soak [WALKS [FILES]]     (defaults: 20000 walks over 3000 files and the corpus)
//
// The files are made by the fixture builder (texts of varied lengths, both byte orders,
// thumbnail IFDs, no EXIF, damage), plus the corpus of real photos when CORVEL_CORPUS_DIR is
// found. After every thousand walks it prints the resident set (/proc/self/statm) and the heap
// in use (mallinfo2); it fails when the heap after the last thousand exceeds the heap after
// the first thousand by a byte, the resident set by more than 1 MiB, or when task memory or
// a module lock is left over.
#include "filter/CorvelGuids.h"
#include "platform/Utf8.h"
#include "platform/posix/TestHooks.h"
#include "tests/fixtures/FixtureBuilder.h"
#include "tests/reliability/HostileFiles.h"
#include "tools/HostWalk.h"
#include "tools/ModuleExports.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using corvel::WText;

// The heap figure is exact (see main); the resident set moves by pages and grows until the
// heap has met the largest walk of the file set, so it gets some room.
constexpr long kRssSlack = 1024 * 1024;
constexpr char kExactHeap[] = "glibc.malloc.tcache_count=0";

fixtures::Bytes FileNumber(size_t i) {
    std::string n = std::to_string(i);
    switch (i % 8) {
    case 0: return fixtures::BuildJpegWithoutExif();
    case 1: return hostile::TruncatedApp1();
    case 2: return hostile::CountOverflow();
    default: break;
    }
    fixtures::ExifLayout layout;
    layout.bigEndian = i % 2 == 0;
    layout.ifd0 = {fixtures::Utf16(0x9C9B, u"Title " + std::u16string(n.begin(), n.end())),
                 fixtures::Ascii(0x010F, "Make " + n), fixtures::Ascii(0x0110, std::string(i % 300, 'm')),
                 fixtures::Ascii(0x013B, "Artist " + n), fixtures::Utf16(0x9C9E, std::u16string(i % 500, u'k'))};
    layout.exif = {fixtures::Ascii(0x9286, "Comment " + n)};
    if (i % 3 == 0) layout.ifd1 = {fixtures::Ascii(0x010E, "Thumbnail " + n)};
    return fixtures::BuildJpeg(layout);
}

struct Memory {
    long rss;   // bytes
    long heap;  // bytes
};

Memory Measure() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return Memory{resident * sysconf(_SC_PAGESIZE), static_cast<long>(mallinfo2().uordblks)};
}

// One host walk: a factory from the module, an object, Load (of the name, or of a stream the
// host opens over the file and lets go of after the walk), Init, every chunk, text and value.
// A record of its own, gone at the end: what stays is what the filter and the module left.
bool WalkOne(const corvel::ModuleExports& module, const WText& path, bool byStream, size_t& cwcText) {
    IClassFactory* factory = nullptr;
    if (module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
        return false;
    IFilter* filter = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(&filter));
    factory->Release();
    if (hr != S_OK) return false;
    IStream* stream = nullptr;
    if (byStream && SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL,
                                           FALSE, nullptr, &stream) != S_OK) {
        filter->Release();
        return false;
    }
    corvel::WalkOptions options;
    options.cwcBuffer = 64;
    options.insistent = true;
    corvel::FileRecord record;
    corvel::WalkFilter(filter, stream != nullptr ? corvel::FilterBinding::Stream(stream)
                                                 : corvel::FilterBinding::File(path.c_str()),
                       options, record);
    filter->Release();
    if (stream != nullptr) stream->Release();
    for (const corvel::ChunkRecord& c : record.chunks) {
        if (c.stat.flags & CHUNK_TEXT) cwcText += c.text.size();
    }
    return record.load == S_OK && record.init == S_OK;
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator's per-thread cache holds freed blocks that mallinfo2 counts as in use, so
    // the heap figure drifts as the cache fills; without the cache it is exact. Turned off by
    // running again with it off.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables == nullptr || std::strstr(tunables, kExactHeap) == nullptr) {
        std::string value = tunables != nullptr ? std::string(tunables) + ":" + kExactHeap : kExactHeap;
        setenv("GLIBC_TUNABLES", value.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("corvel_soak: execv");
        return 1;
    }

    long walks = argc > 1 ? std::atol(argv[1]) : 20000;
    long cFiles = argc > 2 ? std::atol(argv[2]) : 3000;
    if (walks < 2000 || cFiles < 1) {
        std::fprintf(stderr, "usage: corvel_soak [WALKS (at least 2000) [FILES]]\n");
        return 2;
    }

    fixtures::TempDir dir;
    std::vector<WText> paths;
    for (long i = 0; i < cFiles; ++i)
        paths.push_back(
            corvel::Utf8ToWide(dir.File("f" + std::to_string(i) + ".jpg", FileNumber(static_cast<size_t>(i)))));
#ifdef CORVEL_CORPUS_DIR
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(CORVEL_CORPUS_DIR, ec)) {
        if (entry.path().extension() == ".jpg") paths.push_back(corvel::Utf8ToWide(entry.path().string()));
    }
#endif

    corvel::ModuleExports module;
    std::string error;
    if (!module.Open(corvel::ModuleExports::BesideProgram(), error)) {
        std::fprintf(stderr, "corvel_soak: %s\n", error.c_str());
        return 1;
    }
    const long liveTasks = PalTaskAllocationsLive();

    std::printf("corvel_soak: %ld walks over %zu files\n", walks, paths.size());
    Memory first = {}, last = {};
    size_t cwcText = 0;
    long failures = 0;
    for (long w = 1; w <= walks; ++w) {
        // Every other file by stream, and each file the other way on the next pass.
        size_t i = static_cast<size_t>(w - 1), file = i % paths.size(), pass = i / paths.size();
        if (!WalkOne(module, paths[file], (file + pass) % 2 == 1, cwcText)) ++failures;
        if (w % 1000 == 0 || w == walks) {
            last = Measure();
            if (w == 1000) first = last;
            std::printf("  after %7ld walks: resident %6ld KiB, heap in use %6ld KiB\n", w, last.rss / 1024,
                        last.heap / 1024);
        }
    }
    long rssGrowth = last.rss - first.rss, heapGrowth = last.heap - first.heap;
    std::printf("first thousand: resident %ld KiB, heap %ld B; last: resident %ld KiB, heap %ld B; "
                "growth: resident %ld KiB, heap %ld B; %zu characters of text read\n",
                first.rss / 1024, first.heap, last.rss / 1024, last.heap, rssGrowth / 1024, heapGrowth, cwcText);

    bool ok = true;
    if (failures != 0) ok = false, std::printf("FAIL: %ld walks did not get through Load and Init\n", failures);
    if (heapGrowth > 0) ok = false, std::printf("FAIL: the heap grew by %ld bytes\n", heapGrowth);
    if (rssGrowth > kRssSlack) ok = false, std::printf("FAIL: the resident set grew by %ld KiB\n", rssGrowth / 1024);
    if (PalTaskAllocationsLive() != liveTasks)
        ok = false, std::printf("FAIL: %ld task allocations left\n", PalTaskAllocationsLive() - liveTasks);
    if (module.CanUnloadNow() != S_OK) ok = false, std::printf("FAIL: the module is still locked\n");
    std::printf("corvel_soak: %s\n", ok ? "no growth" : "FAILED");
    return ok ? 0 : 1;
}
