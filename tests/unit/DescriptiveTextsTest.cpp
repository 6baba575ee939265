// ReadDescriptiveTexts over JPEGs made in the test, through a stream of the test's own: the segment
// walk (which segments, in what order, up to where), Extended XMP joining, how it reads the
// host's stream, and what a failure leaves.
#include "filter/DescriptiveTexts.h"
#include "metadata/JpegSegments.h"
#include "tests/fixtures/CostlyFiles.h"
#include "tests/fixtures/DescriptiveFixtures.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/TestStream.h"
#include "tests/support/TestSupport.h"
#include "tests/metadata/TextListing.h"

#include <gtest/gtest.h>

#include <thread>

using corvel::Descriptive;
using fixtures::Bytes;
using fixtures::IimRecord;
using fixtures::Join;
using fixtures::Resource;
using fixtures::Segment;
using fixtures::XmpPacket;
using fixtures::XmpSegment;
using testing_support::TestStream;
using testing_support::Printable;
using testing_support::W;

namespace {

using Expected = metadata_testing::ExpectedText;
using metadata_testing::ExpectedListing;
using metadata_testing::Listing;

// The main packet and the extended chunks must carry the same GUID to be joined. The case tables
// below use this string during static initialisation, which runs in order of definition, so it has
// to stay above them.
const std::string kGuid = "D0A2B1C47F3E4A8B9C6D5E4F3A2B1C0D";

// The attributes are pasted directly after rdf:about="" and nothing is escaped, so callers start
// each one with a space and pass text that is already valid XML.
Bytes Xmp(const std::string& attributes, const std::string& inside = "") {
    return XmpSegment(XmpPacket("<rdf:Description rdf:about=\"\"" + attributes + ">" + inside + "</rdf:Description>"));
}
// Wraps one object name as an IIM record inside a Photoshop resource, the shortest segment that
// yields an IptcObjectName.
Bytes Iim(const std::string& objectName) {
    return fixtures::PhotoshopSegment(Resource(0x0404, "", IimRecord(2, 5, objectName)));
}
std::string ExtendedPacket(const std::string& city) {
    return XmpPacket("<rdf:Description rdf:about=\"\"><photoshop:City>" + city +
                     "</photoshop:City></rdf:Description>");
}
// A main packet that names the extended one, and the extended one in chunks.
std::vector<Bytes> WithExtended(const std::string& named, const std::string& written, size_t chunk) {
    // The main packet is always element 0 and the extended chunks follow from element 1; the cases
    // that swap, repeat or erase chunks depend on these positions. Passing different GUIDs for
    // named and written makes a pair that must not be joined.
    std::vector<Bytes> segments = {Xmp(" dc:rights=\"main\" xmpNote:HasExtendedXMP=\"" + named + "\"")};
    for (Bytes& s : fixtures::ExtendedXmpSegments(written, ExtendedPacket("Extended"), chunk)) segments.push_back(s);
    return segments;
}
const Bytes kApp0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

struct JpegCase {
    const char* name;
    Bytes jpeg;
    std::vector<Expected> expected;
};
void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

class DescriptiveTextsTest : public ::testing::TestWithParam<JpegCase> {};

// Compares the whole listing, order included, so an extra text fails as surely as a missing one.
TEST_P(DescriptiveTextsTest, ReadsTheSegments) {
    const JpegCase& c = GetParam();
    TestStream* stream = TestStream::Create(c.jpeg);
    corvel::WideTexts texts;
    bool fBigEndian = false;
    // Damaged, empty and non-JPEG input also answers S_OK; what was lost shows only in the texts.
    ASSERT_EQ(S_OK, corvel::ReadDescriptiveTexts(stream, texts, &fBigEndian));
    EXPECT_EQ(ExpectedListing(c.expected), Listing(texts));
    // Only the test's own reference may remain, so the reader has to release each one it takes.
    EXPECT_EQ(1u, stream->References());
    stream->Release();
}

// XMP texts are expected before IIM texts even where the IIM segment comes first in the file. A
// case with an empty expected list must add nothing at all.
const JpegCase kJpegCases[] = {
    {"XmpBeforeIimWhateverTheSegmentOrder",
     fixtures::JpegWithSegments({kApp0, Iim("iim"), Xmp(" photoshop:City=\"xmp\"")}),
     {{Descriptive::XmpCity, u"xmp"}, {Descriptive::IptcObjectName, u"iim"}}},
    {"ResourcesSplitOverSegments", [] {
         // Neither part holds the complete resource data, and an APP0 lies between them. The texts
         // can be found only if the Photoshop segments are joined before the resources are parsed,
         // not parsed one by one.
         Bytes resources = Join({Resource(0x03ED, "", Bytes(16, 1)),
                                 Resource(0x0404, "", Join({IimRecord(2, 5, "split"), IimRecord(2, 25, "kw")}))});
         // The cut falls inside the IIM record's value.
         size_t cut = resources.size() - 4;
         return fixtures::JpegWithSegments(
             {fixtures::PhotoshopSegment(Bytes(resources.begin(), resources.begin() + cut)), kApp0,
              fixtures::PhotoshopSegment(Bytes(resources.begin() + cut, resources.end()))});
     }(),
     {{Descriptive::IptcObjectName, u"split"}, {Descriptive::IptcKeywords, u"kw"}}},
    {"FillBytesAndMarkersWithoutLength", [] {
         // Extra 0xFF bytes may precede a marker, and the markers 0xD0 and 0x01 have no length
         // field. Reading a length after them would swallow the start of the XMP segment and lose
         // "found".
         Bytes xmp = Xmp(" photoshop:City=\"found\"");
         return fixtures::JpegWithSegments({Bytes{0xFF, 0xFF, 0xFF}, Bytes{0xFF, 0xD0}, Bytes{0xFF, 0x01}, xmp});
     }(),
     {{Descriptive::XmpCity, u"found"}}},
    {"AfterLargeSegmentsPassedOver",
     fixtures::JpegWithSegments({Segment(0xE2, Bytes(65533, 0xE2)), Segment(0xE1, Bytes(65533, 'x')),
                                 Segment(0xEE, Bytes(40000, 0xEE)), Xmp(" photoshop:City=\"far\""), Iim("farther")}),
     {{Descriptive::XmpCity, u"far"}, {Descriptive::IptcObjectName, u"farther"}}},
    {"OnlyTheFirstStandardPacket",
     fixtures::JpegWithSegments({Xmp(" photoshop:City=\"first\""), Xmp(" photoshop:City=\"second\"")}),
     {{Descriptive::XmpCity, u"first"}}},
    {"NothingAfterSos", [] {
         // The second pair of segments is well formed but sits in the scan data, two bytes before
         // the end, so finding it would mean the walk ran past SOS.
         Bytes jpeg = fixtures::JpegWithSegments({Iim("before")});
         Bytes after = Join({Xmp(" photoshop:City=\"after\""), Iim("after")});
         jpeg.insert(jpeg.end() - 2, after.begin(), after.end());  // in the scan, before EOI
         return jpeg;
     }(),
     {{Descriptive::IptcObjectName, u"before"}}},
    // Damage ends the walk with what came before it.
    {"SegmentCutShort", [] {
         // Joined by hand so that the XMP segment is the last thing in the file. Removing 10 bytes
         // then makes its length field promise more than is there, and the segment is dropped
         // whole while the IIM before it is kept.
         Bytes jpeg = Join({Bytes{0xFF, 0xD8}, Iim("whole"), Xmp(" photoshop:City=\"cut\"")});
         jpeg.resize(jpeg.size() - 10);
         return jpeg;
     }(),
     {{Descriptive::IptcObjectName, u"whole"}}},
    {"LengthBelowTwo",
     fixtures::JpegWithSegments({Iim("whole"), Segment(0xE3, {}, 1), Xmp(" photoshop:City=\"lost\"")}),
     {{Descriptive::IptcObjectName, u"whole"}}},
    {"NoMarkerWhereOneBelongs",
     fixtures::JpegWithSegments({Iim("whole"), Bytes{0x00}, Xmp(" photoshop:City=\"lost\"")}),
     {{Descriptive::IptcObjectName, u"whole"}}},
    {"NotAJpeg", Join({Bytes{0xFF, 0xD9}, Xmp(" photoshop:City=\"lost\"")}), {}},
    {"Empty", {}, {}},
    // Extended XMP: joined by GUID and offsets, and only when the main packet names it.
    {"ExtendedJoined", fixtures::JpegWithSegments(WithExtended(kGuid, kGuid, 300)),
     {{Descriptive::XmpRights, u"main"}, {Descriptive::XmpCity, u"Extended"}}},
    {"ExtendedChunksOutOfOrderAndRepeated", [] {
         std::vector<Bytes> segments = WithExtended(kGuid, kGuid, 300);
         // Elements 1 and 3 are the first and third chunk, and the second is then added again at
         // the end. This needs at least three chunks, so a much shorter packet or a larger chunk
         // size would put index 3 out of range.
         std::swap(segments[1], segments[3]);
         segments.push_back(segments[2]);
         return fixtures::JpegWithSegments(segments);
     }(),
     {{Descriptive::XmpRights, u"main"}, {Descriptive::XmpCity, u"Extended"}}},
    {"ExtendedNotNamed", fixtures::JpegWithSegments(WithExtended("", kGuid, 300)), {{Descriptive::XmpRights, u"main"}}},
    {"ExtendedOfAnotherGuid",
     fixtures::JpegWithSegments(WithExtended(kGuid, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 300)),
     {{Descriptive::XmpRights, u"main"}}},
    {"ExtendedChunkMissing", [] {
         std::vector<Bytes> segments = WithExtended(kGuid, kGuid, 300);
         // Removes the second chunk. With a gap in the middle the extended packet is not used at
         // all, not even its first part.
         segments.erase(segments.begin() + 2);
         return fixtures::JpegWithSegments(segments);
     }(),
     {{Descriptive::XmpRights, u"main"}}},
    {"ExtendedWithoutMain", [] {
         std::vector<Bytes> segments = WithExtended(kGuid, kGuid, 300);
         // Without the main packet nothing names the extended one, so its complete set of chunks
         // is ignored.
         segments.erase(segments.begin());
         return fixtures::JpegWithSegments(segments);
     }(),
     {}},
};
INSTANTIATE_TEST_SUITE_P(Jpegs, DescriptiveTextsTest, ::testing::ValuesIn(kJpegCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera's file: EXIF with a thumbnail, XMP, Photoshop resources, tables, the scan.
const Bytes kExif = Segment(0xE1, Join({Bytes{'E', 'x', 'i', 'f', 0, 0}, Bytes(30000, 7)}));
// The EXIF segment comes first and is far longer than the 4096 bytes of the first read, so the
// reader has to decide whether to seek past it or read through it.
Bytes CameraJpeg() {
    return fixtures::JpegWithSegments({kExif, Xmp(" photoshop:City=\"Bergen\""), Iim("Harbour"),
                                       Segment(0xDB, Bytes(130, 1)), Segment(0xC4, Bytes(400, 2))});
}

// How the walk reads the host's stream: the calls it makes, from the host's position (100)
// and back to it.
struct ReadCase {
    const char* name;
    Bytes jpeg;
    bool fSeekFails;  // the first Seek, which asks for the position: a stream that cannot seek
    // The exact calls in order, with their results. An added, missing or reordered call fails the
    // case even if the texts are right.
    std::vector<std::string> log;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class DescriptiveTextsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DescriptiveTextsReadTest, ReadsOnlyWhatItKeeps) {
    const ReadCase& c = GetParam();
    // The 100 bytes in front show that the reader works from the host's position and not from the
    // start of the stream. The long tail shows that it does not read on to the end, and gives a
    // full-size block read enough bytes to return.
    TestStream* stream = TestStream::Create(Join({Bytes(100, 0xAB), c.jpeg, Bytes(300000, 0x55)}));
    LARGE_INTEGER at;
    at.QuadPart = 100;
    ASSERT_EQ(S_OK, stream->Seek(at, STREAM_SEEK_SET, nullptr));
    // Drops the test's own Seek, so that the log begins with the reader's first call.
    stream->ClearLog();
    if (c.fSeekFails) stream->FailCall(1, E_NOTIMPL);
    corvel::WideTexts texts;
    bool fBigEndian = false;
    ASSERT_EQ(S_OK, corvel::ReadDescriptiveTexts(stream, texts, &fBigEndian));
    // The same two texts are expected whether or not the stream can seek; only the way of reading
    // differs.
    EXPECT_EQ(ExpectedListing({{Descriptive::XmpCity, u"Bergen"}, {Descriptive::IptcObjectName, u"Harbour"}}), Listing(texts));
    EXPECT_EQ(c.log, stream->Log());
    stream->Release();
}

// In the first case the seek target is the host's 100, plus 2 for the SOI marker, plus the EXIF
// segment of 30010 bytes, so 30112. A stream that can seek is put back to 100 at the end. Where
// the position query fails there is no place to return to, so the log has one large read and no
// further Seek.
const ReadCase kReadCases[] = {
    // The EXIF is seeked past unread; what follows it takes one more read.
    {"PassesOverTheExif", CameraJpeg(), false,
     {"Seek(0,CUR)", "Read(4096)=4096", "Seek(" + std::to_string(100 + 2 + kExif.size()) + ",SET)",
      "Read(4096)=4096", "Seek(100,SET)"}},
    // The packet starts in the first read and ends past it: its rest is read, nothing twice.
    {"ReadsTheRestOfASegment",
     fixtures::JpegWithSegments({Xmp(" photoshop:City=\"Bergen\" dc:format=\"" + std::string(5000, 'x') + "\""),
                                 Iim("Harbour")}),
     false, {"Seek(0,CUR)", "Read(4096)=4096", "Read(4102)=4102", "Seek(100,SET)"}},
    {"StreamThatCannotSeek", CameraJpeg(), true,
     {"Seek(0,CUR) failed", "Read(" + std::to_string(corvel::kReadBlock) + ")=" + std::to_string(corvel::kReadBlock)}},
};
INSTANTIATE_TEST_SUITE_P(Streams, DescriptiveTextsReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptiveTextsStreamTest, AFailedReadKeepsWhatCameBefore) {
    // The IIM lies past a segment that is passed over: the seek past it or the read that
    // would bring the IIM fails.
    Bytes jpeg = fixtures::JpegWithSegments(
        {Xmp(" photoshop:City=\"first read\""), Segment(0xE2, Bytes(65533, 0)), Iim("second read")});
    // Calls count from 1: the position query, the first read, the seek past the large segment, the
    // second read. So 3 fails the seek and 4 the read that would bring the IIM.
    const struct { long call; HRESULT hr; } failures[] = {
        {3, STG_E_INVALIDFUNCTION}, {4, STG_E_READFAULT}, {4, E_FAIL}};  // after Seek(0,CUR) and a Read
    for (const auto& failure : failures) {
        TestStream* stream = TestStream::Create(jpeg);
        stream->FailCall(failure.call, failure.hr);
        corvel::WideTexts texts;
        bool fBigEndian = false;
        // A stream failure is not passed on to the caller, unlike running out of memory: the
        // result is S_OK with the texts gathered so far.
        EXPECT_EQ(S_OK, corvel::ReadDescriptiveTexts(stream, texts, &fBigEndian));
        EXPECT_EQ(ExpectedListing({{Descriptive::XmpCity, u"first read"}}), Listing(texts));
        // The log is indexed from 0, hence the minus 1. This confirms that the failure hit the
        // intended kind of call, so a change in the read pattern cannot leave the test checking
        // something else.
        EXPECT_NE(std::string::npos, stream->Log().at(failure.call - 1).find(failure.call == 3 ? "Seek(" : "Read("));
        stream->Release();
    }
}

TEST(DescriptiveTextsStreamTest, OutOfMemoryLeavesTheListAsItWas) {
    Bytes jpeg = fixtures::JpegWithSegments(
        {Xmp(" dc:rights=\"main\" xmpNote:HasExtendedXMP=\"" + kGuid + "\"", "<dc:subject><rdf:Bag><rdf:li>a</rdf:li>"
                                                                            "<rdf:li>b</rdf:li></rdf:Bag></dc:subject>"),
         Iim("iim")});
    bool fSucceeded = false;
    // Each round fails one allocation later than the round before, until a run needs fewer than n
    // and succeeds. The limit only keeps the loop from running for ever.
    for (long n = 1; !fSucceeded && n < 10000; ++n) {
        // A stream that allocates nothing as it reads.
        IStream* stream = SHCreateMemStream(jpeg.data(), static_cast<UINT>(jpeg.size()));
        // Built before the failure is armed, so its own allocations are not counted. It stands for
        // texts the caller already had, which every failed run must leave alone.
        corvel::WideTexts texts = {{Descriptive::IptcCity, W(u"kept")}};
        bool fBigEndian = false;
        testing_support::FailNewAt(n);
        HRESULT hr = corvel::ReadDescriptiveTexts(stream, texts, &fBigEndian);
        // Disarmed at once, because the listings and messages below allocate as well.
        testing_support::FailNewAt(0);
        stream->Release();
        if (hr == S_OK) {
            fSucceeded = true;
            // Success has to mean the complete list, added after the caller's entry. An allocation
            // failure that was swallowed would give S_OK with a text missing and fail here.
            EXPECT_EQ(ExpectedListing({{Descriptive::IptcCity, u"kept"}, {Descriptive::XmpRights, u"main"}, {Descriptive::XmpSubject, u"a"},
                               {Descriptive::XmpSubject, u"b"}, {Descriptive::IptcObjectName, u"iim"}}),
                      Listing(texts))
                << "allocation " << n;
        } else {
            ASSERT_EQ(E_OUTOFMEMORY, hr) << "allocation " << n;
            ASSERT_EQ(ExpectedListing({{Descriptive::IptcCity, u"kept"}}), Listing(texts)) << "allocation " << n;
        }
    }
    EXPECT_TRUE(fSucceeded);
}

// Filters on several threads read at once: the XML reader keeps no state between readers.
TEST(DescriptiveTextsStreamTest, ReadersOnSeveralThreadsAgree) {
    Bytes jpeg = CameraJpeg();
    const std::string expected = ExpectedListing({{Descriptive::XmpCity, u"Bergen"}, {Descriptive::IptcObjectName, u"Harbour"}});
    // One slot per thread, sized before any thread starts and never resized, so the threads write
    // to separate strings without a lock.
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        // The index is captured by value because the loop changes t while earlier threads are
        // still running.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 50; ++n) {
                IStream* stream = SHCreateMemStream(jpeg.data(), static_cast<UINT>(jpeg.size()));
                corvel::WideTexts texts;
                bool fBigEndian = false;
                corvel::ReadDescriptiveTexts(stream, texts, &fBigEndian);
                stream->Release();
                // After the first round the slot is overwritten only while it still holds the
                // expected listing. The first wrong result therefore stays, and later good rounds
                // cannot hide it.
                if (n == 0 || got[t] == expected) got[t] = Listing(texts);
            }
        });
    }
    // The comparisons wait until all threads have finished, since only then may the slots be read.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& listing : got) EXPECT_EQ(expected, listing);
}

