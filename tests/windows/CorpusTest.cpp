// The real photos under Windows: every one gives S_OK. (Wine's GDI+ reports no property items
// for JPEG content, so their texts are checked natively.)
#include "platform/Utf8.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The corpus folder of the source tree, through Wine's Z: drive, which maps the Unix root.
std::wstring CorpusFolder() {
    std::wstring path = L"Z:" CORVEL_CORPUS_DIR_W;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

TEST(WindowsCorpus, EveryPhotoGivesSOk) {
    std::wstring folder = CorpusFolder();
    WIN32_FIND_DATAW found;
    HANDLE hFind = FindFirstFileW((folder + L"\\*.jpg").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFind) << "no corpus at " << testing_support::Printable(folder);
    std::vector<std::wstring> files;
    do files.push_back(folder + L"\\" + found.cFileName);
    while (FindNextFileW(hFind, &found));
    FindClose(hFind);
    EXPECT_EQ(45u, files.size());
    for (const std::wstring& file : files) {
        SCOPED_TRACE(corvel::WideToUtf8(file));
        EXPECT_HR(S_OK, testing_support::WalkFile(file).init);
    }
}

}  // namespace
