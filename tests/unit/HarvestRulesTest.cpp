// The harvest's rules over hand-made records: PropertyItemText and the item walk, including
// what files cannot hold (NULL values, odd lengths, repeated ids).
#include "tests/support/AllocationHooks.h"
#include "tests/support/TestSupport.h"

#include <new>
#include <vector>

using testing_support::FilterHandle;
using testing_support::Printable;
using testing_support::W;

namespace {

using Bytes = std::vector<unsigned char>;

// The length is counted up to the first NUL in `s`, so nothing after an embedded NUL is copied.
// `nul` decides whether one terminator follows: "Quay" gives 5 bytes with it and 4 without.
Bytes Ascii(const char* s, bool nul = true) {
    Bytes b(s, s + std::char_traits<char>::length(s));
    if (nul) b.push_back(0);
    return b;
}
// Writes each unit low byte first whatever the host's byte order, so U+20AC becomes AC 20. A
// character outside the BMP is already two units in `s` and gives four bytes: U+1F600 becomes 3D
// D8 00 DE.
Bytes Utf16Le(const std::u16string& s, bool terminator = true) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<unsigned char>(c & 0xFF));
        b.push_back(static_cast<unsigned char>(c >> 8));
    }
    if (terminator) b.insert(b.end(), {0, 0});
    return b;
}

// ---- PropertyItemText ----------------------------------------------------------------------

struct TextCase {
    const char* name;
    WORD type;
    Bytes value;
    // Passes a null pointer while the length stays that of `value`. The NullValue case thus
    // arrives with a length of 2 and tests the pointer check apart from the zero-length one.
    bool nullValue;
    std::u16string expected;
};
// GoogleTest finds this overload by argument-dependent lookup and names the case in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class PropertyItemTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PropertyItemTextTest, GivesTheText) {
    const TextCase& c = GetParam();
    const void* value = c.nullValue ? nullptr : c.value.data();
    // The length is in bytes, not characters: Utf16Le(u"Sunset") passes 14, which is six units and
    // the zero unit.
    WString text = JpegFilter::PropertyItemText(c.type, value, static_cast<ULONG>(c.value.size()));
    EXPECT_EQ(Printable(W(c.expected)), Printable(text));
}

// Type 1 is read as UTF-16LE units up to a zero unit, type 2 as ANSI bytes up to a NUL, and types
// 3 and 7 give no text. The bytes {0, 1, 0, 0} hold the unit 0x0100 and then the terminator, so a
// zero low byte alone must not end the text. Five bytes make two units, and the odd one is
// dropped.
const TextCase kTextCases[] = {
    {"AsciiStopsAtNul", 2, Ascii("Harbour"), false, u"Harbour"},
    {"AsciiNulInTheMiddle", 2, {'a', 'b', 0, 'c', 'd', 0}, false, u"ab"},
    {"AsciiWithoutNulTakesAllBytes", 2, Ascii("Quay", false), false, u"Quay"},
    {"AsciiFirstByteNul", 2, {0, 'x'}, false, u""},
    // The ANSI code page converts: 0xE4 is a-umlaut, 0x80 the euro sign, 0x9D undefined.
    {"AsciiFromAnsiCodePage", 2, {'P', 0xE4, 0x80, 0x9D, 0}, false, u"P\u00E4\u20AC\u009D"},
    {"AsciiLineBreaksKept", 2, Ascii("one\r\ntwo\n"), false, u"one\r\ntwo\n"},
    {"ByteUtf16LeStopsAtZeroUnit", 1, Utf16Le(u"Sunset"), false, u"Sunset"},
    {"ByteWithoutTerminatorTakesAllUnits", 1, Utf16Le(u"Dusk", false), false, u"Dusk"},
    {"ByteFirstUnitZero", 1, {0, 0, 'A', 0}, false, u""},
    {"ByteOddLastByteDropped", 1, {'A', 0, 'B', 0, 'C'}, false, u"AB"},
    {"ByteSingleByte", 1, {'A'}, false, u""},
    {"ByteByteOrderMarkKept", 1, Utf16Le(u"\uFEFFx"), false, u"\uFEFFx"},
    {"ByteSurrogatePairKept", 1, Utf16Le(u"\U0001F600"), false, u"\U0001F600"},
    {"ByteZeroUnitNeedsBothBytesZero", 1, {0, 1, 0, 0}, false, u"\u0100"},
    {"NullValue", 2, Ascii("x"), true, u""},
    {"ZeroLength", 1, {}, false, u""},
    {"OtherType", 3, {1, 0}, false, u""},
    {"UndefinedType", 7, Ascii("ASCII\0\0\0x"), false, u""},
};

// The case names become part of the test names, so GoogleTest needs them unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Values, PropertyItemTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the item walk ----------------------------------------------------------------------------

struct Item {
    PROPID id;
    WORD type;
    Bytes value;
    bool nullValue = false;
};

