// Shared helpers for the unit tests of both builds.
#pragma once

#include "filter/JpegFilter.h"
#include "platform/Utf8.h"
#include "server/Module.h"
#include "tests/fixtures/FixtureBuilder.h"
#include "tests/support/ResultAssertions.h"

#include <string>

// Tests read and set the filter's state through this peer.
struct JpegFilterPeer {
    JpegFilter& f;
    WString& Contents() { return f.m_strContents; }
    WString& Text(corvel::Field field) { return f.FieldText(field); }
    ULONG& Chunk() { return f.m_nChunk; }
    ULONG& TextPos() { return f.m_cwcTextPos; }
    bool& ValueReturned() { return f.m_fValueReturned; }
    LPWSTR FileName() { return f.m_pszFileName; }
    ULONG_PTR GdiplusToken() { return f.m_gdiplusToken; }
    CRITICAL_SECTION& Lock() { return f.m_csFilter; }
    // What the setting on adds.
    bool& People() { return f.m_fPeople; }
    WString& XpKeywords() { return f.m_strXpKeywords; }
    WString& DescriptiveValue(size_t i) { return f.m_astrDescriptiveValues[i]; }
    std::vector<WString>& Keywords() { return f.m_vecKeywords; }
    WString& Extra() { return f.m_strExtra; }
    bool ReadsFormat(corvel::FormatSet format) { return f.ReadsFormat(format); }
};

namespace testing_support {

// UTF-16 <-> WString (WCHAR is wchar_t on Windows, char16_t natively; both 16-bit).
inline WString W(const std::u16string& s) { return WString(s.begin(), s.end()); }
inline std::u16string U(const WString& s) { return std::u16string(s.begin(), s.end()); }
// ASCII/UTF-8 file paths as the host would pass them.
inline WString WidePath(const std::string& utf8) { return corvel::Utf8ToWide(utf8); }
// Printable form of a UTF-16 text for failure messages.
std::string Printable(const WString& s);

// A plain filter object, owned by the test.
class FilterHandle {
public:
    FilterHandle();
    ~FilterHandle();
    FilterHandle(const FilterHandle&) = delete;
    FilterHandle& operator=(const FilterHandle&) = delete;

    IFilter* filter() const { return m_pFilter; }
    IPersistFile* persist() const { return m_pPersist; }
    IPersistStream* persistStream() const { return m_pPersistStream; }
    IInitializeWithStream* initializeWithStream() const { return m_pInitialize; }
    JpegFilterPeer peer() const { return JpegFilterPeer{*static_cast<JpegFilter*>(m_pFilter)}; }
    IFilter* operator->() const { return m_pFilter; }

private:
    IFilter* m_pFilter = nullptr;
    IPersistFile* m_pPersist = nullptr;
    IPersistStream* m_pPersistStream = nullptr;
    IInitializeWithStream* m_pInitialize = nullptr;
};

// An image holding the layout's tags, in the form this build's GDI+ reads: JPEG natively,
// TIFF under Windows (Wine's GDI+ gives property items for TIFF content only). A file's name
// ends in .jpg either way: the filter goes by content.
fixtures::Bytes ImageBytes(const fixtures::ExifLayout& layout);
std::string WriteImage(const fixtures::TempDir& dir, const std::string& name, const fixtures::ExifLayout& layout);

// A read-only stream over the file, as a host opens one to bind a filter by stream; null
// (and a test failure) when it cannot be opened. The caller holds its one reference.
IStream* OpenFileStream(const WString& path);

// Tests whether the lock can be taken from another thread right now.
bool LockIsFree(CRITICAL_SECTION& cs);

}  // namespace testing_support
