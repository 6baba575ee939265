// The GDI+ flat functions the harvest calls, as a JPEG metadata reader. It never decodes
// pixels: it walks the JPEG markers from SOI to the first APP1 "Exif" segment and hands that
// segment to the EXIF walk (ExifWalk.cpp), whose property items it keeps until they are asked for.
#include "platform/Gdiplus.h"
#include "platform/posix/ExifWalk.h"
#include "platform/posix/Files.h"
#include "platform/posix/GdiplusHooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- start-up ------------------------------------------------------------------------------

// The live tokens, spread over a few locks: every filter object starts GDI+ and shuts it down,
// so that on many threads at once one lock would be a queue. A thread starts in a shard of its
// own (while there are enough), and a token says its shard in its low bits.
constexpr ULONG_PTR kShardBits = 4;
constexpr size_t kTokenShards = size_t(1) << kShardBits;
struct alignas(64) TokenShard {
    std::mutex lock;
    std::vector<ULONG_PTR> live;  // guarded by lock
    ULONG_PTR last = 0;           // guarded by lock; tokens are never reused
};
TokenShard s_tokenShards[kTokenShards];
std::atomic<unsigned> s_nextShard{0};
alignas(64) std::atomic<int> s_liveCount{0};  // the live tokens, for the lock-free check in a load
std::atomic<int> s_failStartups{0};
std::atomic<long> s_strayShutdowns{0};   // shut-downs of a token that is not live

TokenShard& ThreadShard(size_t& index) {
    thread_local const size_t t_shard = s_nextShard.fetch_add(1) % kTokenShards;
    index = t_shard;
    return s_tokenShards[t_shard];
}

bool TakeStartupFailure() {
    int n = s_failStartups.load();
    while (n > 0 && !s_failStartups.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

// ---- the bytes ---------------------------------------------------------------------------

// Where the window's bytes come from, front to back: a file, or a stream that a host hands over.
class ByteSource {
public:
    // How much the window reads first.
    virtual size_t FirstRead() const = 0;
    // Reads up to n bytes and moves past them; `got` is less than n only at the end. False on
    // a read error.
    virtual bool Read(uint8_t* to, size_t n, size_t& got) = 0;
    // Moves n bytes on without handing them out; may read them into `scratch` and drop them.
    virtual bool Skip(uint64_t n, uint8_t* scratch, size_t scratchSize) = 0;

protected:
    ~ByteSource() = default;
};

class FileSource final : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}

    // One read that holds the EXIF of nearly every photo.
    size_t FirstRead() const override { return 64 * 1024; }

    // The size from fstat spares the read that would find the end; a file that shrinks
    // meanwhile ends early, one that grows is read as it was.
    bool Read(uint8_t* to, size_t n, size_t& got) override {
        size_t wanted = m_position >= m_size ? 0 : static_cast<size_t>(std::min<uint64_t>(n, m_size - m_position));
        if (!ReadFileAt(m_fd, to, wanted, m_position, got)) return false;
        m_position += got;
        return true;
    }

    // Read at offsets, a file steps over a segment for nothing.
    bool Skip(uint64_t n, uint8_t*, size_t) override {
        m_position += n;
        return true;
    }

private:
    int m_fd;
    uint64_t m_size;
    uint64_t m_position = 0;
};

// A host's stream, from its current position, through Read in pieces; Seek only to step over a
// segment, and a stream that cannot seek is read instead. Stat is never asked.
class StreamSource final : public ByteSource {
public:
    explicit StreamSource(IStream* stream) : m_stream(stream) {}

    // A host's stream may cost by the byte (an item inflated from an archive or a mail store):
    // a first piece that holds a camera's EXIF, then only what the walk asks for.
    size_t FirstRead() const override { return 4 * 1024; }

    bool Read(uint8_t* to, size_t n, size_t& got) override {
        got = 0;
        while (got < n) {
            ULONG want = static_cast<ULONG>(n - got);
            ULONG read = 0;
            HRESULT hr = m_stream->Read(to + got, want, &read);
            // A count above what was asked for is a broken stream: nothing it wrote is trusted.
            if (FAILED(hr) || read > want) return false;
            got += read;
            if (hr == S_FALSE || read == 0) break;  // the end, as a short read says
        }
        return true;
    }

    bool Skip(uint64_t n, uint8_t* scratch, size_t scratchSize) override {
        if (m_seeks && n != 0) {
            LARGE_INTEGER move;
            move.QuadPart = static_cast<LONGLONG>(n);
            HRESULT hr = m_stream->Seek(move, STREAM_SEEK_CUR, nullptr);
            if (SUCCEEDED(hr)) return true;
            // Not supported (or not this way): read instead. Any other failure is the stream's.
            if (hr != E_NOTIMPL && hr != STG_E_INVALIDFUNCTION) return false;
            m_seeks = false;
        }
        while (n != 0) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(n, scratchSize));
            size_t got = 0;
            if (!Read(scratch, piece, got)) return false;
            if (got < piece) break;
            n -= got;
        }
        return true;
    }

