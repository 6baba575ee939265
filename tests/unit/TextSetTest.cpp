// The extra chunks' dedupe: the text set whatever the texts' hashes (its own key, and texts made
// to collide), and the contents' lines against a plain search of the contents text.
#include "filter/ContentsLines.h"
#include "filter/TextSet.h"
#include "tests/fixtures/CostlyFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using corvel::ContentsLines;
using corvel::TextSet;
using corvel::TextView;
using testing_support::Printable;
using testing_support::W;

namespace {

uint64_t SameHash(TextView) { return 0x1234; }

struct HashCase {
    const char* name;
    TextSet::Hasher hash;
    bool fOrdered;  // the set must have turned ordered once it holds the texts (else either may be)
};
void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }

class TextSetTest : public ::testing::TestWithParam<HashCase> {};

// 3000 texts, each offered twice (the second time from another string), and the empty text.
TEST_P(TextSetTest, KeepsEachTextOnceInTheOrderItCame) {
    std::vector<WString> texts = {WString()};
    for (int i = 0; i < 3000; ++i) texts.push_back(W(u"t" + std::u16string(i % 7, u'-')) + WString(1, WCHAR('0' + i % 10)) +
                                                   W(std::u16string(1, static_cast<char16_t>(0x100 + i))));
    std::vector<WString> again(texts);
    TextSet set(4, GetParam().hash);
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(set.Insert(texts[i])) << i;
        ASSERT_FALSE(set.Insert(again[i / 2])) << i;
    }
    EXPECT_EQ(texts.size(), set.size());
    if (GetParam().fOrdered) {
        EXPECT_TRUE(set.IsOrdered());
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(i, set.Find(again[i])) << i;
        EXPECT_EQ(i, set.Add(again[i])) << i;
        EXPECT_EQ(Printable(texts[i]), Printable(WString(set[i]))) << i;
    }
    EXPECT_FALSE(set.Contains(W(u"t0")));
    EXPECT_EQ(TextSet::kNotFound, set.Find(W(u"absent")));
}

const HashCase kHashCases[] = {
    {"ProcessKey", TextSet::ProcessHash, false},
    {"EveryTextOneHash", SameHash, true},
};
INSTANTIATE_TEST_SUITE_P(Hashes, TextSetTest, ::testing::ValuesIn(kHashCases),
                         [](const ::testing::TestParamInfo<HashCase>& info) { return info.param.name; });

// Texts of one length that all hash alike cost a probe sequence of at most kMaxProbe, then the
// ordered set's O(log n) comparisons each: not one comparison with every text before.
TEST(TextSetCost, TextsThatCollideCostLogarithmicComparisons) {
    const size_t n = 20000;
    std::vector<WString> texts;
    for (size_t i = 0; i < n; ++i) texts.push_back(W(u"collides-") + WString(1, WCHAR(0x4E00 + i % 20000)));
    TextSet set(n, SameHash);
    for (const WString& t : texts) set.Insert(t);
    for (const WString& t : texts) ASSERT_TRUE(set.Contains(t));
    const double log2n = std::log2(static_cast<double>(n));
    // A map's walk costs a few comparisons a level (libc++'s more than libstdc++'s); a
    // comparison with every text before would be 2 * 10^8.
    EXPECT_LT(set.Comparisons(), static_cast<size_t>(8 * n * (log2n + 2)) + TextSet::kMaxProbe * TextSet::kMaxProbe);
}

// The texts that the former unkeyed hash filed alike spread under the process's key: none
// shares a hash with another, so no text is compared whole.
TEST(TextSetCost, TextsAlikeUnderAnUnkeyedHashSpread) {
    std::vector<std::u16string> alike = fixtures::AlikeTexts(20000);
    std::vector<WString> texts;
    for (const std::u16string& t : alike) texts.push_back(W(t));
    TextSet set(8);
    for (const WString& t : texts) ASSERT_TRUE(set.Insert(t));
    EXPECT_FALSE(set.IsOrdered());
    EXPECT_EQ(0u, set.Comparisons());
}

// ---- the contents' lines ---------------------------------------------------------------------

