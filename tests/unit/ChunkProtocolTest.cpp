// The chunk walk as a host drives it: a table of call sequences over a file whose contents
// text is "Sunset\r\nHarbour\r\n" (17 units), with the results, counts and texts expected.
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using testing_support::FilterHandle;
using testing_support::Printable;
using testing_support::W;
using testing_support::WidePath;

namespace {

// Names the filter call a step makes; the switch in the Sequence test turns each value into one
// call on the same handle, so the table rows read as a script of host calls.
enum class Op { GetChunk, GetText, GetValue, Init };

// One call and what it must answer. The meaning of arg and text depends on op. The defaults
// matter: a failing GetText step leaves text empty, and the test then expects a count of 0.
struct Step {
    Op op;
    HRESULT hr;
    ULONG arg = 0;                 // GetChunk: expected idChunk; GetText: capacity
    std::u16string text = u"";     // GetText: the units written; GetValue: the value
};

struct ProtocolCase {
    const char* name;
    bool emptyFile;
    std::vector<Step> steps;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

Step Chunk(ULONG id) { return {Op::GetChunk, S_OK, id}; }
// The id stays 0 here and is not compared, because the test looks at idChunk only when S_OK is
// expected.
Step EndOfChunks() { return {Op::GetChunk, FILTER_E_END_OF_CHUNKS}; }
Step Text(ULONG capacity, HRESULT hr, std::u16string units = u"") { return {Op::GetText, hr, capacity, units}; }
Step Value(HRESULT hr, std::u16string text = u"") { return {Op::GetValue, hr, 0, text}; }
Step InitAgain() { return {Op::Init, S_OK}; }

// Each row runs on a freshly loaded filter. In pieces of eight, the 17 units come as 8
// ("Sunset\r\n"), 8 ("Harbour\r") and 1 ("\n"); the piece that takes the last unit already answers
// FILTER_S_LAST_TEXT, and the next call answers FILTER_E_NO_MORE_TEXT. A capacity of 0 takes
// nothing, so 17 units are still there afterwards. Leaving chunk 1 with text unread gives up the
// rest, and only a new Init brings it back.
const ProtocolCase kCases[] = {
    {"BeforeFirstChunk", false,
     {Text(64, FILTER_E_NO_MORE_TEXT), Value(FILTER_E_NO_VALUES), Value(FILTER_E_NO_MORE_VALUES), Chunk(1)}},
    {"WholeWalkInPiecesOfEight", false,
     {Chunk(1), Text(8, S_OK, u"Sunset\r\n"), Text(8, S_OK, u"Harbour\r"), Text(8, FILTER_S_LAST_TEXT, u"\n"),
      Text(8, FILTER_E_NO_MORE_TEXT), Value(FILTER_E_NO_VALUES), Value(FILTER_E_NO_MORE_VALUES),
      Chunk(2), Text(8, FILTER_E_NO_MORE_TEXT), Value(S_OK, u"Sunset"), Value(FILTER_E_NO_MORE_VALUES),
      Chunk(3), Value(S_OK, u""), Chunk(4), Value(S_OK, u""), Value(FILTER_E_NO_MORE_VALUES)}},
    {"PastTheEnd", false,
     {Chunk(1), Chunk(2), Chunk(3), Chunk(4), EndOfChunks(), EndOfChunks(), Text(8, FILTER_E_NO_MORE_TEXT),
      // The failing GetChunk reset the value flag: one NO_VALUES, then NO_MORE_VALUES.
      Value(FILTER_E_NO_VALUES), Value(FILTER_E_NO_MORE_VALUES), EndOfChunks(), Value(FILTER_E_NO_VALUES)}},
    {"CapacityZeroNeverAdvances", false,
     {Chunk(1), Text(0, S_OK), Text(0, S_OK), Text(17, FILTER_S_LAST_TEXT, u"Sunset\r\nHarbour\r\n")}},
    {"CapacityOne", false,
     {Chunk(1), Text(1, S_OK, u"S"), Text(1, S_OK, u"u"), Text(14, S_OK, u"nset\r\nHarbour\r"),
      Text(1, FILTER_S_LAST_TEXT, u"\n"), Text(1, FILTER_E_NO_MORE_TEXT)}},
    {"CapacityExact", false,
     {Chunk(1), Text(17, FILTER_S_LAST_TEXT, u"Sunset\r\nHarbour\r\n"), Text(17, FILTER_E_NO_MORE_TEXT)}},
    {"CapacityLarger", false,
     {Chunk(1), Text(1000, FILTER_S_LAST_TEXT, u"Sunset\r\nHarbour\r\n"), Text(1000, FILTER_E_NO_MORE_TEXT)}},
    {"TextNotOfferedAgainAfterLeavingChunk", false,
     {Chunk(1), Text(4, S_OK, u"Suns"), Chunk(2), Text(64, FILTER_E_NO_MORE_TEXT), Chunk(3), Chunk(4),
      EndOfChunks(), Text(64, FILTER_E_NO_MORE_TEXT)}},
    {"InitMidWalkStartsOver", false,
     {Chunk(1), Text(4, S_OK, u"Suns"), Chunk(2), Value(S_OK, u"Sunset"), InitAgain(), Value(FILTER_E_NO_VALUES),
      Chunk(1), Text(64, FILTER_S_LAST_TEXT, u"Sunset\r\nHarbour\r\n"), Chunk(2), Value(S_OK, u"Sunset")}},
    {"SkippedReadsStillMoveOn", false, {Chunk(1), Chunk(2), Chunk(3), Value(S_OK, u""), Chunk(4), EndOfChunks()}},
    {"EmptyContentsStillAnnounced", true,
     {Chunk(1), Text(64, FILTER_E_NO_MORE_TEXT), Chunk(2), Value(S_OK, u""), Chunk(3), Value(S_OK, u""), Chunk(4),
      Value(S_OK, u""), EndOfChunks()}},
};

// The images are written once and shared by all cases. Each case loads them into its own
// FilterHandle, so no walk state passes from one case to the next.
class ChunkProtocolTest : public ::testing::TestWithParam<ProtocolCase> {
protected:
    static void SetUpTestSuite() {
        s_dir = new fixtures::TempDir();
        fixtures::ExifLayout tags;
        // Both texts become lines of the contents, but only "Sunset" is expected as the value of
        // chunk 2. That lets the table tell the contents text from the chosen title.
        tags.ifd0 = {fixtures::Utf16(0x9C9B, u"Sunset"), fixtures::Ascii(0x010E, "Harbour")};
        s_tagged = testing_support::WriteImage(*s_dir, "tagged.jpg", tags);
        s_empty = testing_support::WriteImage(*s_dir, "empty.jpg", fixtures::ExifLayout{});
    }
    // The image paths lie in this directory, so it has to exist until the last case has run.
    static void TearDownTestSuite() { delete s_dir; }
    static fixtures::TempDir* s_dir;
    static std::string s_tagged, s_empty;
};
fixtures::TempDir* ChunkProtocolTest::s_dir;
std::string ChunkProtocolTest::s_tagged, ChunkProtocolTest::s_empty;

TEST_P(ChunkProtocolTest, Sequence) {
    const ProtocolCase& c = GetParam();
    FilterHandle h;
    WString path = WidePath(c.emptyFile ? s_empty : s_tagged);
    ASSERT_HR(S_OK, h.persist()->Load(path.c_str(), 0));
    ULONG flags = 1;
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));

