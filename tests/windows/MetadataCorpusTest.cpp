// Real photos under Windows with the Metadata setting on: what people wrote is read from the
// JPEG's own segments, not through GDI+, so these are the DLL's checks on real JPEG content
// (Wine's GDI+ gives no property items for it: the tags' texts stay empty here). By name and
// through a stream alike; with the setting off the four chunks alone.
#include "platform/Utf8.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using testing_support::Printable;

std::wstring CorpusFile(const wchar_t* name) {
    std::wstring path = L"Z:" CORVEL_CORPUS_DIR_W L"/";
    path += name;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

struct PhotoCase {
    const wchar_t* file;
    const wchar_t* title;                 // the Title value: a fallback, since Wine gives no tags
    std::vector<std::wstring> keywords;   // some of the Keywords value
    std::vector<std::wstring> lines;      // some lines of the written text chunk
};

const PhotoCase kPhotos[] = {
    // XMP and IIM written by a photo program over a Canon 600D's EXIF.
    {L"xp-canon-600d-squirrel.jpg", L"Squirrel at berkely", {L"Alvin the Squirrel", L"Berkley", L"USA"},
     {L"Berkeley", L"Patrik"}},
    // IIM and XMP with many keywords.
    {L"xp-title-nikon-d2x-iptc.jpg", L"drp2091169d", {L"Lincoln Memorial", L"stone sculpture"},
     {L"Washington", L"Julie Doe"}},
};

bool HasLine(const WString& text, const std::wstring& line) {
    const WString needle = WString(line.begin(), line.end()) + L"\r\n";
    for (size_t at = text.find(needle); at != WString::npos; at = text.find(needle, at + 1))
        if (at == 0 || text.compare(at - 2, 2, L"\r\n") == 0) return true;
    return false;
}

TEST(WindowsMetadataCorpus, WhatPeopleWroteByNameAndByStream) {
    for (const PhotoCase& c : kPhotos) {
        for (bool byStream : {false, true}) {
            SCOPED_TRACE(corvel::WideToUtf8(c.file) + (byStream ? " by stream" : " by name"));
            corvel::FileRecord r = testing_support::WalkMetadata(CorpusFile(c.file), true, byStream);
            ASSERT_HR(S_OK, r.init);
            ASSERT_EQ(6u, r.chunks.size());
            EXPECT_EQ(Printable(WString(c.title)), Printable(testing_support::Value(r, PIDSI_TITLE)));
            const corvel::ChunkRecord& keywords = r.chunks[4];
            EXPECT_EQ(static_cast<PROPID>(PIDSI_KEYWORDS), keywords.stat.attribute.psProperty.propid);
            EXPECT_EQ(VT_VECTOR | VT_LPWSTR, keywords.valueType);
            for (const std::wstring& k : c.keywords) {
                bool found = false;
                for (const corvel::WText& s : keywords.strings) found = found || s == corvel::WText(k.begin(), k.end());
                EXPECT_TRUE(found) << corvel::WideToUtf8(k);
            }
            const corvel::ChunkRecord& written = r.chunks[5];
            EXPECT_EQ(CHUNK_TEXT, written.stat.flags);
            EXPECT_EQ(6u, written.stat.idChunkSource);
            for (const std::wstring& line : c.lines) EXPECT_TRUE(HasLine(written.text, line)) << corvel::WideToUtf8(line);
        }
    }
}

TEST(WindowsMetadataCorpus, SettingOffGivesTheFourChunks) {
    for (const PhotoCase& c : kPhotos) {
        SCOPED_TRACE(corvel::WideToUtf8(c.file));
        corvel::FileRecord r = testing_support::WalkMetadata(CorpusFile(c.file), false, false);
        ASSERT_HR(S_OK, r.init);
        EXPECT_EQ(4u, r.chunks.size());
        EXPECT_EQ(Printable(WString()), Printable(testing_support::Value(r, PIDSI_TITLE)));
    }
}

// Init holds no file past its return, with the setting on: the photo can be deleted at once
// (Windows refuses to delete a file someone holds open without sharing deletion).
TEST(WindowsMetadataCorpus, InitHoldsNoFile) {
    wchar_t folder[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, folder));
    const std::wstring copy = std::wstring(folder) + L"corvel-metadata-held.jpg";
    ASSERT_TRUE(CopyFileW(CorpusFile(kPhotos[0].file).c_str(), copy.c_str(), FALSE));
    {
        testing_support::FilterHandle h;
        IMetadataMode* pMode = nullptr;
        ASSERT_HR(S_OK, h->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&pMode)));
        pMode->SetMetadataMode(TRUE);
        pMode->Release();
        ASSERT_HR(S_OK, h.persist()->Load(copy.c_str(), 0));
        ULONG flags = 0;
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        EXPECT_TRUE(DeleteFileW(copy.c_str())) << "error " << GetLastError();
    }
    DeleteFileW(copy.c_str());
}

}  // namespace
