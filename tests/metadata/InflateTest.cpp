/*
 * Runs the bounded inflate over streams that zlib makes on the spot, so the expected output is
 * known exactly. The table covers whole, cut, altered and foreign streams, each with its own
 * bound. A second test feeds in a stream that grows about a thousandfold and checks the work done
 * and the memory held, not only the answer.
 */
#include "metadata/Inflate.h"

#include <gtest/gtest.h>

#include <ostream>
#include <zlib.h>

#include <string>

namespace {

std::string Deflate(const std::string& bytes) {
    // The worst-case size, so compress2 cannot run out of room. It then sets cb to the size really
    // used, and the string is cut to that.
    uLongf cb = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(cb, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &cb, reinterpret_cast<const Bytef*>(bytes.data()),
                        static_cast<uLong>(bytes.size()), 9),
              Z_OK);
    out.resize(cb);
    return out;
}

struct InflateCase {
    const char* name;
    std::string stream;
    size_t cbMax;
    bool fWhole;
    std::string out;
};
void PrintTo(const InflateCase& c, std::ostream* os) { *os << c.name; }

const std::string kText(70000, 'x');

std::string WithBadChecksum(std::string stream) {
    // A zlib stream ends with its checksum, so this flips one bit there and leaves the packed data
    // whole.
    stream.back() = static_cast<char>(stream.back() ^ 1);
    return stream;
}  // past one of the inflate's pieces

// The bound is inclusive: 70000 bytes pass with a bound of 70000, while 69999 gives an empty
// string and not the first 69999 bytes. Dropping two bytes takes off the zlib header and leaves
// raw deflate data.
const InflateCase kCases[] = {
    {"whole", Deflate(kText), 1u << 20, true, kText},
    {"exactly_the_bound", Deflate(kText), kText.size(), true, kText},
    {"one_past_the_bound", Deflate(kText), kText.size() - 1, false, ""},
    {"empty_stream", Deflate(""), 0, true, ""},
    {"bytes_after_the_stream_ignored", Deflate("abc") + "IEND", 10, true, "abc"},
    {"cut_short", Deflate(kText).substr(0, 20), 1u << 20, false, ""},
    {"not_zlib", "not a zlib stream", 1u << 20, false, ""},
    {"raw_deflate_without_header", Deflate("abc").substr(2), 10, false, ""},
    {"bad_checksum", WithBadChecksum(Deflate("abc")), 10, false, ""},
};

class InflateTest : public testing::TestWithParam<InflateCase> {};

TEST_P(InflateTest, GivesTheWholeStreamWithinItsBoundOrNothing) {
    const InflateCase& c = GetParam();
    // Not empty at the start, so a failed call passes only if it clears the string.
    std::string out = "left over";
    size_t cbInflated = 0;
    EXPECT_EQ(corvel::InflateBounded(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size(), c.cbMax, out,
                                     &cbInflated),
              c.fWhole);
    EXPECT_EQ(out, c.out);
    // After a failure the count tells how much was inflated, while out is empty, so the two agree
    // only on success.
    if (c.fWhole) {
        EXPECT_EQ(cbInflated, out.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InflateTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<InflateCase>& info) { return std::string(info.param.name); });

// 1 GiB of zeros in about 1 MB: inflating stops at the bound, and no more is held than it.
TEST(InflateBombTest, StopsAtTheBoundWithoutHoldingMore) {
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::string bomb(2u << 20, '\0');
    std::string zeros(1u << 20, '\0');
    z.next_out = reinterpret_cast<Bytef*>(&bomb[0]);
    z.avail_out = static_cast<uInt>(bomb.size());
    for (int i = 0; i < 1024; ++i) {
        // deflate moves next_in and avail_in on as it reads, so both are set again to feed the
        // same block of zeros.
        z.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
        z.avail_in = static_cast<uInt>(zeros.size());
        // Z_STREAM_END on the last turn also proves that the whole stream fitted into the 2 MB
        // buffer.
        ASSERT_EQ(deflate(&z, i == 1023 ? Z_FINISH : Z_NO_FLUSH), i == 1023 ? Z_STREAM_END : Z_OK);
    }
    bomb.resize(z.total_out);
    deflateEnd(&z);

    std::string out;
    size_t cbInflated = 0;
    constexpr size_t kBound = 1u << 20;
    EXPECT_FALSE(corvel::InflateBounded(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), kBound, out, &cbInflated));
    EXPECT_TRUE(out.empty());
    EXPECT_LE(cbInflated, kBound + (64u << 10));  // the work: the bound and one piece
    // Growing to the bound never reserves past it.
    const std::string full(kBound, 'y');
    const std::string stream = Deflate(full);
    ASSERT_TRUE(corvel::InflateBounded(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), kBound, out));
    EXPECT_EQ(out, full);
    // A string may round its capacity up, hence the 64 bytes of slack; doubling past the bound
    // would go far over it.
    EXPECT_LE(out.capacity(), kBound + 64);
}

}  // namespace