// The field texts in the order of corvel::Field: title, comment, author, description, artist,
// user comment.
struct Expected {
    // Fields a row leaves out keep their empty default and are still compared, so {u"D\r\nA\r\n"}
    // also demands that all the field texts are empty.
    std::u16string contents = u"";
    std::u16string fields[corvel::kFieldCount] = {};
};

struct WalkCase {
    const char* name;
    std::vector<Item> items;
    Expected expected;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ItemWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ItemWalkTest, BuildsTheTexts) {
    const WalkCase& c = GetParam();
    std::vector<PropertyItem> records;
    for (const Item& item : c.items) {
        PropertyItem r;
        r.id = item.id;
        r.type = item.type;
        r.length = static_cast<ULONG>(item.value.size());
        // The record borrows the bytes of the case table, which outlives the walk. The cast is
        // needed because PropertyItem's value pointer is not const.
        r.value = item.nullValue ? nullptr : const_cast<unsigned char*>(item.value.data());
        records.push_back(r);
    }
    FilterHandle h;
    JpegFilterPeer p = h.peer();
    static_cast<JpegFilter&>(p.f).WalkItems(records.data(), static_cast<UINT>(records.size()));
    EXPECT_EQ(Printable(W(c.expected.contents)), Printable(p.Contents()));
    // All the fields are compared in every case, so a text that reaches the contents but lands in
    // the wrong field fails too.
    for (size_t i = 0; i < corvel::kFieldCount; ++i) {
        EXPECT_EQ(Printable(W(c.expected.fields[i])), Printable(p.Text(static_cast<corvel::Field>(i))))
            << "field " << i;
    }
}

// A non-empty text goes into the contents with CR LF after it, and a tag with a field also sets
// that field, where the later item wins: titles A and B give contents "A\r\nB\r\n" and title "B".
// The user comment differs, as its first item of type 1 or 2 takes the turn even when empty. Items
// of other types are skipped before that, so after a type 7 item "taken" still counts and "late"
// is left out of both the contents and the field.
const WalkCase kWalkCases[] = {
    {"XPTitleAlone", {{0x9C9B, 1, Utf16Le(u"Sunset")}}, {u"Sunset\r\n", u"Sunset"}},
    {"ContentsFollowItemOrderNotTagTable",
     {{0x010E, 2, Ascii("Harbour")}, {0x9C9B, 1, Utf16Le(u"Sunset")}},
     {u"Harbour\r\nSunset\r\n", u"Sunset", u"", u"", u"Harbour"}},
    {"EachFieldTag",
     {{0x9C9C, 1, Utf16Le(u"c")}, {0x9C9D, 1, Utf16Le(u"au")}, {0x013B, 2, Ascii("ar")},
      {0x9286, 2, Ascii("uc")}},
     {u"c\r\nau\r\nar\r\nuc\r\n", u"", u"c", u"au", u"", u"ar", u"uc"}},
    {"LaterDuplicateReplacesField",
     {{0x9C9B, 1, Utf16Le(u"A")}, {0x9C9B, 1, Utf16Le(u"B")}},
     {u"A\r\nB\r\n", u"B"}},
    {"LaterEmptyDuplicateEmptiesField",
     {{0x9C9B, 1, Utf16Le(u"A")}, {0x9C9B, 1, Utf16Le(u"")}},
     {u"A\r\n", u""}},
    {"NullOrZeroLengthEmptiesField",
     {{0x010E, 2, Ascii("D")}, {0x010E, 2, Ascii("x"), true}, {0x013B, 2, Ascii("A")}, {0x013B, 2, {}}},
     {u"D\r\nA\r\n"}},
    {"FirstUserCommentOnlyEvenWhenEmpty",
     {{0x9286, 2, Ascii("")}, {0x9286, 2, Ascii("second")}},
     {u""}},
    {"UserCommentOfType7DoesNotUseTheTurn",
     {{0x9286, 7, Ascii("ASCII\0\0\0hidden")}, {0x9286, 2, Ascii("taken")}, {0x9286, 2, Ascii("late")}},
     {u"taken\r\n", u"", u"", u"", u"", u"", u"taken"}},
    {"ContentsOnlyTags",
     {{0x0132, 2, Ascii("2024:01:02 03:04:05")}, {0x010F, 2, Ascii("Make")}, {0x0110, 2, Ascii("Model")},
      {0x9C9E, 1, Utf16Le(u"k1;k2")}, {0x9C9F, 1, Utf16Le(u"subj")}},
     {u"2024:01:02 03:04:05\r\nMake\r\nModel\r\nk1;k2\r\nsubj\r\n"}},
    {"EmptyContentsOnlyTagAddsNothing", {{0x010F, 2, Ascii("")}, {0x0110, 1, {0, 0}}}, {u""}},
    {"WrongTypeSkippedWhateverTheId",
     {{0x9C9B, 3, {1, 0}}, {0x010E, 7, Ascii("undef")}, {0x010F, 4, {1, 0, 0, 0}}},
     {u""}},
    {"UnknownIdsIgnored", {{0x0131, 2, Ascii("Software")}, {0x5025, 2, Ascii("thumb")}}, {u""}},
    {"RepeatedTextAppearsTwice",
     {{0x9C9B, 1, Utf16Le(u"Same")}, {0x010E, 2, Ascii("Same")}, {0x010F, 2, Ascii("Same")}},
     {u"Same\r\nSame\r\nSame\r\n", u"Same", u"", u"", u"Same"}},
    {"BothTypesForAnyTag",
     {{0x010E, 1, Utf16Le(u"wide description")}, {0x9C9B, 2, Ascii("narrow title")}},
     {u"wide description\r\nnarrow title\r\n", u"narrow title", u"", u"", u"wide description"}},
};

