// Every file of the corpus of real photos gives S_OK and sane texts (under ASan and UBSan
// too, in that build).
#include "tests/reliability/HostWalk.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace {

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(CORVEL_CORPUS_DIR)) {
        if (entry.path().extension() == ".jpg") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CorpusFileTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusFileTest, GivesSaneTexts) {
    std::string path = std::string(CORVEL_CORPUS_DIR) + "/" + GetParam();
    // The text in pieces that split it, and in one piece: the same walk either way.
    reliability::HostWalk pieces = reliability::WalkPath(testing_support::WidePath(path), 7);
    reliability::HostWalk whole = reliability::WalkPath(testing_support::WidePath(path), 65536);
    ASSERT_HR(S_OK, pieces.load);
    ASSERT_HR(S_OK, pieces.init);
    EXPECT_EQ("", reliability::WalkProblem(pieces)) << testing_support::Printable(pieces.contents);
    EXPECT_EQ(testing_support::Printable(pieces.contents), testing_support::Printable(whole.contents));
    EXPECT_TRUE(pieces.title == whole.title && pieces.author == whole.author && pieces.comments == whole.comments);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFileTest, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(
                                 static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
