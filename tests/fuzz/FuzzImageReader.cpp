// The GDI+ stand-in's metadata reader on arbitrary file bytes. The bytes are a memfd file,
// opened by its /proc path like any file. Checked: a load succeeds exactly for JPEG, TIFF and
// PNG content;
// the block GdipGetAllPropertyItems fills is exactly the size it asked for (ASan watches its
// edges), the records' values lie inside it, one after another, and a second load of the
// same bytes gives the same block. Then a filter object harvests the same bytes, walked as a
// host walks it: Init gives S_OK and a contents text without NUL that is empty or ends in CR LF.
//
// The stand-in's budget for values is 256 KiB here, not 16 MiB: inputs whose entries share one
// large value then cost a few milliseconds, not 180, and still reach the bound.
//
// Inputs of odd length are read through a memory stream over the bytes as well: the second
// load is GdipLoadImageFromStream's, which must give what the file gave, and the filter is
// bound to a stream (IPersistStream) in place of the file's name.
#include "filter/JpegFilter.h"
#include "platform/Gdiplus.h"
#include "platform/posix/GdiplusHooks.h"
#include "server/Module.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzWalk.h"
#include "tools/HostWalk.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_fd = -1;
WString g_path;

struct Loaded {
    GpStatus status = GenericError;
    std::vector<uint8_t> records;  // ids, lengths, types and value offsets, flattened
    std::vector<uint8_t> values;
};

template <class T>
void Put(std::vector<uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// stream: from this stream, from its start; null: from the file.
Loaded LoadAndCheck(IStream* stream) {
    Loaded result;
    GpImage* image = reinterpret_cast<GpImage*>(1);
    result.status = stream != nullptr ? GdipLoadImageFromStream(stream, &image)
                                      : GdipLoadImageFromFile(g_path.c_str(), &image);
    if (result.status != Ok) {
        FUZZ_CHECK(image == nullptr);
        return result;
    }
    FUZZ_CHECK(image != nullptr);
    UINT cb = 0xDEAD, count = 0xBEEF;
    FUZZ_CHECK(GdipGetPropertySize(image, &cb, &count) == Ok);
    FUZZ_CHECK(static_cast<uint64_t>(count) * sizeof(PropertyItem) <= cb);
    FUZZ_CHECK(count != 0 || cb == 0);
    if (count != 0) {
        auto* block = static_cast<PropertyItem*>(std::malloc(cb));
        FUZZ_CHECK(block != nullptr);
        FUZZ_CHECK(GdipGetAllPropertyItems(image, cb - 1, count, block) == InvalidParameter);
        FUZZ_CHECK(GdipGetAllPropertyItems(image, cb, count, block) == Ok);
        const uint8_t* start = reinterpret_cast<const uint8_t*>(block + count);
        const uint8_t* end = reinterpret_cast<const uint8_t*>(block) + cb;
        const uint8_t* next = start;
        for (UINT i = 0; i < count; ++i) {
            const PropertyItem& item = block[i];
            FUZZ_CHECK(item.type >= 1 && item.type <= 12);
            const auto* value = static_cast<const uint8_t*>(item.value);
            if (item.length == 0) {
                FUZZ_CHECK(value == nullptr);
            } else {
                FUZZ_CHECK(value == next);
                FUZZ_CHECK(item.length <= static_cast<size_t>(end - value));
                next = value + item.length;
            }
            Put(result.records, item.id);
            Put(result.records, item.length);
            Put(result.records, item.type);
        }
        FUZZ_CHECK(next == end);
        result.values.assign(start, end);
        std::free(block);
    }
    FUZZ_CHECK(GdipDisposeImage(image) == Ok);
    return result;
}

// stream: bound to this stream; null: to the file's name.
void HarvestAndCheck(IStream* stream) {
    void* pv = nullptr;
    FUZZ_CHECK(corvel::CreateFilterInstance(nullptr, IID_IFilter, &pv) == S_OK);
    auto* filter = static_cast<IFilter*>(pv);
    CheckedWalk(filter, stream, g_path);
    FUZZ_CHECK(filter->Release() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fd = memfd_create("corvel-fuzz", MFD_CLOEXEC);
    if (g_fd < 0) std::abort();
    std::string path = "/proc/self/fd/" + std::to_string(g_fd);
    g_path.assign(path.begin(), path.end());
    PalGdiplusSetValueBudget(256 * 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(g_fd, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }

    ULONG_PTR token = 0;
    GdiplusStartupInput input = {1, nullptr, FALSE, FALSE};
    FUZZ_CHECK(GdiplusStartup(&token, &input, nullptr) == Ok);

    IStream* stream = nullptr;
    if (size % 2 == 1) {
        stream = SHCreateMemStream(data, static_cast<UINT>(size));
        FUZZ_CHECK(stream != nullptr);
    }

    Loaded first = LoadAndCheck(nullptr);
    bool jpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
    bool tiff = size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0);
    bool png = size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0;
    FUZZ_CHECK(jpeg || tiff || png ? first.status == Ok : first.status == UnknownImageFormat);
    Loaded second = LoadAndCheck(stream);
    FUZZ_CHECK(second.status == first.status);
    FUZZ_CHECK(second.records == first.records);
    FUZZ_CHECK(second.values == first.values);

    GdiplusShutdown(token);

    HarvestAndCheck(stream);
    if (stream != nullptr) FUZZ_CHECK(stream->Release() == 0);
    return 0;
}
