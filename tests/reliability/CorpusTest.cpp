// Every file of the corpus of real photos gives S_OK and sane texts (under ASan and UBSan
// too, in that build).
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace {

using testing_support::Contents;
using testing_support::FileRecord;
using testing_support::Insistent;
using testing_support::Printable;
using testing_support::Texts;
using testing_support::WalkFile;
using testing_support::WalkProblem;
using testing_support::WidePath;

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
    FileRecord pieces = WalkFile(WidePath(path), Insistent(7));
    FileRecord whole = WalkFile(WidePath(path), Insistent(65536));
    ASSERT_HR(S_OK, pieces.load);
    ASSERT_HR(S_OK, pieces.init);
    EXPECT_EQ("", WalkProblem(pieces)) << Printable(Contents(pieces));
    EXPECT_EQ(Texts(whole), Texts(pieces));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFileTest, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(
                                 static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