// The rule as a search of the contents text: the text found after a line end (or at the start)
// and followed by one.
bool SearchHoldsLines(const WString& contents, const WString& text) {
    const WString lineEnd = W(u"\r\n");
    for (size_t at = contents.find(text); at != WString::npos; at = contents.find(text, at + 1)) {
        if ((at == 0 || (at >= 2 && contents.compare(at - 2, 2, lineEnd) == 0)) &&
            contents.compare(at + text.size(), 2, lineEnd) == 0)
            return true;
    }
    return false;
}

struct LinesCase {
    const char* name;
    const char16_t* contents;
    const char16_t* text;
    bool fHeld;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

const LinesCase kLinesCases[] = {
    {"FirstTwoLines", u"a\r\nb\r\nc\r\n", u"a\r\nb", true},
    {"LastTwoLines", u"a\r\nb\r\nc\r\n", u"b\r\nc", true},
    {"AllLines", u"a\r\nb\r\nc\r\n", u"a\r\nb\r\nc", true},
    {"LinesApart", u"a\r\nb\r\nc\r\n", u"a\r\nc", false},
    {"LinesInAnotherOrder", u"a\r\nb\r\nc\r\n", u"b\r\na", false},
    {"MoreLinesThanTheContents", u"a\r\nb\r\n", u"a\r\nb\r\na", false},
    {"PartOfALine", u"ab\r\nc\r\n", u"b\r\nc", false},
    {"ALineNotInTheContents", u"a\r\nb\r\n", u"a\r\nx", false},
    {"EmptyLineBetween", u"x\r\n\r\ny\r\n", u"x\r\n\r\ny", true},
    {"LastLineWithoutLineEnd", u"a\r\nb", u"a\r\nb", false},
    {"RepeatedLinesRunThatIsThere", u"a\r\na\r\na\r\nb\r\n", u"a\r\na\r\nb", true},
    {"RepeatedLinesRunLongerThanThere", u"a\r\na\r\nb\r\na\r\n", u"a\r\na\r\na", false},
    {"OneLineHoldsACarriageReturn", u"a\r\r\nb\r\n", u"a\r\r\nb", true},
    {"NoContents", u"", u"a\r\nb", false},
};

class ContentsLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ContentsLinesTest, TellsWholeLinesSideBySide) {
    const LinesCase& c = GetParam();
    const WString contents = W(c.contents), text = W(c.text);
    ASSERT_EQ(c.fHeld, SearchHoldsLines(contents, text)) << "the case itself";
    TextSet set(4);
    ContentsLines lines(contents, set);
    EXPECT_EQ(c.fHeld, lines.HoldsLines(text));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentsLinesTest, ::testing::ValuesIn(kLinesCases),
                         [](const ::testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

// Contents and texts made of a few short lines, CR and LF among them, so that runs repeat and
// overlap: the lines' answer is the search's on every one.
TEST(ContentsLinesAgainstSearch, AgreeOnMadeContents) {
    const std::u16string pieces[] = {u"a", u"b", u"ab", u"", u"\r", u"\n", u"a\r", u"\nb"};
    std::mt19937 random(20270104);
    auto piece = [&] { return pieces[random() % std::size(pieces)]; };
    size_t cHeld = 0;
    for (int round = 0; round < 400; ++round) {
        std::u16string contents;
        for (size_t n = random() % 14; n-- > 0;) contents += piece() + u"\r\n";
        if (random() % 4 == 0) contents += piece();
        const WString wideContents = W(contents);
        TextSet set(4);
        ContentsLines lines(wideContents, set);
        for (int t = 0; t < 25; ++t) {
            std::u16string text = piece();
            for (size_t n = 1 + random() % 4; n-- > 0;) text += u"\r\n" + piece();
            const WString wideText = W(text);
            bool fHeld = SearchHoldsLines(wideContents, wideText);
            cHeld += fHeld;
            ASSERT_EQ(fHeld, lines.HoldsLines(wideText))
                << "contents " << Printable(wideContents) << ", text " << Printable(wideText);
        }
    }
    EXPECT_GT(cHeld, 100u);  // the made cases reach both answers
}

}  // namespace
