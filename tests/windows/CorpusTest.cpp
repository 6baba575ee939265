// The real photos under Windows: every one gives S_OK, by name and through a stream over it
// alike. (Wine's GDI+ reports no property items for JPEG content, so their texts are checked
// natively; TIFF content is harvested both ways in the unit tests.)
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

TEST(WindowsCorpus, EveryPhotoGivesSOkEitherWay) {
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
        testing_support::FileRecord byName = testing_support::WalkFile(file);
        EXPECT_HR(S_OK, byName.init);
        IStream* pStream = testing_support::OpenFileStream(file);
        ASSERT_NE(nullptr, pStream);
        testing_support::FileRecord byStream = testing_support::WalkStream(pStream);
        pStream->Release();
        EXPECT_HR(S_OK, byStream.init);
        EXPECT_EQ(testing_support::Texts(byName), testing_support::Texts(byStream));
    }
}

}  // namespace
