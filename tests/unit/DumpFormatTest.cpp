// corvel-dump's text conversions: what other programs parse.
#include "tools/DumpFormat.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* name;
    std::u16string in;
    std::string out;
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Converts) {
    const Utf8Case& c = GetParam();
    std::basic_string<WCHAR> in(c.in.begin(), c.in.end());
    std::string out;
    corvel::AppendUtf8(out, in.data(), in.size());
    EXPECT_EQ(c.out, out);
}

const Utf8Case kUtf8Cases[] = {
    {"Ascii", u"abc", "abc"},
    {"TwoAndThreeBytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
    {"SurrogatePair", u"\U0001F600", "\xf0\x9f\x98\x80"},
    {"LoneHighSurrogate", u"a\xD83D" u"b", "a\xef\xbf\xbd" "b"},
    {"LoneLowSurrogate", u"\xDE00", "\xef\xbf\xbd"},
    {"HighAtTheEnd", u"x\xD83D", "x\xef\xbf\xbd"},
    {"ReversedPair", u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd"},
};

INSTANTIATE_TEST_SUITE_P(Table, Utf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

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
    out.clear();
    corvel::AppendJson(out, r);
    EXPECT_EQ("{\"file\":\"x.jpg\",\"init\":\"0x80070005\"}\n", out);
}

}  // namespace
