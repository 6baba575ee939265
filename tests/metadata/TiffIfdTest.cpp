// The EXIF walk over a TIFF file read through a byte source: its IFDs and their values wherever
// they lie, and never its image data.
#include "metadata/TiffIfd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A file of cbImage bytes of image data between a head and a tail, none of it in memory: what
// is read of each part is counted.
class SparseFile final : public corvel::ByteSource {
public:
    SparseFile(Bytes head, uint64_t cbImage, Bytes tail) : m_head(std::move(head)), m_cbImage(cbImage), m_tail(std::move(tail)) {}
    size_t ReadAt(uint64_t offset, void* pv, size_t cb) override {
        auto* to = static_cast<uint8_t*>(pv);
        size_t done = 0;
        for (; done < cb; ++done, ++offset) {
            if (offset < m_head.size()) {
                to[done] = m_head[offset];
            } else if (offset < m_head.size() + m_cbImage) {
                to[done] = 0x55;
                ++imageRead;
            } else if (offset - m_head.size() - m_cbImage < m_tail.size()) {
                to[done] = m_tail[offset - m_head.size() - m_cbImage];
            } else {
                break;
            }
        }
        return done;
    }
    bool CanSeek() const override { return true; }
    uint64_t size() const { return m_head.size() + m_cbImage + m_tail.size(); }
    uint64_t imageRead = 0;

private:
    Bytes m_head;
    uint64_t m_cbImage;
    Bytes m_tail;
};

// A 12-MP TIFF as scanners write it: the header, the strip, then the description's value and
// the IFD at the end of the file.
TEST(TiffIfdTest, ATiffFilesIfdsAfterItsImageAreReadAndTheImageIsNot) {
    const uint64_t cbImage = 4000ull * 3000 * 3;
    const std::string description(5000, 'd');
    const uint32_t valueAt = static_cast<uint32_t>(8 + cbImage);
    const uint32_t ifdAt = valueAt + static_cast<uint32_t>(description.size() + 1);
    Bytes head = {'I', 'I', 42, 0};
    Put32(head, ifdAt);
    Bytes tail(description.begin(), description.end());
    tail.push_back(0);
    Put16(tail, 3);
    for (auto [tag, type, count, value] : {std::array<uint32_t, 4>{0x0111, 4, 1, 8},
                                           std::array<uint32_t, 4>{0x010E, 2, uint32_t(description.size() + 1), valueAt},
                                           std::array<uint32_t, 4>{0x010F, 2, 4, 'C' | 'a' << 8 | 'm' << 16}}) {
        Put16(tail, uint16_t(tag));
        Put16(tail, uint16_t(type));
        Put32(tail, count);
        Put32(tail, value);
    }
    Put32(tail, 0);
    SparseFile file(head, cbImage, tail);
    corvel::TiffItemBlock block;
    ASSERT_TRUE(corvel::ReadTiffFileItems(file, block));
    ASSERT_EQ(3u, block.count);
    EXPECT_EQ(0x010Eu, block.items[1].id);
    EXPECT_EQ(std::string(description.c_str(), description.size() + 1),
              std::string(static_cast<const char*>(block.items[1].value), block.items[1].length));
    EXPECT_EQ(std::string("Cam", 4), std::string(static_cast<const char*>(block.items[2].value), 4));
    // Of the 36 MB strip, only what the window reads past the header.
    EXPECT_LE(file.imageRead, 8192u);
    ::operator delete(block.items);
}

// What lies past the file's end gives no item, and the rest of the IFD reads on.
TEST(TiffIfdTest, ValuesAndIfdsPastTheEndAreLeftOut) {
    Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
    // ImageDescription with a value far past the end, then Make inline.
    tiff.insert(tiff.end(), {0x01, 0x0E, 0, 2, 0, 0, 0, 10, 0x7F, 0, 0, 0});
    tiff.insert(tiff.end(), {0x01, 0x0F, 0, 2, 0, 0, 0, 3, 'N', 'o', 0, 0});
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    SparseFile file(tiff, 0, {});
    corvel::TiffItemBlock block;
    ASSERT_TRUE(corvel::ReadTiffFileItems(file, block));
    ASSERT_EQ(1u, block.count);
    EXPECT_EQ(0x010Fu, block.items[0].id);
    ::operator delete(block.items);
}

}  // namespace