    // This unit occurs in none of the expected texts, so finding it intact shows that GetText did
    // not write there.
    const WCHAR kSentinel = static_cast<WCHAR>(0xABCD);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        switch (s.op) {
        case Op::GetChunk: {
            STAT_CHUNK stat;
            // A GetChunk that reports success without setting idChunk leaves 0xCCCCCCCC there,
            // which matches no id in the table.
            std::memset(&stat, 0xCC, sizeof stat);
            EXPECT_HR(s.hr, h->GetChunk(&stat));
            if (s.hr == S_OK) {
                EXPECT_EQ(s.arg, stat.idChunk);
            }
            break;
        }
        case Op::GetText: {
            // The four extra units catch a write just past the stated capacity while it is still
            // inside the vector. They also keep data() pointing at real storage when the capacity
            // is 0.
            std::vector<WCHAR> buffer(s.arg + 4, kSentinel);
            ULONG cwc = s.arg;
            EXPECT_HR(s.hr, h->GetText(&cwc, buffer.data()));
            EXPECT_EQ(s.text.size(), cwc);
            // No row expects more units than its capacity, so the count check above has already
            // failed here. Leaving now keeps the next lines from building a string beyond the
            // buffer.
            if (cwc > s.arg) break;
            EXPECT_EQ(Printable(W(s.text)), Printable(WString(buffer.data(), cwc)));
            // The scan starts at the returned count, not at the capacity: with 1000 units of room
            // and 17 written, units 17 to 1003 must all be untouched. ASSERT stops at the first
            // bad unit instead of reporting hundreds.
            for (size_t k = cwc; k < buffer.size(); ++k) ASSERT_EQ(kSentinel, buffer[k]) << "unit " << k << " touched";
            break;
        }
        case Op::GetValue: {
            // A marker that is never dereferenced. Since it is neither null nor a real allocation,
            // a failing GetValue that stores anything at all, even null, is noticed below.
            PROPVARIANT* pv = reinterpret_cast<PROPVARIANT*>(0x1);
            EXPECT_HR(s.hr, h->GetValue(&pv));
            if (s.hr == S_OK) {
                // This has to stop the test, since pwszVal is meaningful only for VT_LPWSTR.
                ASSERT_EQ(VT_LPWSTR, pv->vt);
                EXPECT_EQ(Printable(W(s.text)), Printable(pv->pwszVal));
                // The caller owns both the string and the PROPVARIANT. The clear frees the string
                // and must come first, while the structure that points to it still exists.
                PropVariantClear(pv);
                CoTaskMemFree(pv);
            } else {
                EXPECT_EQ(reinterpret_cast<PROPVARIANT*>(0x1), pv) << "written on failure";
            }
            break;
        }
        case Op::Init:
            // There is no second Load, so the file loaded at the start must survive Init; the walk
            // then begins again at chunk 1 with its whole text.
            EXPECT_HR(s.hr, h->Init(0, 0, nullptr, &flags));
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, ChunkProtocolTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what each chunk announces ------------------------------------------------------------------

TEST(ChunkDescription, FourFixedChunks) {
    const GUID storage = PSGUID_STORAGE;
    // Holds only what differs between the chunks; the row for chunk id is rows[id - 1]. The other
    // fields are checked against the same values for all four.
    struct Row {
        CHUNKSTATE flags;
        GUID propset;
        PROPID propid;
    } rows[4] = {{CHUNK_TEXT, storage, 19},
                 {CHUNK_VALUE, FMTID_SummaryInformation, 2},
                 {CHUNK_VALUE, FMTID_SummaryInformation, 4},
                 {CHUNK_VALUE, FMTID_SummaryInformation, 6}};
    // Never initialised: the same four chunks over empty texts.
    FilterHandle h;
    for (ULONG id = 1; id <= 4; ++id) {
        SCOPED_TRACE("chunk " + std::to_string(id));
        STAT_CHUNK stat;
        // With every byte preset, a field that GetChunk forgot to fill fails its comparison
        // instead of passing on a leftover zero.
        std::memset(&stat, 0xCC, sizeof stat);
        ASSERT_HR(S_OK, h->GetChunk(&stat));
        EXPECT_EQ(id, stat.idChunk);
        EXPECT_EQ(CHUNK_NO_BREAK, stat.breakType);
        EXPECT_EQ(rows[id - 1].flags, stat.flags);
        EXPECT_EQ(GetSystemDefaultLCID(), stat.locale);
        EXPECT_TRUE(IsEqualGUID(rows[id - 1].propset, stat.attribute.guidPropSet));
        EXPECT_EQ(static_cast<ULONG>(PRSPEC_PROPID), stat.attribute.psProperty.ulKind);
        EXPECT_EQ(rows[id - 1].propid, stat.attribute.psProperty.propid);
        // Value chunks name chunk 1 as their source too, with start and length 0.
        EXPECT_EQ(1u, stat.idChunkSource);
        EXPECT_EQ(0u, stat.cwcStartSource);
        EXPECT_EQ(0u, stat.cwcLenSource);
    }
    STAT_CHUNK stat, before;
    std::memset(&stat, 0x5A, sizeof stat);
    // A copy of the patterned structure, so that the fifth GetChunk can be shown to change no byte
    // of it.
    before = stat;
    EXPECT_HR(FILTER_E_END_OF_CHUNKS, h->GetChunk(&stat));
    EXPECT_EQ(0, std::memcmp(&stat, &before, sizeof stat)) << "written at the end of the chunks";
}

// The count rises on every call, so a host that never stops asking wraps it to 0: that is
// past the end as well, not a chunk before the first.
TEST(ChunkDescription, WrappedCountIsPastTheEnd) {
    FilterHandle h;
    JpegFilterPeer p = h.peer();
    // Contents and title are filled in through the peer, without a file. If the wrapped count were
    // taken for a real chunk, there would be something to hand out and the test would notice.
    p.Contents() = W(u"text");
    p.Text(corvel::Field::Title) = W(u"title");
    // One more increment turns this into 0, the same count a new filter has before its first
    // chunk.
    p.Chunk() = std::numeric_limits<ULONG>::max();
    STAT_CHUNK stat, before;
    std::memset(&stat, 0x5A, sizeof stat);
    before = stat;
    EXPECT_HR(FILTER_E_END_OF_CHUNKS, h->GetChunk(&stat));
    EXPECT_EQ(0, std::memcmp(&stat, &before, sizeof stat)) << "a chunk was handed out";
    WCHAR buffer[8];
    ULONG cwc = 8;
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(&cwc, buffer));
    PROPVARIANT* pv = reinterpret_cast<PROPVARIANT*>(0x1);
    EXPECT_HR(FILTER_E_NO_VALUES, h->GetValue(&pv));
    EXPECT_EQ(reinterpret_cast<PROPVARIANT*>(0x1), pv);
}

#if !defined(_WIN32)
TEST(ChunkDescription, LocaleReadAtEachGetChunk) {
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer getenv returned. The pointer itself is
    // later used only to tell an unset variable from an empty one.
    std::string savedValue = saved ? saved : "";
    FilterHandle h;
    STAT_CHUNK stat;
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    ASSERT_HR(S_OK, h->GetChunk(&stat));
    EXPECT_EQ(0x0407u, stat.locale);
    // The variable changes between two chunks of one walk, so a locale cached at the first
    // GetChunk would fail here. This name also has no encoding suffix, which must not matter.
    setenv("LC_ALL", "fr_FR", 1);
    ASSERT_HR(S_OK, h->GetChunk(&stat));
    EXPECT_EQ(0x040Cu, stat.locale);
    if (saved) setenv("LC_ALL", savedValue.c_str(), 1); else unsetenv("LC_ALL");
}
#endif

// ---- which text a value chunk gives --------------------------------------------------------------

// Each value chunk has a tag that wins when its text is not empty and a tag it falls back to.
// The winning tag comes first in the image, so that the later item does not win by order.
enum : PROPID {
    kXPTitle = 0x9C9B,
    kXPComment = 0x9C9C,
    kXPAuthor = 0x9C9D,
    kImageDescription = 0x010E,
    kArtist = 0x013B,
    kUserComment = 0x9286,
};

// An empty string means the tag is present with nothing but its NUL, not that the tag is missing.
// The chunk number is also the number of GetChunk calls needed to reach it.
struct ValueCase {
    const char* name;
    ULONG chunk;
    PROPID firstTag;
    const char* first;
    PROPID secondTag;
    const char* second;
    const char* expected;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ValueChoiceTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueChoiceTest, FirstNonEmptyWins) {
    const ValueCase& c = GetParam();
    // ASCII items, each value with its NUL.
    std::string texts[2] = {c.first, c.second};
    PropertyItem items[2];
    for (int i = 0; i < 2; ++i) {
        items[i].id = i == 0 ? c.firstTag : c.secondTag;
        items[i].type = PropertyTagTypeASCII;
        // The NUL is counted: "T" has length 2 and an empty text length 1.
        items[i].length = static_cast<ULONG>(texts[i].size() + 1);
        // Points into texts, which has to outlive the WalkItems call. For an empty string this is
        // the address of its terminator.
        items[i].value = &texts[i][0];
    }
    FilterHandle h;
    // The items go straight into WalkItems, so the choice between tags is tested without an image
    // file, Load or Init.
    static_cast<JpegFilter&>(h.peer().f).WalkItems(items, 2);
    STAT_CHUNK stat;
    for (ULONG i = 0; i < c.chunk; ++i) ASSERT_HR(S_OK, h->GetChunk(&stat));
    PROPVARIANT* pv = nullptr;
    ASSERT_HR(S_OK, h->GetValue(&pv));
    ASSERT_EQ(VT_LPWSTR, pv->vt);
    // When both tags are empty the value is still delivered, as S_OK with an empty string, not as
    // a failure.
    EXPECT_EQ(c.expected, Printable(pv->pwszVal));
    PropVariantClear(pv);
    CoTaskMemFree(pv);
}

const ValueCase kValueCases[] = {
    {"TitleOverDescription", 2, kXPTitle, "T", kImageDescription, "D", "T"},
    {"DescriptionWhenNoTitle", 2, kXPTitle, "", kImageDescription, "D", "D"},
    {"TitleAlone", 2, kXPTitle, "T", kImageDescription, "", "T"},
    {"NeitherTitle", 2, kXPTitle, "", kImageDescription, "", ""},
    {"AuthorOverArtist", 3, kXPAuthor, "Au", kArtist, "Ar", "Au"},
    {"ArtistWhenNoAuthor", 3, kXPAuthor, "", kArtist, "Ar", "Ar"},
    {"CommentOverUserComment", 4, kXPComment, "C", kUserComment, "U", "C"},
    {"UserCommentWhenNoComment", 4, kXPComment, "", kUserComment, "U", "U"},
};

INSTANTIATE_TEST_SUITE_P(Pairs, ValueChoiceTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- bad arguments and memory -------------------------------------------------------------------

TEST(ChunkArguments, NullPointersAnswerWithoutFaulting) {
    FilterHandle h;
    JpegFilterPeer p = h.peer();
    p.Contents() = W(u"text");
    EXPECT_HR(E_POINTER, h->GetChunk(nullptr));
    // The null check must come before the count is raised; otherwise the next GetChunk would skip
    // the contents chunk.
    EXPECT_EQ(0u, p.Chunk()) << "a refused GetChunk moved the walk";
    STAT_CHUNK stat;
    ASSERT_HR(S_OK, h->GetChunk(&stat));
    // Unlike GetChunk and GetValue, GetText answers null pointers with FILTER_E_NO_MORE_TEXT, not
    // E_POINTER.
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(nullptr, nullptr));
    ULONG cwc = 3;
    EXPECT_HR(FILTER_E_NO_MORE_TEXT, h->GetText(&cwc, nullptr));
    EXPECT_EQ(0u, p.TextPos());
    // An early return that kept the lock would show here.
    EXPECT_TRUE(testing_support::LockIsFree(p.Lock()));
    EXPECT_HR(E_POINTER, h->GetValue(nullptr));
    WCHAR buf[8];
    cwc = 8;
    // The refused calls used up nothing: all four units of "text" arrive in one piece, marked as
    // the last.
    EXPECT_HR(FILTER_S_LAST_TEXT, h->GetText(&cwc, buf));
    EXPECT_EQ(4u, cwc);
}

TEST(ChunkArguments, BindRegionNotImplementedInEveryState) {
    FilterHandle h;
    FILTERREGION region = {1, 0, 5};
    void* pv = reinterpret_cast<void*>(0x1);
    STAT_CHUNK stat;
    // Six rounds cover each state: before the first chunk, in chunks 1 to 4, and after the fifth
    // GetChunk has reported the end.
    for (int i = 0; i < 6; ++i) {
        EXPECT_HR(E_NOTIMPL, h->BindRegion(region, IID_IUnknown, &pv));
        EXPECT_EQ(reinterpret_cast<void*>(0x1), pv);
        h->GetChunk(&stat);
    }
}

TEST(MakeStringValue, CopiesUpToTheFirstNul) {
    // The NUL at index 2 ends the value, so "ab" is expected and the 'c' after it is not copied.
    const WCHAR text[] = {'a', 'b', 0, 'c', 0};
    PROPVARIANT* pv = JpegFilter::MakeStringValue(text);
    ASSERT_NE(nullptr, pv);
    EXPECT_EQ(VT_LPWSTR, pv->vt);
    EXPECT_EQ("ab", Printable(pv->pwszVal));
    // The string must be a separate allocation, because PropVariantClear frees it while text is a
    // local array.
    EXPECT_NE(static_cast<const void*>(text), static_cast<const void*>(pv->pwszVal));
    PropVariantClear(pv);
    CoTaskMemFree(pv);
}

}  // namespace
