// The Formats setting: the list's words, the value as a registry view holds it, the process's
// reading of it, and one object told its own formats.
#include "filter/FormatsSetting.h"
#include "filter/IMetadataMode.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corvel::FormatSet;
using testing_support::FilterHandle;
using testing_support::W;

namespace {

// Checks how a list of format names becomes a FormatSet and how that set reaches a filter object.
// The parsing and extension tests work on plain strings and run on every platform; each ParseCase
// row goes through both the wide and the byte form of ParseFormats. The registry tests are built
// only off Windows, and write the value under HKEY_LOCAL_MACHINE, with the fixture removing it
// after each test. The last test also depends on state shared by the whole process, since
// ProcessFormats keeps its first answer.
struct ParseCase {
    const char* name;
    const char16_t* text;
    FormatSet formats;
    // The words that name no format, in list order and with their letter case kept.
    std::vector<std::u16string> unknown;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Space, tab, comma and semicolon separate words, and a run of them counts as one, so " ,; \t"
// holds no words at all. An unknown word doesn't spoil its neighbours: "png,ALL,gif" still gives
// every format and reports only gif.
const ParseCase kParseCases[] = {
    {"Empty", u"", FormatSet::None, {}},
    {"SeparatorsOnly", u" ,; \t", FormatSet::None, {}},
    {"OneName", u"png", FormatSet::Png, {}},
    {"AnyLetterCase", u"TIFF,Png", FormatSet::Tiff | FormatSet::Png, {}},
    {"EverySeparatorAndRuns", u" heif;avif  xmp,,webp\t",
     FormatSet::Heif | FormatSet::Avif | FormatSet::Xmp | FormatSet::Webp, {}},
    {"All", u"all", FormatSet::All, {}},
    {"AllBesideANameAndAnUnknown", u"png,ALL,gif", FormatSet::All, {u"gif"}},
    {"UnknownKeptAsWrittenInOrder", u"JPEG png Tif", FormatSet::Png, {u"JPEG", u"Tif"}},
    {"NamePrefixIsNoName", u"pn pngs", FormatSet::None, {u"pn", u"pngs"}},
    {"OtherPunctuationIsPartOfAWord", u"png|tiff", FormatSet::None, {u"png|tiff"}},
};

class FormatsParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FormatsParseTest, GivesTheFormatsAndTheUnknownWords) {
    const ParseCase& c = GetParam();
    const auto list = corvel::ParseFormats(W(c.text));
    EXPECT_EQ(static_cast<unsigned>(c.formats), static_cast<unsigned>(list.formats));
    std::vector<std::u16string> unknown;
    // Copied unit by unit into char16_t strings, so that the result has the same type as the
    // expected list.
    for (const auto& word : list.unknown) unknown.emplace_back(word.begin(), word.end());
    EXPECT_EQ(c.unknown, unknown);
    // The tool parses its argument in bytes by the same rule.
    std::string narrow;
    // The cast loses nothing because the texts in the table are ASCII; a case with a wider
    // character would reach the byte parser as something else.
    for (const char16_t* p = c.text; *p != 0; ++p) narrow += static_cast<char>(*p);
    EXPECT_EQ(static_cast<unsigned>(c.formats), static_cast<unsigned>(corvel::ParseFormats(narrow).formats));
}

INSTANTIATE_TEST_SUITE_P(Lists, FormatsParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatsExtensions, EachExtensionToItsFormat) {
    // The whole extension must match, dot included, in any letter case: ".ti" and ".tiffs" give
    // None although ".tif" and ".tiff" are known, and so does "png" without its dot.
    const struct {
        const char* ext;
        FormatSet format;
    } cases[] = {
        {".tif", FormatSet::Tiff}, {".TIFF", FormatSet::Tiff}, {".dng", FormatSet::Tiff},
        {".png", FormatSet::Png},  {".webp", FormatSet::Webp}, {".heic", FormatSet::Heif},
        {".HEIF", FormatSet::Heif}, {".hif", FormatSet::Heif}, {".avif", FormatSet::Avif},
        {".xmp", FormatSet::Xmp},  {".jpg", FormatSet::None},  {".ti", FormatSet::None},
        {".tiffs", FormatSet::None}, {"png", FormatSet::None}, {"", FormatSet::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(static_cast<unsigned>(c.format),
                  static_cast<unsigned>(corvel::FormatOfExtension(c.ext, std::char_traits<char>::length(c.ext))));
    }
}

#if !defined(_WIN32)

// Removes the value but leaves the key. If the key can't be opened there is nothing to do, so this
// can be called whether or not a test wrote anything.
void DeleteSetting() {
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, corvel::kMetadataKey, 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
        RegDeleteValueW(hKey, corvel::kFormatsValue);
        RegCloseKey(hKey);
    }
}

// A failed ASSERT returns from this helper only, not from the test that called it, so callers wrap
// the call in ASSERT_NO_FATAL_FAILURE to stop there too.
void WriteSetting(DWORD type, const WString& data) {
    HKEY hKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, corvel::kMetadataKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &hKey, nullptr));
    // The size is in bytes and counts the terminating null, as the registry expects for strings:
    // "png" is stored as 4 * sizeof(WCHAR) bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, corvel::kFormatsValue, 0, type,
                                            reinterpret_cast<const BYTE*>(data.c_str()),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))));
    RegCloseKey(hKey);
}

