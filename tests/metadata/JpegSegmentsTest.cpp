// The JPEG segment walk over files made in the test: what it keeps, what it reads to keep it,
// and what a budget leaves out.
#include "metadata/JpegSegments.h"
#include "tests/fixtures/DescriptiveFixtures.h"
#include "tests/support/AllocationHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using fixtures::Bytes;
using fixtures::Join;
using fixtures::Segment;

// Memory that counts the bytes read from it.
class CountingSource final : public corvel::ByteSource {
public:
    explicit CountingSource(const Bytes& bytes) : m_bytes(bytes) {}
    size_t ReadAt(uint64_t offset, void* pv, size_t cb) override {
        if (offset >= m_bytes.size()) return 0;
        size_t n = std::min(cb, static_cast<size_t>(m_bytes.size() - offset));
        std::memcpy(pv, m_bytes.data() + offset, n);
        read += n;
        return n;
    }
    bool CanSeek() const override { return true; }
    size_t read = 0;

private:
    const Bytes& m_bytes;
};

Bytes Exif(char order) {
    return Segment(0xE1, Join({Bytes{'E', 'x', 'i', 'f', 0, 0, uint8_t(order), uint8_t(order)}, Bytes(200, 0)}));
}

Bytes PhotoshopOf(size_t cb) { return fixtures::PhotoshopSegment(Bytes(cb, 'p')); }

corvel::JpegSegments Walked(const Bytes& jpeg, size_t* pRead = nullptr) {
    CountingSource source(jpeg);
    corvel::JpegSegments segments;
    corvel::ReadJpegSegments(source, segments);
    if (pRead != nullptr) *pRead = source.read;
    return segments;
}

// The first EXIF segment's byte order, by the walk's own rule for markers: fill bytes before
// one, markers without a length.
TEST(JpegSegmentsTest, ExifByteOrderOfTheFirstExifSegment) {
    struct {
        const char* name;
        Bytes jpeg;
        char order;
    } const kCases[] = {
        {"BigEndian", fixtures::JpegWithSegments({Exif('M')}), 'M'},
        {"LittleEndian", fixtures::JpegWithSegments({Exif('I'), Exif('M')}), 'I'},
        {"AfterFillBytes", Join({Bytes{0xFF, 0xD8, 0xFF, 0xFF}, Exif('M')}), 'M'},
        {"AfterAMarkerWithoutALength", Join({Bytes{0xFF, 0xD8, 0xFF, 0xD0}, Exif('M')}), 'M'},
        {"AfterAnotherApp1", fixtures::JpegWithSegments({Segment(0xE1, Bytes(40, 'x')), Exif('M')}), 'M'},
        {"None", fixtures::JpegWithSegments({Segment(0xE0, Bytes(16, 0))}), 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.order, Walked(c.jpeg).exifByteOrder) << c.name;
}

// A segment the walk will not keep is passed over unread: a second standard packet, and
// payloads past their budget.
TEST(JpegSegmentsTest, WhatItWillNotKeepIsNotRead) {
    const Bytes big(60000, 'x');
    size_t read = 0;
    corvel::JpegSegments second = Walked(
        fixtures::JpegWithSegments({fixtures::XmpSegment("<first/>"), fixtures::XmpSegment(std::string(60000, 'x'))}),
        &read);
    EXPECT_EQ("<first/>", second.xmp);
    EXPECT_LT(read, 20000u);

    // Photoshop's budget filled by 64 segments; a 65th past it is not read.
    std::vector<Bytes> segments(64, PhotoshopOf(65519));
    segments.push_back(PhotoshopOf(60000));
    corvel::JpegSegments budget = Walked(fixtures::JpegWithSegments(segments), &read);
    EXPECT_EQ(64u * 65519, budget.photoshop.size());
    EXPECT_LT(read, 64u * 65533 + 20000);
}

// Payloads joined must follow each other: past one left out for the budget, no later one is.
TEST(JpegSegmentsTest, NoPhotoshopPayloadIsJoinedAcrossOneLeftOut) {
    std::vector<Bytes> segments(64, PhotoshopOf(65519));
    segments.push_back(PhotoshopOf(10000));  // over the budget
    segments.push_back(PhotoshopOf(100));    // would fit
    EXPECT_EQ(64u * 65519, Walked(fixtures::JpegWithSegments(segments)).photoshop.size());
}

// Room for an extended packet is made only once its chunks cover it.
TEST(JpegSegmentsTest, ExtendedXmpMakesNoRoomForALengthItsChunksDoNotCover) {
    corvel::ExtendedXmpChunk chunk{"0123456789ABCDEF0123456789ABCDEF", 8u << 20, 0, "<x/>"};
    const std::vector<corvel::ExtendedXmpChunk> chunks = {chunk};
    testing_support::TakeLargestNew();
    EXPECT_EQ("", corvel::JoinExtendedXmp(chunks, chunk.guid));
    EXPECT_LT(testing_support::TakeLargestNew(), 1u << 20);
    chunk.fullLength = 4;
    EXPECT_EQ("<x/>", corvel::JoinExtendedXmp({chunk}, chunk.guid));
}

}  // namespace
