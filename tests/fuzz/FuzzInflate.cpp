// The bounded inflate: the first two bytes choose the bound (up to 64 KiB), the rest is the
// stream. Whatever the bytes, the output stays within the bound, a failure leaves nothing, and
// what it gives whole is what zlib's own one-call inflate gives.
#include "metadata/Inflate.h"
#include "tests/fuzz/FuzzCheck.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t cbMax = (size_t{data[0]} << 8) | data[1];
    std::string out;
    size_t cbInflated = 0;
    const bool fWhole = corvel::InflateBounded(data + 2, size - 2, cbMax, out, &cbInflated);
    FUZZ_CHECK(out.size() <= cbMax);
    FUZZ_CHECK(fWhole || out.empty());
    if (fWhole) {
        FUZZ_CHECK(cbInflated == out.size());
        std::vector<Bytef> reference(cbMax + 1);
        uLongf cbReference = static_cast<uLongf>(reference.size());
        uLong cbSource = static_cast<uLong>(size - 2);
        FUZZ_CHECK(uncompress2(reference.data(), &cbReference, data + 2, &cbSource) == Z_OK);
        FUZZ_CHECK(cbReference == out.size() && std::memcmp(reference.data(), out.data(), out.size()) == 0);
    }
    return 0;
}