class FormatsSettingTest : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a value written by one test isn't left for the
    // next.
    void TearDown() override { DeleteSetting(); }
};

TEST_F(FormatsSettingTest, ReadsTheValue) {
    // The fields present and understood differ: a value of another type, or one that is too long,
    // is present but not understood, whereas an empty list is understood as no formats. The 300
    // commas would parse as an empty list, so understood being false shows that the length alone
    // rejects them. With "png gif", png still counts although the value as a whole is not
    // understood.
    const struct {
        const char* name;
        bool present;
        DWORD type;
        std::u16string data;
        FormatSet formats;
        bool understood;
        size_t unknown;
    } cases[] = {
        {"absent", false, REG_SZ, u"", FormatSet::None, false, 0},
        {"a list", true, REG_SZ, u"tiff, heif", FormatSet::Tiff | FormatSet::Heif, true, 0},
        {"all", true, REG_SZ, u"All", FormatSet::All, true, 0},
        {"empty", true, REG_SZ, u"", FormatSet::None, true, 0},
        {"an unknown name beside a known one", true, REG_SZ, u"png gif", FormatSet::Png, false, 1},
        {"not a string", true, REG_EXPAND_SZ, u"png", FormatSet::None, false, 0},
        {"longer than any list", true, REG_SZ, std::u16string(300, u','), FormatSet::None, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without a value; otherwise a row with present set to false could read
        // what an earlier one wrote.
        DeleteSetting();
        if (c.present) {
            ASSERT_NO_FATAL_FAILURE(WriteSetting(c.type, W(c.data)));
        }
        const corvel::FormatsSetting setting = corvel::ReadFormatsSetting(0);
        EXPECT_EQ(static_cast<unsigned>(c.formats), static_cast<unsigned>(setting.formats));
        EXPECT_EQ(c.present, setting.present);
        EXPECT_EQ(c.understood, setting.understood);
        EXPECT_EQ(c.unknown, setting.unknown.size());
    }
}

// The process keeps what it first read; an object told its formats reads those instead, and
// one told nothing reads as the process does.
TEST_F(FormatsSettingTest, ReadOncePerProcessAndToldPerObject) {
    // Another test in the same process may already have caused the first read, so this takes
    // whatever answer is kept and assumes no particular one.
    const FormatSet first = corvel::ProcessFormats();
    // Writes a list that must parse to something other than first: "all" when first is None, an
    // empty list otherwise. A second read of the registry would therefore change the answer below.
    ASSERT_NO_FATAL_FAILURE(WriteSetting(REG_SZ, W(first == FormatSet::None ? u"all" : u"")));
    EXPECT_EQ(static_cast<unsigned>(first), static_cast<unsigned>(corvel::ProcessFormats()));

    FilterHandle h;
    IFormatsMode* pFormats = nullptr;
    ASSERT_HR(S_OK, h->QueryInterface(IID_IFormatsMode, reinterpret_cast<void**>(&pFormats)));
    DWORD dw = 0xFFFF;
    EXPECT_HR(S_OK, pFormats->GetFormats(&dw));
    EXPECT_EQ(static_cast<DWORD>(first), dw);
    EXPECT_EQ(first == FormatSet::All, h.peer().ReadsFormat(FormatSet::Png));

    const DWORD told = static_cast<DWORD>(FormatSet::Png | FormatSet::Xmp);
    EXPECT_HR(S_OK, pFormats->SetFormats(told));
    EXPECT_HR(S_OK, pFormats->GetFormats(&dw));
    EXPECT_EQ(told, dw);
    EXPECT_TRUE(h.peer().ReadsFormat(FormatSet::Png));
    EXPECT_TRUE(h.peer().ReadsFormat(FormatSet::Xmp));
    EXPECT_FALSE(h.peer().ReadsFormat(FormatSet::Tiff));
    // None has no bits, so a plain test that the asked bits are all set would say yes for it;
    // ReadsFormat must say no.
    EXPECT_FALSE(h.peer().ReadsFormat(FormatSet::None));

    // Bits that name no format are refused and change nothing; so is a missing out-pointer.
    EXPECT_HR(E_INVALIDARG, pFormats->SetFormats(static_cast<DWORD>(FormatSet::All) + 1));
    EXPECT_HR(S_OK, pFormats->GetFormats(&dw));
    EXPECT_EQ(told, dw);
    EXPECT_HR(E_POINTER, pFormats->GetFormats(nullptr));
    // Zero is a valid set with no formats, not an invalid argument, and it replaces the set told
    // before.
    EXPECT_HR(S_OK, pFormats->SetFormats(0));
    EXPECT_FALSE(h.peer().ReadsFormat(FormatSet::Png));
    // Gives back the reference that QueryInterface added.
    pFormats->Release();
}

#endif

}  // namespace
