// UTF-16 to UTF-8 as the tool writes its output and the stand-in opens files.
#include "platform/Utf8.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* name;
    std::u16string in;
    std::string out;
    bool exact;  // no lone surrogate had to be replaced
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Converts) {
    const Utf8Case& c = GetParam();
    corvel::WText in(c.in.begin(), c.in.end());
    // Text already in the string must survive, since the function appends: "abc" has to give
    // ">abc".
    std::string out = ">";
    EXPECT_EQ(c.exact, corvel::AppendUtf8(out, in.data(), in.size()));
    EXPECT_EQ(">" + c.out, out);
}

// Each unpaired surrogate becomes its own U+FFFD, the bytes EF BF BD, so a reversed pair gives
// two. Some literals are split because a hex escape takes in every hex digit after it: without the
// break, the letter b would join the number.
const Utf8Case kUtf8Cases[] = {
    {"Ascii", u"abc", "abc", true},
    {"TwoAndThreeBytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", true},
    {"SurrogatePair", u"\U0001F600", "\xf0\x9f\x98\x80", true},
    {"LoneHighSurrogate", u"a\xD83D" u"b", "a\xef\xbf\xbd" "b", false},
    {"LoneLowSurrogate", u"\xDE00", "\xef\xbf\xbd", false},
    {"HighAtTheEnd", u"x\xD83D", "x\xef\xbf\xbd", false},
    {"ReversedPair", u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd", false},
};

INSTANTIATE_TEST_SUITE_P(Table, Utf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