INSTANTIATE_TEST_SUITE_P(Records, ItemWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The walk's lookup against the tag table read row by row, over every 16-bit id and beyond.
TEST(ItemWalk, FindTagFindsEachRowAndNothingElse) {
    // The range passes 0xFFFF so that a lookup narrowing the id to 16 bits would be caught:
    // 0x1010E would then match the row of 0x010E.
    for (PROPID id = 0; id <= 0x20000; ++id) {
        const corvel::TagRow* expected = nullptr;
        for (const corvel::TagRow& row : corvel::kTags) {
            if (row.id == id) expected = &row;
        }
        // Addresses are compared, so the lookup has to return the table's own row, and null for an
        // id without one.
        ASSERT_EQ(expected, corvel::FindTag(id)) << std::hex << "id 0x" << id;
    }
}

// Every allocation of a walk failing in turn: the walk throws, and the seven texts are those
// that the items before the failing one gave, the contents text and the fields agreeing. The
// second XPTitle is too long to be built without the heap.
TEST(ItemWalk, OutOfMemoryKeepsWhatTheEarlierItemsGave) {
    // The items below point into these vectors, so they must stay alive and unchanged through all
    // the walks.
    const Bytes title = Utf16Le(u"A"), make = Ascii("M"), longTitle = Utf16Le(u"A title that needs the heap");
    // PropertyItem's members run id, length, type, value, unlike the Item rows above, which give
    // the type second and no length.
    const PropertyItem items[] = {
        {0x9C9B, static_cast<ULONG>(title.size()), PropertyTagTypeByte, const_cast<unsigned char*>(title.data())},
        {0x010F, static_cast<ULONG>(make.size()), PropertyTagTypeASCII, const_cast<unsigned char*>(make.data())},
        {0x9C9B, static_cast<ULONG>(longTitle.size()), PropertyTagTypeByte,
         const_cast<unsigned char*>(longTitle.data())},
    };
    // Joins the contents and all the fields into one string. A walk that had added a title to the
    // contents but not yet to its field would match none of the prefixes.
    auto texts = [](JpegFilterPeer p) {
        std::string all = Printable(p.Contents());
        for (size_t i = 0; i < corvel::kFieldCount; ++i) all += " | " + Printable(p.Text(static_cast<corvel::Field>(i)));
        return all;
    };
    // The texts after each prefix of the items, walked with memory to spare.
    std::vector<std::string> prefixes;
    // k = 0 records the state before any item, which is what a failure inside the first item must
    // leave. Three items give four prefixes.
    for (UINT k = 0; k <= std::size(items); ++k) {
        FilterHandle h;
        static_cast<JpegFilter&>(h.peer().f).WalkItems(items, k);
        prefixes.push_back(texts(h.peer()));
    }
    bool pastTheFirstItem = false;
    // The loop has no upper bound: it ends at the first n beyond the number of allocations the
    // walk makes, when nothing throws.
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        FilterHandle h;
        bool threw = false;
        // Armed after the filter is made, so the count does not start with the filter's own
        // construction.
        testing_support::FailNewAt(n);
        try {
            static_cast<JpegFilter&>(h.peer().f).WalkItems(items, static_cast<UINT>(std::size(items)));
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Must come before `texts`, which allocates strings itself and could otherwise hit the
        // failure outside the try block.
        testing_support::FailNewAt(0);
        std::string got = texts(h.peer());
        if (!threw) {
            EXPECT_EQ(prefixes.back(), got);
            break;
        }
        // Which prefix matches depends on how many allocations each item takes, so any one is
        // accepted; a mixture of two is not.
        size_t k = 0;
        while (k < prefixes.size() && prefixes[k] != got) ++k;
        ASSERT_LT(k, prefixes.size()) << "texts of no prefix of the items: " << got;
        if (k > 0) pastTheFirstItem = true;
    }
    // Without this check the test could pass with failures in the first item alone, which say
    // nothing about keeping earlier texts.
    EXPECT_TRUE(pastTheFirstItem) << "no allocation after the first item was made to fail";
}

TEST(ItemWalk, NoItemsLeavesEverythingEmpty) {
    FilterHandle h;
    JpegFilterPeer p = h.peer();
    // With a count of zero the null pointer must not be read.
    static_cast<JpegFilter&>(p.f).WalkItems(nullptr, 0);
    EXPECT_TRUE(p.Contents().empty());
}

}  // namespace
