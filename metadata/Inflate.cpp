#include "metadata/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace corvel {

namespace {

// Ends the stream however the inflate ends.
struct InflateStream {
    z_stream z{};
    bool fReady = false;
    ~InflateStream() {
        if (fReady) inflateEnd(&z);
    }
};

}  // namespace

bool InflateBounded(const uint8_t* data, size_t cb, size_t cbMax, std::string& out, size_t* pcbInflated) {
    out.clear();
    size_t cbIgnored = 0;
    size_t& cbInflated = pcbInflated != nullptr ? *pcbInflated : cbIgnored;
    cbInflated = 0;
    InflateStream s;
    int rc = inflateInit(&s.z);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) return false;
    s.fReady = true;
    s.z.next_in = const_cast<Bytef*>(data);
    size_t cbInLeft = cb;
    unsigned char piece[16u << 10];
    // Output lands in a piece on the stack first: what passes the bound is seen there and is
    // never stored.
    for (;;) {
        if (s.z.avail_in == 0 && cbInLeft != 0) {
            s.z.avail_in = static_cast<uInt>(std::min<size_t>(cbInLeft, UINT_MAX));
            cbInLeft -= s.z.avail_in;
        }
        s.z.next_out = piece;
        s.z.avail_out = sizeof piece;
        rc = inflate(&s.z, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        const size_t cbGot = sizeof piece - s.z.avail_out;
        cbInflated += cbGot;
        if (cbGot > cbMax - out.size()) {
            out.clear();
            out.shrink_to_fit();
            return false;
        }
        if (cbGot != 0) {
            // Grows as the output does, never past the bound.
            if (out.size() + cbGot > out.capacity()) {
                out.reserve(std::min(cbMax, std::max(out.size() + cbGot, 2 * out.capacity())));
            }
            out.append(reinterpret_cast<const char*>(piece), cbGot);
        }
        if (rc == Z_STREAM_END) return true;
        // Z_BUF_ERROR: no progress was possible, the input has ended before the stream.
        if (rc != Z_OK || (cbGot == 0 && s.z.avail_in == 0 && cbInLeft == 0)) {
            out.clear();
            return false;
        }
    }
}

}  // namespace corvel