// ---- the bounds on a file's texts -------------------------------------------------------------

std::vector<Bytes> Keywords(size_t n) {
    std::vector<Bytes> records;
    // The number in each keyword tells how many were kept: a last text of "k999" means exactly
    // 1000.
    for (size_t i = 0; i < n; ++i) records.push_back(IimRecord(2, 25, "k" + std::to_string(i)));
    return fixtures::IimSegments(records);
}

// An Extended XMP packet of these subjects, named by the main packet.
std::vector<Bytes> ExtendedSubjects(const std::vector<std::string>& subjects) {
    // The subjects go into an extended packet because a single segment carries at most 65533
    // bytes, less than one subject of 65536 characters.
    std::string body = "<rdf:Description rdf:about=\"\"><dc:subject><rdf:Bag>";
    for (const std::string& s : subjects) body += "<rdf:li>" + s + "</rdf:li>";
    body += "</rdf:Bag></dc:subject></rdf:Description>";
    std::vector<Bytes> segments = {Xmp(" xmpNote:HasExtendedXMP=\"" + kGuid + "\"")};
    // A chunk of 65000 bytes leaves room in the segment for the header that goes in front of it.
    for (Bytes& s : fixtures::ExtendedXmpSegments(kGuid, XmpPacket(body), 65000)) segments.push_back(s);
    return segments;
}

