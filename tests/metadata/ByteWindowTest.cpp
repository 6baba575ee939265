/*
 * Compares what the window gives with the source's own bytes, and the reads it makes with those a
 * test allows. RecordingSource logs each offset asked for and can refuse to go anywhere but
 * onward, so one fake stands for both a file and a stream. Counting makes the bytes, and each test
 * then runs Get over them in an order that forces jumps, refills or refusals.
 */
#include "metadata/ByteWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using corvel::ByteWindow;

// A source that records its reads, seekable or not, and gives at most cbMax bytes a read.
class RecordingSource final : public corvel::ByteSource {
public:
    RecordingSource(std::string bytes, bool fSeekable, size_t cbMax = SIZE_MAX)
        : m_bytes(std::move(bytes)), m_fSeekable(fSeekable), m_cbMax(cbMax) {}
    size_t ReadAt(uint64_t offset, void* pv, size_t cb) override {
        reads.push_back(offset);
        // m_next moves only when bytes are given, so a refused read does not lose the place in the
        // stream.
        if (!m_fSeekable && offset != m_next) return 0;
        if (offset >= m_bytes.size()) return 0;
        size_t n = std::min({cb, m_cbMax, m_bytes.size() - static_cast<size_t>(offset)});
        std::memcpy(pv, m_bytes.data() + offset, n);
        m_next = offset + n;
        return n;
    }
    bool CanSeek() const override { return m_fSeekable; }
    std::vector<uint64_t> reads;

private:
    std::string m_bytes;
    bool m_fSeekable;
    size_t m_cbMax;
    uint64_t m_next = 0;
};

std::string Counting(size_t cb) {
    std::string s(cb, '\0');
    // The i / 251 part breaks the 256-byte period of i * 7: offset 0 holds 0 and offset 256 holds
    // 1, so data from a wrong block does not compare equal.
    for (size_t i = 0; i < cb; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

TEST(ByteWindowTest, GivesTheBytesAtAnyOffsetAndNothingPastTheEnd) {
    const std::string bytes = Counting(20000);
    RecordingSource source(bytes, true, 1000);  // short reads too
    ByteWindow window(source, 64, 4096);
    // Jumps ahead, then back; 4090 runs over the 4096 edge and 19990 ends exactly at the last
    // byte.
    for (uint64_t at : {9000u, 0u, 10u, 4000u, 4090u, 19990u}) {
        const uint8_t* p = window.Get(at, 10);
        ASSERT_NE(p, nullptr) << at;
        EXPECT_EQ(std::memcmp(p, bytes.data() + at, 10), 0) << at;
    }
    EXPECT_EQ(window.Get(19995, 10), nullptr);
    // Offset plus length wraps round to 5 here, which a plain sum would take for inside the
    // source.
    EXPECT_EQ(window.Get(UINT64_MAX - 4, 10), nullptr);
}

TEST(ByteWindowTest, ASourceInOrderOnlyIsReadInBlocksUpToTheFirstGap) {
    const std::string bytes = Counting(300000);
    RecordingSource source(bytes, false, 1000);
    ByteWindow window(source, 64, 4096);
    ASSERT_NE(window.Get(0, 2), nullptr);
    const uint8_t* p = window.Get(4090, 100);  // runs past the block: its rest is read on
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, bytes.data() + 4090, 100), 0);
    EXPECT_EQ(window.Get(10, 10), nullptr);      // behind what is held
    EXPECT_EQ(window.Get(200000, 10), nullptr);  // past a gap
}

TEST(ByteWindowTest, ReadsOnlyWhatIsAskedAndAlittleMore) {
    const std::string bytes = Counting(1 << 20);
    RecordingSource source(bytes, true);
    ByteWindow window(source, 4096);
    ASSERT_NE(window.Get(0, 8), nullptr);
    ASSERT_NE(window.Get(500000, 8), nullptr);    // a jump is one read there, not a read through
    ASSERT_NE(window.Get(500100, 8), nullptr);    // held already
    EXPECT_EQ(source.reads, (std::vector<uint64_t>{0, 500000}));
}

}  // namespace