private:
    IStream* m_stream;
    bool m_seeks = true;
};

// A window onto the image: the source's first piece, then wherever the marker walk needs bytes
// that it does not hold: a few KiB to step over segments, or a whole APP1 segment (marker,
// length and up to 65533 bytes). The walk only moves forward, so the window does too.
class ReadWindow {
public:
    static constexpr size_t kStepRead = 4 * 1024;
    static constexpr size_t kCapacity = 2 + 0xFFFF;

    explicit ReadWindow(ByteSource& source) : m_source(source), m_buffer(ThreadBuffer()) {}

    bool ok() const { return m_buffer != nullptr; }
    // A read failed: what the walk found after it does not count.
    bool failed() const { return m_failed; }

    // Reads the first bytes; false on a read error.
    bool Start() { return Fill(0, m_source.FirstRead()); }

    // Makes up to `want` bytes from offset `at` available; returns how many are (fewer at the
    // end, 0 on a read error). `want` must not exceed kCapacity.
    size_t Need(uint64_t at, size_t want) {
        uint64_t end = m_start + m_length;
        bool inWindow = at >= m_start && at <= end;
        if (!(inWindow && (at + want <= end || m_atEnd))) {
            if (!Fill(at, std::max(want, kStepRead))) return 0;
            end = m_start + m_length;
        }
        return at >= end ? 0 : static_cast<size_t>(std::min<uint64_t>(want, end - at));
    }

    uint8_t* At(uint64_t at) { return m_buffer + (at - m_start); }

private:
    // One buffer per thread, kept for every load: allocating and freeing 64 KiB on each one
    // would make the heap consolidate every time.
    static uint8_t* ThreadBuffer() {
        thread_local std::unique_ptr<uint8_t[]> t_buffer;
        if (!t_buffer) t_buffer.reset(new (std::nothrow) uint8_t[kCapacity]);  // again after a failure
        return t_buffer.get();
    }

    // The window becomes n bytes from `at` on: what it holds of them is kept, the rest read.
    bool Fill(uint64_t at, size_t n) {
        uint64_t end = m_start + m_length;
        size_t kept = 0;
        if (at < m_start) return Fail();
        if (at <= end) {
            kept = static_cast<size_t>(end - at);
            std::memmove(m_buffer, m_buffer + (at - m_start), kept);
        } else if (!m_atEnd && !m_source.Skip(at - end, m_buffer, kCapacity)) {
            return Fail();
        }
        m_start = at;
        m_length = kept;
        if (m_atEnd || kept >= n) return true;
        size_t got = 0;
        if (!m_source.Read(m_buffer + kept, n - kept, got)) return Fail();
        m_length += got;
        m_atEnd = got < n - kept;
        return true;
    }

    bool Fail() {
        m_failed = true;
        m_length = 0;
        return false;
    }

    ByteSource& m_source;
    uint8_t* m_buffer;
    uint64_t m_start = 0;
    size_t m_length = 0;
    bool m_atEnd = false;   // the window reaches the end of the source
    bool m_failed = false;
};

enum class Walk { Exif, NoExif, NotJpeg, ReadError };

// Walks the markers from SOI to the first APP1 segment that starts with "Exif\0\0" and
// stops at SOS or EOI. Damage (a missing marker, a length below 2, a segment running past
// the end of the file) ends the walk: what lies before it is still an image. A failed read
// ends it too; the window says so.
Walk FindExif(ReadWindow& window, const uint8_t*& payload, size_t& payloadSize) {
    if (window.Need(0, 3) < 3) return Walk::NotJpeg;
    const uint8_t* head = window.At(0);
    if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return Walk::NotJpeg;
    uint64_t pos = 2;
    for (;;) {
        if (window.Need(pos, 2) < 2 || window.At(pos)[0] != 0xFF) return Walk::NoExif;
        // Any number of 0xFF fill bytes may precede a marker.
        if (window.At(pos)[1] == 0xFF) {
            ++pos;
            continue;
        }
        uint8_t marker = window.At(pos)[1];
        if (marker == 0xD9 || marker == 0xDA) return Walk::NoExif;         // EOI, SOS
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {       // TEM, RSTn, SOI: no length
            pos += 2;
            continue;
        }
        if (window.Need(pos, 4) < 4) return Walk::NoExif;
        const uint8_t* p = window.At(pos);
        size_t length = static_cast<size_t>(p[2]) << 8 | p[3];
        if (length < 2) return Walk::NoExif;
        if (marker == 0xE1 && length >= 2 + 6) {
            size_t got = window.Need(pos, 2 + length);
            if (got == 0) return Walk::ReadError;
            p = window.At(pos);
            if (got >= 4 + 6 && std::memcmp(p + 4, "Exif\0\0", 6) == 0) {
                payload = window.At(pos + 4);
                payloadSize = got - 4;  // a truncated segment gives what the file holds
                return Walk::Exif;
            }
        }
        pos += 2 + length;
    }
}

}  // namespace

struct GpImage {
    exifwalk::ItemBlock block;  // empty for a JPEG without EXIF

