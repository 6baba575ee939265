// Written texts as one line each ("field number:text"), so that a failed comparison shows the
// whole list the readers gave beside the one the test expected.
#pragma once

#include "filter/WrittenTexts.h"
#include "tests/support/TestSupport.h"

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct ExpectedText {
    corvel::Written field;
    std::u16string text;
};

inline std::string Listing(const corvel::WrittenTexts& texts) {
    std::ostringstream out;
    for (const corvel::WrittenText& t : texts) out << static_cast<int>(t.field) << ":" << Printable(t.text) << "\n";
    return out.str();
}

inline std::string ExpectedListing(const std::vector<ExpectedText>& expected) {
    corvel::WrittenTexts texts;
    for (const ExpectedText& e : expected) texts.push_back({e.field, W(e.text)});
    return Listing(texts);
}

}  // namespace testing_support
