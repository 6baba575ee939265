// corvel-dump's output: what other programs parse.
#include "tools/DumpFormat.h"

#include <gtest/gtest.h>

namespace {

// Checks the text that the dump's writers append to a string: JSON strings, one JSON record per
// line, and the indented listing. Expected values are compared byte for byte, so a change in
// escaping, key order or line ends fails here. The JSON tests build their input by hand, while the
// ListingText cases wrap each text in a record with one chunk and compare what follows the first
// two lines of output.
TEST(JsonString, Escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
        {"\xe2\x80\xa8\xe2\x80\xa9\xc2\x85", "\"\\u2028\\u2029\\u0085\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"bad\xff" "byte\xc3", "\"bad\xef\xbf\xbd" "byte\xef\xbf\xbd\""},
    };
    for (const auto& [in, out] : cases) {
        std::string got;
        corvel::AppendJsonString(got, in);
        EXPECT_EQ(out, got);
    }
}

TEST(JsonRecord, InitFailureHasNoChunks) {
    corvel::FileRecord r;
    r.path = "x.jpg";
    r.init = FILTER_E_ACCESS;
    std::string out;
    corvel::AppendJson(out, r);
    EXPECT_EQ("{\"file\":\"x.jpg\",\"init\":\"FILTER_E_ACCESS\"}\n", out);
    r.init = static_cast<HRESULT>(0x80070005);
    // The writers append, so without this the first record would still stand before the second.
    out.clear();
    corvel::AppendJson(out, r);
    EXPECT_EQ("{\"file\":\"x.jpg\",\"init\":\"0x80070005\"}\n", out);
}

TEST(JsonRecord, UnreadPathKeepsItsPlace) {
    std::string out;
    corvel::AppendJsonError(out, "dir/\"odd\".jpg", "cannot bind the filter: E_OUTOFMEMORY");
    EXPECT_EQ("{\"file\":\"dir/\\\"odd\\\".jpg\",\"error\":\"cannot bind the filter: E_OUTOFMEMORY\"}\n", out);
}

// The contents text in the listing: a line of output per line of text, each indented, with
// the text's control characters escaped as values escape them.
struct ListingCase {
    const char* name;
    std::u16string text;
    std::string lines;
};
// Googletest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ListingText : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingText, Lines) {
    const ListingCase& c = GetParam();
    corvel::FileRecord r;
    r.path = "x.jpg";
    r.init = S_OK;
    corvel::ChunkRecord chunk;
    chunk.stat = {};
    chunk.stat.flags = CHUNK_TEXT;
    chunk.text.assign(c.text.begin(), c.text.end());
    r.chunks.push_back(chunk);
    std::string out;
    corvel::AppendListing(out, r);
    // Finds the end of the second line. With no line break at all, the inner find gives npos, npos
    // + 1 wraps to 0 and the outer find gives npos again, which the assertion catches.
    size_t head = out.find('\n', out.find('\n') + 1);
    ASSERT_NE(std::string::npos, head) << out;
    EXPECT_EQ(c.lines, out.substr(head + 1));
}

// CR LF, a lone CR and a lone LF each count as one break, and a break at the very end opens no
// further line: "a\r\ntail" and "a\r\ntail\r\n" would both list two lines.
const ListingCase kListingCases[] = {
    {"TextsEndWithCrLf", u"Harbour\r\nAnn\r\n", "    Harbour\n    Ann\n"},
    {"BreaksInsideATextKeepTheIndent", u"one\ntwo\r\nthree\r\n", "    one\n    two\n    three\n"},
    {"LoneCrIsABreak", u"one\rtwo\r\n", "    one\n    two\n"},
    {"EmptyLineKept", u"a\r\n\r\nb\n\nc\r\n", "    a\n    \n    b\n    \n    c\n"},
    {"LastLineWithoutBreak", u"a\r\ntail", "    a\n    tail\n"},
    {"Empty", u"", "    (empty)\n"},
    {"ControlsEscaped", u"tab\there\x01\x1b[31m\x7f\r\n", "    tab\\there\\u0001\\u001B[31m\\u007F\n"},
    {"C1AndSeparatorsEscaped", u"\x85x\u2028y\u2029\r\n", "    \\u0085x\\u2028y\\u2029\n"},
    {"QuotesAndBackslashesAsTheyAre", u"C:\\photos \"q\" \u00e9\r\n", "    C:\\photos \"q\" \xc3\xa9\n"},
};
INSTANTIATE_TEST_SUITE_P(DumpFormat, ListingText, ::testing::ValuesIn(kListingCases),
                         [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// A raw line feed in the path would split the heading over two lines.
TEST(Listing, PathControlsEscaped) {
    corvel::FileRecord r;
    r.path = "a\nb\x1b.jpg";
    r.init = FILTER_E_ACCESS;
    std::string out;
    corvel::AppendListing(out, r);
    EXPECT_EQ("a\\nb\\u001B.jpg: Init FILTER_E_ACCESS\n", out);
}

}  // namespace