    ~GpImage() { ::operator delete(block.items); }
};

namespace {

struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) close(fd);
    }
};

// The same walk and the same items from either source.
GpStatus LoadImage(ByteSource& source, GpImage** image) {
    ReadWindow window(source);
    if (!window.ok()) return OutOfMemory;
    if (!window.Start()) return Win32Error;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    Walk walk = FindExif(window, payload, payloadSize);
    if (walk == Walk::ReadError || window.failed()) return Win32Error;
    if (walk == Walk::NotJpeg) return UnknownImageFormat;

    std::unique_ptr<GpImage> result(new (std::nothrow) GpImage);
    if (result == nullptr) return OutOfMemory;
    if (walk == Walk::Exif && !exifwalk::ReadItems(payload + 6, payloadSize - 6, result->block)) return OutOfMemory;
    *image = result.release();  // the caller owns it until GdipDisposeImage
    return Ok;
}

}  // namespace

// ---- the flat API ------------------------------------------------------------------------

void PalGdiplusFailNextStartup(int n) { s_failStartups.store(n > 0 ? n : 0); }

long PalGdiplusStrayShutdowns() { return s_strayShutdowns.load(); }

void PalGdiplusSetValueBudget(size_t bytes) { exifwalk::SetValueBudget(bytes); }

GpStatus WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* /*output*/) {
    if (token == nullptr) return InvalidParameter;
    *token = 0;
    if (input == nullptr || input->GdiplusVersion != 1) return InvalidParameter;
    if (TakeStartupFailure()) return GenericError;
    size_t index;
    TokenShard& shard = ThreadShard(index);
    std::lock_guard<std::mutex> lock(shard.lock);
    const ULONG_PTR next = (++shard.last << kShardBits) | index;
    try {
        shard.live.push_back(next);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    s_liveCount.fetch_add(1);
    *token = next;
    return Ok;
}

VOID WINAPI GdiplusShutdown(ULONG_PTR token) {
    TokenShard& shard = s_tokenShards[token & (kTokenShards - 1)];
    std::lock_guard<std::mutex> lock(shard.lock);
    for (size_t i = 0; i < shard.live.size(); ++i) {
        if (shard.live[i] == token) {
            shard.live.erase(shard.live.begin() + static_cast<std::ptrdiff_t>(i));
            s_liveCount.fetch_sub(1);
            return;
        }
    }
    // Nothing to end; counted, so that tests see a caller shut down what it never got.
    ++s_strayShutdowns;
}

GpStatus WINAPI GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
    if (image == nullptr) return InvalidParameter;
    *image = nullptr;
    if (filename == nullptr) return InvalidParameter;
    if (s_liveCount.load() == 0) return GdiplusNotInitialized;

    std::string path;
    try {
        if (!FileNameToUtf8(filename, path)) return InvalidParameter;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    // Non-blocking, so that a FIFO cannot stall the open; a regular file ignores the flag.
    FileHandle file;
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? FileNotFound : Win32Error;
    struct stat st;
    if (fstat(file.fd, &st) != 0) return Win32Error;
    if (!S_ISREG(st.st_mode)) return UnknownImageFormat;

    FileSource source(file.fd, static_cast<uint64_t>(st.st_size));
    return LoadImage(source, image);
}

// GDI+ reads from the stream's current position on; so does the stand-in, and keeps no
// reference: everything it needs is read before it returns.
GpStatus WINAPI GdipLoadImageFromStream(IStream* stream, GpImage** image) {
    if (image == nullptr) return InvalidParameter;
    *image = nullptr;
    if (stream == nullptr) return InvalidParameter;
    if (s_liveCount.load() == 0) return GdiplusNotInitialized;
    StreamSource source(stream);
    return LoadImage(source, image);
}

GpStatus WINAPI GdipGetPropertySize(GpImage* image, UINT* totalBufferSize, UINT* numProperties) {
    if (image == nullptr || totalBufferSize == nullptr || numProperties == nullptr) return InvalidParameter;
    *totalBufferSize = image->block.size;
    *numProperties = image->block.count;
    return Ok;
}

GpStatus WINAPI GdipGetAllPropertyItems(GpImage* image, UINT totalBufferSize, UINT numProperties,
                                        PropertyItem* allItems) {
    if (image == nullptr || allItems == nullptr || totalBufferSize != image->block.size ||
        numProperties != image->block.count) {
        return InvalidParameter;
    }
    if (image->block.count == 0) return Ok;
    // The kept block, its value pointers moved to the caller's copy.
    const auto* from = reinterpret_cast<const uint8_t*>(image->block.items);
    auto* to = reinterpret_cast<uint8_t*>(allItems);
    std::memcpy(to, from, image->block.size);
    for (UINT i = 0; i < image->block.count; ++i) {
        allItems[i].value = to + (static_cast<const uint8_t*>(image->block.items[i].value) - from);
    }
    return Ok;
}

GpStatus WINAPI GdipDisposeImage(GpImage* image) {
    if (image == nullptr) return InvalidParameter;
    delete image;
    return Ok;
}