// Takes the first vector by value and appends to that copy, so the case table can combine lists
// within one expression.
template <class T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct BoundCase {
    const char* name;
    Bytes jpeg;
    // Counts only texts from the file; the entry the caller put in beforehand is not included.
    size_t cTexts;      // kept
    Descriptive lastField;  // the last kept
    std::u16string last;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class DescriptiveTextsBoundTest : public ::testing::TestWithParam<BoundCase> {};

// Past the count or the units, the texts read first are kept, and none after (a short text
// after one that did not fit neither).
TEST_P(DescriptiveTextsBoundTest, KeepsTheFirstTexts) {
    const BoundCase& c = GetParam();
    IStream* stream = SHCreateMemStream(c.jpeg.data(), static_cast<UINT>(c.jpeg.size()));
    corvel::WideTexts texts = {{Descriptive::IptcCity, W(u"the caller's")}};  // not the file's
    bool fBigEndian = false;
    ASSERT_EQ(S_OK, corvel::ReadDescriptiveTexts(stream, texts, &fBigEndian));
    stream->Release();
    // The extra 1 is the caller's own entry. It must stay in front and must not use up any of the
    // file's allowance.
    ASSERT_EQ(1 + c.cTexts, texts.size());
    EXPECT_EQ(c.lastField, texts.back().field);
    // Compared with == and printed only up to 80 characters, since some of these texts are 65536
    // units long.
    EXPECT_TRUE(texts.back().text == W(c.last)) << Printable(texts.back().text).substr(0, 80);
    size_t cwc = 0;
    // Starts at 1 to leave out the caller's entry, as the bound on units applies to the file's
    // texts alone.
    for (size_t i = 1; i < texts.size(); ++i) cwc += texts[i].text.size();
    EXPECT_LE(cwc, corvel::kMaxDescriptiveUnits);
}

const std::string kLong(65536, 'x');  // 64 of them fill the units
// With three more keywords than the limit of 65536, the last kept is k65535; three XMP subjects
// read first leave room for 65533 keywords, so it is k65532. For units, 63 long texts leave room
// for exactly 65536, so one of 65537 does not fit. The "short" after it would fit, but is dropped
// too, because nothing is kept after the first text that fails.
const BoundCase kBoundCases[] = {
    {"AllBelowTheCount", fixtures::JpegWithSegments(Keywords(1000)), 1000, Descriptive::IptcKeywords, u"k999"},
    {"CountInIim", fixtures::JpegWithSegments(Keywords(corvel::kMaxDescriptiveTexts + 3)), corvel::kMaxDescriptiveTexts,
     Descriptive::IptcKeywords, u"k65535"},
    {"CountAcrossXmpAndIim",
     fixtures::JpegWithSegments(Concat({Xmp("", "<dc:subject><rdf:Bag><rdf:li>s0</rdf:li><rdf:li>s1</rdf:li>"
                                                "<rdf:li>s2</rdf:li></rdf:Bag></dc:subject>")},
                                       Keywords(corvel::kMaxDescriptiveTexts))),
     corvel::kMaxDescriptiveTexts, Descriptive::IptcKeywords, u"k65532"},
    {"UnitsInExtendedXmp",
     fixtures::JpegWithSegments(Concat(ExtendedSubjects(std::vector<std::string>(65, kLong)), {Iim("late")})), 64,
     Descriptive::XmpSubject, std::u16string(65536, u'x')},
    {"UnitsThenAShortText",
     fixtures::JpegWithSegments(ExtendedSubjects(Concat(std::vector<std::string>(63, kLong), {kLong + "y", "short"}))),
     63, Descriptive::XmpSubject, std::u16string(65536, u'x')},
};
INSTANTIATE_TEST_SUITE_P(Bounds, DescriptiveTextsBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

}  // namespace
