// The registrar: the registry script resource and the parser (both builds); registering and
// unregistering against the stand-in's in-memory registry (native build; the Windows build
// registers against Wine's registry in tests/windows).
#include "filter/CorvelGuids.h"
#include "filter/FormatsSetting.h"
#include "server/FilterScript.h"
#include "server/Registrar.h"
#include "server/ScriptVariables.h"
#include "tests/support/RegistrySnapshot.h"
#include "tests/support/TestSupport.h"

#if !defined(_WIN32)
#include "platform/posix/TestHooks.h"
#endif

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using corvel::ApplyRegistryScript;
using corvel::KeyMark;
using corvel::ParseRegistryScript;
using corvel::RegistryScript;
using corvel::RegistryViews;
using corvel::Replacement;
using corvel::ScriptEntry;
using corvel::ScriptText;
using corvel::ScriptVariables;
using corvel::UnregisterRegistryScript;
using testing_support::CountKeys;
using testing_support::Dump;
using testing_support::Snapshot;

namespace {

// Each char becomes one unit, which is right for ASCII. The scripts, paths and names written in
// these tests keep to it.
ScriptText Wide(const std::string& ascii) { return ScriptText(ascii.begin(), ascii.end()); }

std::string Narrow(const ScriptText& s) {
    std::string out;
    for (WCHAR c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

std::string GuidText(REFGUID guid) {
    WCHAR text[corvel::kGuidTextSize];
    corvel::FormatGuid(guid, text);
    return Narrow(text);
}

// The identifiers as the registry holds them, made from the header as registration makes them.
const std::string kFilter = GuidText(CLSID_JpegFilter);
const std::string kHandler = GuidText(CLSID_JpegPersistentHandler);
const std::string kLibrary = GuidText(LIBID_CORVELLib);
// Written out by hand, and paired with IID_IFilter in kGuidCases, so the expected rows do not rest
// on FormatGuid alone.
const std::string kIFilter = "{89BCB740-6119-101A-BCB7-00DD010655AF}";
const std::string kNullGuid = "{00000000-0000-0000-0000-000000000000}";

// Replacement maps as the caller builds them: names and values in UTF-16.
class Variables {
public:
    // The strings are all stored before any pointer is taken. A push_back can move the vector's
    // elements, and a short string keeps its characters inside itself, so pointers taken in the
    // first loop could be left dangling.
    Variables(std::initializer_list<std::pair<std::string, std::string>> vars) {
        for (auto& v : vars) m_text.push_back({Wide(v.first), Wide(v.second)});
        for (auto& t : m_text) m_map.push_back({t.first.c_str(), t.second.c_str()});
    }
    const Replacement* map() const { return m_map.data(); }
    size_t size() const { return m_map.size(); }

private:
    std::vector<std::pair<ScriptText, ScriptText>> m_text;
    // These entries point into m_text. A copied object would still point at the strings of the one
    // it was copied from, so pass it by reference.
    std::vector<Replacement> m_map;
};

// The caller doubles the quotes of the path before it goes into '%MODULE%'.
const Variables& ModuleVariables() {
    // This path has no quote, so it needs no doubling. Being static, the object lives until the
    // program ends and can be returned by reference.
    static const Variables v{{"Module", "C:\\Program Files\\Corvel\\Corvel.DLL"}};
    return v;
}

// Opened in binary so that CR LF reaches the checks unchanged on Windows too. A file that cannot
// be opened gives an empty string, which the resource tests check for first.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ScriptBytes() { return ReadFileBytes(CORVEL_SOURCE_DIR "/resources/Corvel.rgs"); }

// The script as registration hands it over: converted from the ANSI code page.
ScriptText ScriptResourceText() {
    std::string bytes = ScriptBytes();
    // MultiByteToWideChar fails when given a length of zero, so an empty script is handled before
    // it.
    if (bytes.empty()) return ScriptText();
    // The first call measures and the second converts. As the length is given, no NUL is looked
    // for, counted or added, and the text has exactly `cwc` units.
    int cwc = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    ScriptText text(static_cast<size_t>(cwc), 0);
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], cwc);
    return text;
}

HRESULT Parse(const std::string& script, RegistryScript& out, const Variables& vars = ModuleVariables()) {
    ScriptText text = Wide(script);
    return ParseRegistryScript(text.data(), text.size(), vars.map(), vars.size(), out);
}

// ---- the parse tree as rows: key path | mark | value | data ------------------------------

std::string RootName(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE) return "HKLM";
    if (hKey == HKEY_CLASSES_ROOT) return "HKCR";
    if (hKey == HKEY_CURRENT_USER) return "HKCU";
    if (hKey == HKEY_USERS) return "HKU";
    return "?";
}

// "-" marks a value or data that is absent, which keeps a key without data apart from one whose
// data is the empty string.
std::string Row(const std::string& key, const char* mark, const std::string& value = "-",
                const std::string& data = "-") {
    return key + " | " + mark + " | " + value + " | " + data;
}

// Walks the tree in script order: a key's own row comes first, then the rows of its block. A
// value's row carries the path of the key that holds it, and a value has no block to descend into.
void Flatten(const std::string& path, const std::vector<ScriptEntry>& block, std::vector<std::string>& rows) {
    for (const ScriptEntry& e : block) {
        if (e.fValue) {
            rows.push_back(Row(path, "val", Narrow(e.name), Narrow(e.data)));
            continue;
        }
        std::string key = path + "\\" + Narrow(e.name);
        const char* mark = e.mark == KeyMark::NoRemove ? "NoRemove" : e.mark == KeyMark::ForceRemove ? "ForceRemove"
                                                                                                    : "plain";
        // fHasData tells `A = s ''` from a bare `A`; testing the data for emptiness would make the
        // two look alike.
        rows.push_back(e.fHasData ? Row(key, mark, "(default)", Narrow(e.data)) : Row(key, mark));
        Flatten(key, e.block, rows);
    }
}

std::vector<std::string> Rows(const RegistryScript& script) {
    std::vector<std::string> rows;
    for (const auto& root : script.roots) Flatten(RootName(root.hKey), root.block, rows);
    return rows;
}

// Makes `depth` nested keys below the root. Nested(2) is "HKLM { K { K { } } }": the second loop
// runs once more than the first to close the root's own block.
std::string Nested(size_t depth) {
    std::string s = "HKLM {";
    for (size_t i = 0; i < depth; ++i) s += " K {";
    for (size_t i = 0; i <= depth; ++i) s += " }";
    return s;
}

// ---- the identifiers' text ------------------------------------------------------------------

struct GuidCase {
    const char* text;
    GUID guid;
};

// Every field in its place and order, leading zeros kept, upper case.
const GuidCase kGuidCases[] = {
    {"{01234567-89AB-CDEF-0123-456789ABCDEF}",
     {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}},
    {"{0000010B-0000-0000-C000-000000000046}", IID_IPersistFile},
    {"{89BCB740-6119-101A-BCB7-00DD010655AF}", IID_IFilter},
    {"{00000000-0000-0000-0000-000000000000}", GUID_NULL},
    {"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
     {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
};

TEST(GuidText, IsTheRegistryForm) {
    for (const GuidCase& c : kGuidCases) EXPECT_EQ(c.text, GuidText(c.guid));
#if defined(_WIN32)
    // The platform's own formatting agrees, for the system's identifiers too.
    const GUID ours[] = {CLSID_JpegFilter, CLSID_JpegPersistentHandler, LIBID_CORVELLib};
    for (const GUID& g : ours) {
        WCHAR text[corvel::kGuidTextSize];
        // The 38 characters of the text and its NUL; StringFromGUID2 counts the NUL in what it
        // returns.
        ASSERT_EQ(39, StringFromGUID2(g, text, 39));
        EXPECT_EQ(Narrow(text), GuidText(g));
    }
#endif
}

// ---- the script resource --------------------------------------------------------------------

TEST(RegistryScriptResource, IsTabIndentedCrLfTextWithoutNul) {
    std::string bytes = ScriptBytes();
    ASSERT_FALSE(bytes.empty()) << "cannot read resources/Corvel.rgs";
    EXPECT_EQ(std::string::npos, bytes.find('\0'));
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
    // getline removes the LF, so a line that ended in CR LF has to end in CR here. The assertion
    // stops the test before pop_back could run on an empty line.
    std::istringstream lines(bytes);
    int n = 1;
    for (std::string line; std::getline(lines, line); ++n) {
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "line " << n << " does not end in CR LF";
        line.pop_back();
        EXPECT_EQ(std::string::npos, line.find('\r')) << "line " << n;
        // The first character after the tabs must exist and must not be a space, so blank lines
        // fail as well as lines indented with spaces or with a mix.
        size_t text = line.find_first_not_of('\t');
        EXPECT_TRUE(text != std::string::npos && line[text] != ' ') << "line " << n << " is not indented with tabs";
    }
}

TEST(RegistryScriptResource, ParsesToTheTwentyThreeRows) {
    const std::string clsid = "HKLM\\Software\\Classes\\CLSID\\";
    const std::string filter = clsid + kFilter, handler = clsid + kHandler;
    const std::string classes = "HKLM\\Software\\Classes\\", mime = classes + "MIME\\Database\\Content Type";
    // The rows stand in the order of the script: a key, then what its block holds. Moving an entry
    // in the resource means moving its row here, even if the registry would end up the same.
    const std::vector<std::string> expected = {
        Row("HKLM\\Software", "NoRemove"),
        Row("HKLM\\Software\\Classes", "NoRemove"),
        Row("HKLM\\Software\\Classes\\CLSID", "NoRemove"),
        Row(filter, "ForceRemove", "(default)", "Corvel"),
        Row(filter + "\\InprocServer32", "plain", "(default)", "<module>"),
        Row(filter + "\\InprocServer32", "val", "ThreadingModel", "Both"),
        Row(filter + "\\TypeLib", "plain", "(default)", kLibrary),
        Row(handler, "ForceRemove", "(default)", "Corvel Persistent Handler"),
        Row(handler + "\\PersistentAddinsRegistered", "plain"),
        Row(handler + "\\PersistentAddinsRegistered\\" + kIFilter, "plain", "(default)", kFilter),
        Row(classes + ".jpg", "NoRemove"),
        Row(classes + ".jpg\\PersistentHandler", "plain", "(default)", kHandler),
        Row(classes + ".jpeg", "NoRemove"),
        Row(classes + ".jpeg\\PersistentHandler", "plain", "(default)", kHandler),
        Row(classes + ".jpe", "NoRemove"),
        Row(classes + ".jpe\\PersistentHandler", "plain", "(default)", kHandler),
        Row(classes + ".jfif", "NoRemove"),
        Row(classes + ".jfif\\PersistentHandler", "plain", "(default)", kHandler),
        Row(classes + "MIME", "NoRemove"),
        Row(classes + "MIME\\Database", "NoRemove"),
        Row(mime, "NoRemove"),
        Row(mime + "\\image/jpeg", "NoRemove"),
        Row(mime + "\\image/jpeg", "val", "CLSID", kNullGuid),
    };
    ScriptText text = ScriptResourceText();
    ASSERT_FALSE(text.empty());
    // A text that is no real path, so that the row shows the variable was put in. `variables` is
    // given a pointer to it, so it is declared first and outlives it.
    const ScriptText module = Wide("<module>");
    ScriptVariables variables(module.c_str());
    RegistryScript script;
    ASSERT_HR(S_OK, ParseRegistryScript(text.data(), text.size(), variables.Map(), variables.Count(), script));
    EXPECT_EQ(expected, Rows(script));

    // The script uses every variable registration passes, and no other.
    for (size_t left = 0; left < variables.Count(); ++left) {
        std::vector<Replacement> fewer(variables.Map(), variables.Map() + variables.Count());
        // One variable is dropped in each pass. If the parse still succeeded, the script would not
        // be using it; the successful parse above already shows that it uses no other.
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(left));
        SCOPED_TRACE("without " + Narrow(variables.Map()[left].name));
        EXPECT_HR(DISP_E_EXCEPTION, ParseRegistryScript(text.data(), text.size(), fewer.data(), fewer.size(), script));
    }
}

// ---- scripts that parse -------------------------------------------------------------------

struct GoodCase {
    const char* name;
    std::string script;
    std::vector<std::string> rows;
};
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class RegistrarParseTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(RegistrarParseTest, GivesTheRows) {
    const GoodCase& c = GetParam();
    // Inside a quoted string the doubled quotes of the path read back as single ones. The scripts
    // spell the names %MODULE% and %share%, so a variable is matched whatever its case.
    Variables vars{{"Module", "C:\\Rock''n''Roll\\Corvel.DLL"}, {"Share", "100%"}};
    RegistryScript script;
    ASSERT_HR(S_OK, Parse(c.script, script, vars));
    EXPECT_EQ(c.rows, Rows(script));
}

// Within quotes '' stands for one quote, so 'a ''b''' reads a 'b'. A quoted word is a name even
// where it spells a keyword, and `s` is a type only after an equals sign. A brace standing alone
// opens or closes a block, while {5E1C}x is a name. A root with an empty block gives no rows.
const GoodCase kGoodCases[] = {
    {"QuotedNamesAndData",
     "HKLM { NoRemove 'Content Type' { 'it''s' = s 'a ''b''' { val 'Two Words' = s '' } } }",
     {Row("HKLM\\Content Type", "NoRemove"), Row("HKLM\\Content Type\\it's", "plain", "(default)", "a 'b'"),
      Row("HKLM\\Content Type\\it's", "val", "Two Words", "")}},
    {"KeywordsInAnyCase", "hklm { noremove A { FORCEREMOVE B = S 'x' { VAL v = s 'y' } } }",
     {Row("HKLM\\A", "NoRemove"), Row("HKLM\\A\\B", "ForceRemove", "(default)", "x"),
      Row("HKLM\\A\\B", "val", "v", "y")}},
    {"QuotedKeywordsAreNames", "HKLM { 'val' { 'NoRemove' = s 's' } s = s 'HKLM' }",
     {Row("HKLM\\val", "plain"), Row("HKLM\\val\\NoRemove", "plain", "(default)", "s"),
      Row("HKLM\\s", "plain", "(default)", "HKLM")}},
    {"BracesInNamesAndData", "HKLM { {5E1C}x = s '} {' { {A} } }",
     {Row("HKLM\\{5E1C}x", "plain", "(default)", "} {"), Row("HKLM\\{5E1C}x\\{A}", "plain")}},
    {"SeveralRootsLongAndShortNames",
     "HKEY_LOCAL_MACHINE { A } HKEY_CLASSES_ROOT { B } HKCR { } HKEY_CURRENT_USER { C } HKU { D }",
     {Row("HKLM\\A", "plain"), Row("HKCR\\B", "plain"), Row("HKCU\\C", "plain"), Row("HKU\\D", "plain")}},
    {"EntriesKeepTheirOrder", "HKLM { A { val v1 = s '1' B val v2 = s '2' } C }",
     {Row("HKLM\\A", "plain"), Row("HKLM\\A", "val", "v1", "1"), Row("HKLM\\A\\B", "plain"),
      Row("HKLM\\A", "val", "v2", "2"), Row("HKLM\\C", "plain")}},
    {"AnyWhiteSpace", "\r\n\tHKLM\n{\r\t\fA  =\ts\n'x'\v}\r\n",
     {Row("HKLM\\A", "plain", "(default)", "x")}},
    // The value goes in as it is: its doubled quotes read back as one, its % is not a variable.
    {"Variables", "HKLM { A = s '%MODULE%' { val Share = s '%share% of 100%%' } }",
     {Row("HKLM\\A", "plain", "(default)", "C:\\Rock'n'Roll\\Corvel.DLL"),
      Row("HKLM\\A", "val", "Share", "100% of 100%")}},
    {"EmptyScript", " \r\n", {}},
    {"DeepestNesting", Nested(corvel::kMaxScriptDepth), [] {
         // Builds one row per level, each path one \K longer than the last: HKLM\K, HKLM\K\K and
         // so on to the deepest level allowed.
         std::vector<std::string> rows;
         std::string key = "HKLM";
         for (size_t i = 0; i < corvel::kMaxScriptDepth; ++i) rows.push_back(Row(key += "\\K", "plain"));
         return rows;
     }()},
};
INSTANTIATE_TEST_SUITE_P(Scripts, RegistrarParseTest, ::testing::ValuesIn(kGoodCases),
                         [](const ::testing::TestParamInfo<GoodCase>& i) { return std::string(i.param.name); });

// ---- scripts that do not parse ------------------------------------------------------------

struct BadCase {
    const char* name;
    std::string script;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Each bad script starts with entries that would be written, were the script applied as it
// is read.
const std::string kGoodStart = "HKLM { NoRemove Software { Written = s 'yes' { val V = s 'yes' } ";

// kGoodStart leaves two blocks open, HKLM and Software, so the usual tail "} }" balances the
// braces and leaves the one mistake as the reason to fail. BlockNeverClosed has one brace fewer
// and ExtraClosingBrace one more. In NulEndsTheScript the closing braces come after the NUL and do
// not count. OneTooDeep is one level past the DeepestNesting case that parses, and FarTooDeep
// shows that the limit holds long before the nesting could use up the stack.
const BadCase kBadCases[] = {
    {"UnterminatedQuote", kGoodStart + "Bad = s 'open } }"},
    {"UnterminatedQuotedName", kGoodStart + "'Bad } }"},
    {"BlockNeverClosed", kGoodStart + "}"},
    {"ExtraClosingBrace", kGoodStart + "} } }"},
    {"ValueWithoutEquals", kGoodStart + "Bad { val V s 'x' } } }"},
    {"ValueWithoutData", kGoodStart + "Bad = s } }"},
    {"ValueWithoutType", kGoodStart + "Bad = 'x' } }"},
    {"DataNotQuoted", kGoodStart + "Bad = s x } }"},
    {"DwordData", kGoodStart + "Bad = d '5' } }"},
    {"BinaryData", kGoodStart + "Bad = b '00' } }"},
    {"MultiStringData", kGoodStart + "Bad = m 'x' } }"},
    {"UnknownType", kGoodStart + "Bad = q 'x' } }"},
    {"DefaultAfterBlock", kGoodStart + "Bad { } = s 'x' } }"},
    {"MarkWithoutName", kGoodStart + "NoRemove } }"},
    {"TwoMarks", kGoodStart + "NoRemove ForceRemove Bad } }"},
    {"DeleteMark", kGoodStart + "Delete Old } }"},
    {"EmptyKeyName", kGoodStart + "'' = s 'x' } }"},
    {"KeyNameWithBackslash", kGoodStart + "'a\\b' } }"},
    {"QuoteInBareWord", kGoodStart + "Rock'n = s 'x' } }"},
    {"UndoubledQuoteInData", kGoodStart + "Bad = s 'C:\\Rock'n'Roll' } }"},
    {"UnknownVariable", kGoodStart + "Bad = s '%NOPE%' } }"},
    {"VariableNeverClosed", kGoodStart + "Bad = s '50%' } }"},
    {"NulEndsTheScript", kGoodStart + std::string(1, '\0') + "} }"},
    {"UnknownRoot", "HKLM { A } HKEY_NOWHERE { B }"},
    {"QuotedRoot", "'HKLM' { A }"},
    {"RootWithoutBlock", "HKLM A"},
    {"RootAlone", "HKLM"},
    {"MarkedRoot", "NoRemove HKLM { A }"},
    {"ValueOnRoot", "HKLM { A val V = s 'x' }"},
    {"OneTooDeep", Nested(corvel::kMaxScriptDepth + 1)},
    {"FarTooDeep", Nested(100000)},
};

class RegistrarRejectTest : public ::testing::TestWithParam<BadCase> {
protected:
#if !defined(_WIN32)
    void SetUp() override { PalRegistryReset(); }
    void TearDown() override { PalRegistryReset(); }
#endif
};

TEST_P(RegistrarRejectTest, FailsAndWritesNothing) {
    const BadCase& c = GetParam();
    RegistryScript script;
    EXPECT_HR(DISP_E_EXCEPTION, Parse(c.script, script));
    // The entries read before the mistake must not be left in the output either.
    EXPECT_TRUE(script.roots.empty());
#if !defined(_WIN32)
    ScriptText text = Wide(c.script);
    const Variables& vars = ModuleVariables();
    // The same script is now applied. Its good entries come first, so finding no key at all shows
    // that the whole script is parsed before anything is written.
    EXPECT_HR(DISP_E_EXCEPTION, ApplyRegistryScript(text.data(), text.size(), vars.map(), vars.size(), TRUE));
    EXPECT_EQ(0u, CountKeys(HKEY_LOCAL_MACHINE));
#endif
}
INSTANTIATE_TEST_SUITE_P(Scripts, RegistrarRejectTest, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

}  // namespace

#if !defined(_WIN32)
namespace {

// A key below HKLM, with a string value when `value` is given ("" for the default value).
void Plant(const std::string& path, const char* value = nullptr, const std::string& data = "") {
    HKEY hKey = nullptr;
    // Creates the missing parents too, and opens a key that already exists without touching its
    // values. Planting on a registered key therefore adds to it.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    // A null `value` makes the key alone, while "" writes its default value. A failed assertion in
    // here ends Plant but not the test that called it.
    if (value != nullptr) {
        ScriptText name = Wide(value), text = Wide(data);
        // The size of a REG_SZ is in bytes and takes in the NUL: "y" is written as 4 bytes.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, name.c_str(), 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(text.c_str()),
                                                static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))));
    }
    RegCloseKey(hKey);
}

const std::string kModule = "C:\\Program Files\\Corvel\\Corvel.DLL";
const std::string kClasses = "Software\\Classes\\";
// Built from strings defined above it. Strings at namespace scope are initialised in the order
// they stand in the file, so this must stay below kClasses and kFilter.
const std::string kFilterKey = kClasses + "CLSID\\" + kFilter;
const std::string kHandlerKey = kClasses + "CLSID\\" + kHandler;
const std::string kJpegMime = kClasses + "MIME\\Database\\Content Type\\image/jpeg";
const char* const kExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif"};

// What unregistration leaves: the NoRemove keys.
Snapshot Skeleton() {
    // Maps each key's path below HKLM to its values: seven keys here and one for each of the four
    // extensions, all without values.
    Snapshot s{{"Software", {}}, {"Software\\Classes", {}}, {kClasses + "CLSID", {}}, {kClasses + "MIME", {}},
               {kClasses + "MIME\\Database", {}}, {kClasses + "MIME\\Database\\Content Type", {}}, {kJpegMime, {}}};
    for (const char* ext : kExtensions) s[kClasses + ext] = {};
    return s;
}

Snapshot Registered(const std::string& module = kModule) {
    // Adds ten keys to the eleven of the skeleton, plus the CLSID value on image/jpeg. Those 21
    // keys are the 23 rows of the parse test less its two rows for named values.
    Snapshot s = Skeleton();
    s[kFilterKey] = {{"(default)", "Corvel"}};
    s[kFilterKey + "\\InprocServer32"] = {{"(default)", module}, {"ThreadingModel", "Both"}};
    s[kFilterKey + "\\TypeLib"] = {{"(default)", kLibrary}};
    s[kHandlerKey] = {{"(default)", "Corvel Persistent Handler"}};
    s[kHandlerKey + "\\PersistentAddinsRegistered"] = {};
    s[kHandlerKey + "\\PersistentAddinsRegistered\\" + kIFilter] = {{"(default)", kFilter}};
    for (const char* ext : kExtensions) s[kClasses + ext + "\\PersistentHandler"] = {{"(default)", kHandler}};
    s[kJpegMime]["CLSID"] = kNullGuid;
    return s;
}

// The script resource applied as registration applies it, with the module path's quotes doubled.
HRESULT ApplyScript(BOOL fRegister, const std::string& modulePath = kModule) {
    std::string doubled;
    // A single quote would end the quoted string the path is put into, and the script would no
    // longer parse. C:\Rock'n'Roll goes in as C:\Rock''n''Roll.
    for (char c : modulePath) doubled += c == '\'' ? std::string("''") : std::string(1, c);
    const ScriptText module = Wide(doubled);
    ScriptVariables variables(module.c_str());
    // The resource is read once for all the calls; the module path is not part of it and can
    // differ from call to call.
    static const ScriptText text = ScriptResourceText();
    return ApplyRegistryScript(text.data(), text.size(), variables.Map(), variables.Count(), fRegister);
}

class RegistrarTest : public ::testing::Test {
protected:
    void SetUp() override { PalRegistryReset(); }
    void TearDown() override { PalRegistryReset(); }
};

TEST_F(RegistrarTest, RegisterWritesTheScriptRows) {
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    EXPECT_EQ(Registered(), Dump());
}

TEST_F(RegistrarTest, UnregisterLeavesTheNoRemoveKeys) {
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    EXPECT_HR(S_OK, ApplyScript(FALSE));
    EXPECT_EQ(Skeleton(), Dump());
}

TEST_F(RegistrarTest, UnregisterTwiceOrWithoutRegistrationIsFine) {
    // Nothing is registered yet: the call succeeds, and it must not create the NoRemove keys on
    // its way down the script.
    EXPECT_HR(S_OK, ApplyScript(FALSE));
    EXPECT_EQ(0u, CountKeys(HKEY_LOCAL_MACHINE));
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    EXPECT_HR(S_OK, ApplyScript(FALSE));
    EXPECT_HR(S_OK, ApplyScript(FALSE));
    EXPECT_EQ(Skeleton(), Dump());
}

TEST_F(RegistrarTest, ModulePathWithQuotesIsWrittenUnchanged) {
    const std::string path = "C:\\Rock'n'Roll\\Corvel.DLL";
    ASSERT_HR(S_OK, ApplyScript(TRUE, path));
    EXPECT_EQ(Registered(path), Dump());
}

TEST_F(RegistrarTest, ReRegisteringRebuildsTheForceRemoveKeys) {
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    // Three levels deep, so that deleting the key has to take a whole subtree and not just its
    // direct subkeys.
    Plant(kFilterKey + "\\Added\\Deeper\\Deepest", "x", "y");
    Plant(kFilterKey + "\\InprocServer32", "Extra", "z");
    // This subkey lies under a plain key, yet it goes too, because the handler key above it is
    // marked ForceRemove.
    Plant(kHandlerKey + "\\PersistentAddinsRegistered\\{00000000-1111-2222-3333-444444444444}", "", "other");
    Plant(kHandlerKey, "Stale", "1");
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    EXPECT_EQ(Registered(), Dump());
}

// Keys that others share with us keep what they hold; only our own entries go.
TEST_F(RegistrarTest, NoRemoveKeysKeepWhatOthersPutThere) {
    Plant(kClasses + ".jpg", "", "jpegfile");
    Plant(kClasses + ".jpg", "Content Type", "image/jpeg");
    Plant(kClasses + ".jpg\\OpenWithProgids", "jpegfile", "");
    Plant(kClasses + "CLSID\\{00000000-1111-2222-3333-444444444444}", "", "Another Class");
    Plant(kJpegMime, "Extension", ".jpg");
    Snapshot before = Dump();
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    Snapshot registered = Registered();
    // Adds the planted values to the expected keys. insert leaves a value already there as it is,
    // and [] creates keys that the script does not name, such as OpenWithProgids.
    for (auto& key : before)
        for (auto& value : key.second) registered[key.first].insert(value);
    EXPECT_EQ(registered, Dump());

    EXPECT_HR(S_OK, ApplyScript(FALSE));
    // Starts from the skeleton, then gives the planted keys back the values they had before.
    // Assigning whole keys works because Corvel's own values must be gone by now.
    Snapshot expected = Skeleton();
    for (auto& key : before) expected[key.first] = key.second;
    EXPECT_EQ(expected, Dump());
}

TEST_F(RegistrarTest, EarlierPersistentHandlerIsReplacedAndNotBroughtBack) {
    Plant(kClasses + ".jpg\\PersistentHandler", "", "{11111111-2222-3333-4444-555555555555}");
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    // The earlier handler's data is overwritten in place. Unregistering then removes the key, and
    // the old data does not come back.
    EXPECT_EQ(Registered(), Dump());
    EXPECT_HR(S_OK, ApplyScript(FALSE));
    EXPECT_EQ(Skeleton(), Dump());
}

// A plain key stays while it has subkeys, and so do its parents.
TEST_F(RegistrarTest, KeysOthersAddedSubkeysToStay) {
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    const std::string addin = kHandlerKey + "\\PersistentAddinsRegistered\\{00000000-1111-2222-3333-444444444444}";
    Plant(addin, "", "other");
    EXPECT_HR(S_OK, ApplyScript(FALSE));
    // Unregistering does not delete a ForceRemove key with all it holds, as registering does. The
    // foreign subkey keeps PersistentAddinsRegistered, which in turn keeps the handler key and its
    // value; the filter's own add-in key below it still goes.
    Snapshot expected = Skeleton();
    expected[kHandlerKey] = {{"(default)", "Corvel Persistent Handler"}};
    expected[kHandlerKey + "\\PersistentAddinsRegistered"] = {};
    expected[addin] = {{"(default)", "other"}};
    EXPECT_EQ(expected, Dump());
}

// Without write access to HKLM nothing can be registered, and nothing that was there is lost.
TEST_F(RegistrarTest, ReadOnlyMachineFailsAndChangesNothing) {
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "with an earlier registration" : "without an earlier registration");
        PalRegistryReset();
        // Gives the first pass something to lose, as the registry would otherwise be empty both
        // before and after.
        Plant(kClasses + "CLSID");
        if (earlier) {
            ASSERT_HR(S_OK, ApplyScript(TRUE));
        }
        Snapshot before = Dump();
        // Switched on after the setup, which has to write, and off again before the next pass sets
        // up its own keys.
        PalRegistrySetReadOnly(TRUE);
        EXPECT_HR(DISP_E_EXCEPTION, ApplyScript(TRUE));
        PalRegistrySetReadOnly(FALSE);
        EXPECT_EQ(before, Dump());
    }
}

// What a registration leaves once the keys at and below `key` are gone.
Snapshot Without(Snapshot s, const std::string& key) {
    // Matches the key itself, or a path starting with the key and a backslash, so that CLSIDs
    // survives when CLSID is taken out. `s` is the caller's copy, and erase returns the next
    // iterator to go on from.
    for (auto it = s.begin(); it != s.end();)
        it = it->first == key || it->first.rfind(key + "\\", 0) == 0 ? s.erase(it) : std::next(it);
    return s;
}

const std::string kOtherHandler = "{11111111-2222-3333-4444-555555555555}";
const std::string kOtherClass = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
const std::string kHtmlDocument = "{25336920-03F9-11cf-8FD0-00AA00686F13}";

// A machine as Windows leaves it, where another vendor's handler has .jpg; .jfif is missing.
void PlantWindowsMachine() {
    Plant(kClasses + "CLSID\\{00000000-1111-2222-3333-444444444444}", "", "Another Class");
    for (const char* ext : {".jpg", ".jpeg", ".jpe"}) {
        Plant(kClasses + ext, "", "jpegfile");
        Plant(kClasses + ext, "Content Type", "image/jpeg");
    }
    // Of the three extensions planted here only .jpg has a handler. A failed registration must
    // therefore give .jpg its old data back but delete the handler keys it made for the others.
    Plant(kClasses + ".jpg\\PersistentHandler", "", kOtherHandler);
    Plant(kJpegMime, "CLSID", kHtmlDocument);
    Plant(kJpegMime, "Extension", ".jpg");
}

// A registration that fails at any one of its changes (a key created, a value written) leaves
// the registry as it found it, row for row: keys it created are gone, and every value it wrote
// holds its earlier data again or is gone where there was none. Only the class keys that
// ForceRemove had deleted before the failure stay deleted.
TEST_F(RegistrarTest, FailedRegistrationLeavesTheRegistryAsItWas) {
    const struct {
        const char* name;
        void (*plant)();
    } machines[] = {
        {"an empty registry", [] {}},
        {"another vendor's handler", PlantWindowsMachine},
        {"registered before",
         [] {
             PlantWindowsMachine();
             EXPECT_HR(S_OK, ApplyScript(TRUE));
         }},
    };
    for (const auto& machine : machines) {
        PalRegistryReset();
        machine.plant();
        const Snapshot before = Dump();
        // Read after planting, so the difference below counts just the changes of the
        // registration. One run that succeeds gives the number of points at which a later one can
        // fail.
        const long start = PalRegistryChangeCount();
        ASSERT_HR(S_OK, ApplyScript(TRUE));
        const long changes = PalRegistryChangeCount() - start;
        ASSERT_GT(changes, 0);
        for (long n = 1; n <= changes; ++n) {
            SCOPED_TRACE(std::string(machine.name) + ", failing change " + std::to_string(n) + " of " +
                         std::to_string(changes));
            PalRegistryReset();
            // The same state is planted anew for each n, so the n-th change is the same one as in
            // the counted run.
            machine.plant();
            // Armed after planting, whose own writes would otherwise meet the failure first.
            PalRegistryFailChange(n);
            EXPECT_HR(DISP_E_EXCEPTION, ApplyScript(TRUE));
            PalRegistryFailChange(0);
            const Snapshot after = Dump();
            Snapshot expected = before;
            // A class key that is gone was deleted by ForceRemove, and its subtree is dropped from
            // what is expected. One that is still there has to match its earlier state in full. On
            // the first two machines neither key existed before, so nothing is dropped.
            for (const std::string& key : {kFilterKey, kHandlerKey})
                if (after.count(key) == 0) expected = Without(expected, key);
            EXPECT_EQ(expected, after);
        }
    }
}

TEST_F(RegistrarTest, UnknownVariableWritesNothing) {
    static const ScriptText text = ScriptResourceText();
    // The script asks for %MODULE%; a name that merely begins the same must not be taken for it.
    Variables other{{"ModulePath", kModule}};
    EXPECT_HR(DISP_E_EXCEPTION, ApplyRegistryScript(text.data(), text.size(), other.map(), other.size(), TRUE));
    EXPECT_EQ(0u, CountKeys(HKEY_LOCAL_MACHINE));
}

// ---- two registry views ----------------------------------------------------------------------

// 64-bit Windows keeps Software\Classes\CLSID once per view and shares the script's other
// rows, as registration tells the registrar. The stand-in has one view; a planted key stands
// for what the other view holds.
const std::string kPerView = kClasses + "CLSID";

// An empty argument means the script resource. The checks are EXPECT and not ASSERT because an
// ASSERT needs a function returning void.
RegistryScript ParsedScript(const std::string& script = "") {
    RegistryScript parsed;
    if (script.empty()) {
        static const ScriptText text = ScriptResourceText();
        ScriptText module = Wide(kModule);
        ScriptVariables variables(module.c_str());
        EXPECT_HR(S_OK, ParseRegistryScript(text.data(), text.size(), variables.Map(), variables.Count(), parsed));
    } else {
        EXPECT_HR(S_OK, Parse(script, parsed));
    }
    return parsed;
}

HRESULT UnregisterBesideOtherView(const RegistryScript& script, const std::string& inUse,
                                  REGSAM samOtherView = KEY_WOW64_32KEY) {
    const ScriptText perView = Wide(kPerView), inUseKey = Wide(inUse);
    // The views hold bare pointers, so both strings are kept in locals until the call returns.
    // `inUse` names the key whose presence means that the other view still has the class. The
    // tests below get S_FALSE when it is found and only the per-view part was removed, and S_OK
    // when the whole script was.
    return UnregisterRegistryScript(script, RegistryViews{HKEY_LOCAL_MACHINE, perView.c_str(), inUseKey.c_str(),
                                                          samOtherView});
}

// The other build is still registered: only the class keys go, and the extensions keep their
// handler and image/jpeg its class, which that build needs.
TEST_F(RegistrarTest, SharedRowsStayWhileTheOtherViewHoldsTheClass) {
    ASSERT_HR(S_OK, ApplyScript(TRUE));
    // Planted outside the class keys on purpose: there is one view here, and a key below them
    // would be gone before it was asked for.
    Plant("Other View\\InprocServer32");
    // The two class subtrees are taken out of what registration wrote; the CLSID key above them
    // and the shared rows must stay.
    Snapshot expected = Without(Dump(), kPerView + "\\" + kFilter);
    expected = Without(expected, kPerView + "\\" + kHandler);
    EXPECT_HR(S_FALSE, UnregisterBesideOtherView(ParsedScript(), "Other View\\InprocServer32"));
    EXPECT_EQ(expected, Dump());
}

// Where there is one view (32-bit Windows ignores the view flags) the other view is the
// caller's own, asked only once its class keys are gone: unregistration is the whole script's.
TEST_F(RegistrarTest, OneViewUnregistersEveryRow) {
    for (REGSAM sam : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        SCOPED_TRACE(sam == KEY_WOW64_32KEY ? "asking the 32-bit view" : "asking the 64-bit view");
        PalRegistryReset();
        ASSERT_HR(S_OK, ApplyScript(TRUE));
        // The key asked about is the filter's own InprocServer32. Asked for before the class keys
        // went, it would be found, the answer would be S_FALSE and the shared rows would stay.
        EXPECT_HR(S_OK, UnregisterBesideOtherView(ParsedScript(), kFilterKey + "\\InprocServer32", sam));
        EXPECT_EQ(Skeleton(), Dump());
    }
}

// Unregistering as on one view removes a shared row only while it is still Corvel's: a product
// that took .jpg or image/jpeg's class over after Corvel keeps it. Corvel's handler named in
// lower case is still Corvel's.
TEST_F(RegistrarTest, UnregisterLeavesWhatAnotherProductTookOver) {
    std::string lowerHandler = kHandler;
    // The cast to unsigned char keeps tolower within its defined range, since a plain char may be
    // negative.
    for (char& c : lowerHandler) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct {
        const char* name;
        std::string handler, mimeClass;
        // Whether the planted data counts as another product's and must survive. Empty data counts
        // too: it is no longer what Corvel wrote.
        bool fTheirs;
    } cases[] = {
        {"another product's", kOtherHandler, kOtherClass, true},
        {"emptied by another product", "", "", true},
        {"Corvel's in lower case", lowerHandler, kNullGuid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PalRegistryReset();
        ASSERT_HR(S_OK, ApplyScript(TRUE));
        Plant(kClasses + ".jpg\\PersistentHandler", "", c.handler);
        Plant(kJpegMime, "CLSID", c.mimeClass);
        EXPECT_HR(S_OK, UnregisterBesideOtherView(ParsedScript(), kFilterKey + "\\InprocServer32"));
        Snapshot expected = Skeleton();
        // image/jpeg is a NoRemove key and stays either way, so for it the CLSID value is what
        // tells the cases apart. For .jpg it is the whole PersistentHandler key.
        if (c.fTheirs) {
            expected[kClasses + ".jpg\\PersistentHandler"] = {{"(default)", c.handler}};
            expected[kJpegMime] = {{"CLSID", c.mimeClass}};
        }
        EXPECT_EQ(expected, Dump());
    }
}

// The per-view part is the split key's subtree and nothing else: not a sibling whose name
// starts the same, not a key of that name elsewhere, not another root, and not the keys on the
// way with their values, which stay even when the split key was all they held below them.
// Without the other view, the two parts together remove what one unregistration does.
TEST_F(RegistrarTest, PerViewPartIsTheSplitKeysSubtree) {
    struct Case {
        const char* name;
        const char* script;
        const char* splitKey;  // as the script spells it
    } cases[] = {
        {"look-alikes",
         "HKLM { Software { classes { clsid { {A} = s 'a' { InprocServer32 = s 'm' } }"
         " CLSIDs { Kept = s 'k' } Other { CLSID { {B} = s 'b' } } } } }"
         " HKCU { Software { Classes { CLSID { {C} = s 'c' } } } }",
         "Software\\classes\\clsid"},
        {"keys on the way",
         "HKLM { Software { val Owner = s 'x' Classes { val Shared = s 'y' CLSID { {A} = s 'a' } } } }",
         "Software\\Classes\\CLSID"},
    };
    auto userKeyExists = [] {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{C}", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return false;
        RegCloseKey(hKey);
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegistryScript parsed = ParsedScript(c.script);
        PalRegistryReset();
        ASSERT_HR(S_OK, ApplyRegistryScript(parsed, TRUE));
        Plant("InUse");
        const bool fUser = userKeyExists();
        Snapshot expected = Without(Dump(), c.splitKey);
        EXPECT_HR(S_FALSE, UnregisterBesideOtherView(parsed, "InUse"));
        EXPECT_EQ(expected, Dump());
        EXPECT_EQ(fUser, userKeyExists());

        PalRegistryReset();
        ASSERT_HR(S_OK, ApplyRegistryScript(parsed, TRUE));
        ASSERT_HR(S_OK, ApplyRegistryScript(parsed, FALSE));
        Snapshot once = Dump();
        PalRegistryReset();
        ASSERT_HR(S_OK, ApplyRegistryScript(parsed, TRUE));
        EXPECT_HR(S_OK, UnregisterBesideOtherView(parsed, "InUse"));
        EXPECT_EQ(once, Dump());
        EXPECT_FALSE(userKeyExists());
    }
}

// ---- image/jpeg's class ----------------------------------------------------------------------

// Registration and unregistration as the DLL runs them, on one view.
HRESULT RegisterFilter(corvel::FormatSet formats = corvel::FormatSet::None) {
    RegistryScript script = ParsedScript();
    return corvel::RegisterFilterScript(script, formats);
}

HRESULT UnregisterFilter(const std::string& inUse = kFilterKey + "\\InprocServer32") {
    const ScriptText perView = Wide(kPerView), inUseKey = Wide(inUse);
    return corvel::UnregisterFilterScript(
        ParsedScript(), RegistryViews{HKEY_LOCAL_MACHINE, perView.c_str(), inUseKey.c_str(), KEY_WOW64_32KEY});
}

// image/jpeg's values; a null one is left out.
void PlantContentType(const char* extension, const char* clsid) {
    Plant(kJpegMime);
    if (extension != nullptr) Plant(kJpegMime, "Extension", extension);
    if (clsid != nullptr) Plant(kJpegMime, "CLSID", clsid);
}

Snapshot WithContentType(Snapshot s, const char* extension, const char* clsid) {
    s[kJpegMime].clear();
    if (extension != nullptr) s[kJpegMime]["Extension"] = extension;
    if (clsid != nullptr) s[kJpegMime]["CLSID"] = clsid;
    return s;
}

// The null class leads hosts that go by content type to the extension image/jpeg names: it is
// written only where that is one of Corvel's extensions, and elsewhere image/jpeg is left as it
// is, a missing one not even made. Unregistration gives back the HTML Document class where it
// removed the null class, and nothing where it did not.
TEST_F(RegistrarTest, ContentTypeClassOnlyWhereTheTypeNamesOurExtension) {
    const std::string html = kHtmlDocument, null = kNullGuid;
    const struct {
        const char* name;
        bool fKey;  // image/jpeg is there before registration
        const char* extension;
        const char* before;  // its class; nullptr: none
        const char* registered;
        const char* unregistered;
    } cases[] = {
        {"names .jpg, HTML class (Windows)", true, ".jpg", html.c_str(), null.c_str(), html.c_str()},
        {"names .JFIF", true, ".JFIF", html.c_str(), null.c_str(), html.c_str()},
        {"names .jpg, no class", true, ".jpg", nullptr, null.c_str(), html.c_str()},
        {"names no extension, HTML class", true, nullptr, html.c_str(), html.c_str(), html.c_str()},
        {"names no extension, no class", true, nullptr, nullptr, nullptr, nullptr},
        {"names another type's extension", true, ".png", html.c_str(), html.c_str(), html.c_str()},
        {"names an empty extension", true, "", nullptr, nullptr, nullptr},
        {"no image/jpeg (a fresh Wine prefix)", false, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PalRegistryReset();
        if (c.fKey) PlantContentType(c.extension, c.before);
        const std::string mime = kClasses + "MIME";
        ASSERT_HR(S_OK, RegisterFilter());
        Snapshot registered = c.fKey ? WithContentType(Registered(), c.extension, c.registered)
                                     : Without(Registered(), mime);
        EXPECT_EQ(registered, Dump());
        ASSERT_HR(S_OK, UnregisterFilter());
        Snapshot unregistered = c.fKey ? WithContentType(Skeleton(), c.extension, c.unregistered)
                                       : Without(Skeleton(), mime);
        EXPECT_EQ(unregistered, Dump());
    }
}

// What happened to the class between registration and unregistration: the HTML Document class
// comes back only in place of Corvel's null class, once no other view needs it.
TEST_F(RegistrarTest, UnregisteringRestoresOnlyWhatRegistrationChanged) {
    const std::string html = kHtmlDocument, null = kNullGuid;
    const struct {
        const char* name;
        bool fRegistered;
        const char* between;  // the class set after registration; "": deleted; nullptr: left
        bool fOtherView;
        const char* after;
    } cases[] = {
        {"Corvel's null class", true, nullptr, false, html.c_str()},
        {"deleted since", true, "", false, nullptr},
        {"another product's since", true, kOtherClass.c_str(), false, kOtherClass.c_str()},
        {"the other view still registered", true, nullptr, true, null.c_str()},
        {"never registered, HTML class", false, html.c_str(), false, html.c_str()},
        {"never registered, no class", false, "", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PalRegistryReset();
        PlantContentType(".jpg", kHtmlDocument.c_str());
        if (c.fRegistered) {
            ASSERT_HR(S_OK, RegisterFilter());
        }
        if (c.between != nullptr && *c.between != 0) Plant(kJpegMime, "CLSID", c.between);
        if (c.between != nullptr && *c.between == 0) {
            HKEY hKey = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(kJpegMime).c_str(), 0, KEY_ALL_ACCESS, &hKey));
            RegDeleteValueW(hKey, Wide("CLSID").c_str());
            RegCloseKey(hKey);
        }
        if (c.fOtherView) Plant("Other View\\InprocServer32");
        EXPECT_HR(c.fOtherView ? S_FALSE : S_OK, UnregisterFilter(c.fOtherView ? "Other View\\InprocServer32"
                                                                                : kFilterKey + "\\InprocServer32"));
        testing_support::Values expected = {{"Extension", ".jpg"}};
        if (c.after != nullptr) expected["CLSID"] = c.after;
        EXPECT_EQ(expected, Dump()[kJpegMime]);
    }
}

// ---- the formats' extensions -----------------------------------------------------------------

corvel::FormatSet Formats(const char* list) {
    return corvel::ParseFormats(list, std::char_traits<char>::length(list)).formats;
}

const std::string kNullHandler = "{098F2470-BAE0-11CD-B579-08002B30BFEB}";

// What registration and unregistration leave where image/jpeg names no extension: no MIME rows.
Snapshot RegisteredHere() { return Without(Registered(), kClasses + "MIME"); }
Snapshot SkeletonHere() { return Without(Skeleton(), kClasses + "MIME"); }

// Each name binds its own extensions and no others; with none named, the rows are today's
// alone. Unregistering takes the new keys away again, every one of them Corvel's.
TEST_F(RegistrarTest, FormatsBindTheirExtensions) {
    const struct {
        const char* setting;
        std::vector<const char*> extensions;
    } cases[] = {
        {"", {}},
        {"png", {".png"}},
        {"tiff heif", {".tif", ".tiff", ".dng", ".heic", ".heif", ".hif"}},
        {"webp,avif;xmp", {".webp", ".avif", ".xmp"}},
        {"all", {".tif", ".tiff", ".dng", ".png", ".webp", ".heic", ".heif", ".hif", ".avif", ".xmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Formats = \"") + c.setting + "\"");
        PalRegistryReset();
        ASSERT_HR(S_OK, RegisterFilter(Formats(c.setting)));
        Snapshot expected = RegisteredHere();
        for (const char* ext : c.extensions) {
            expected[kClasses + ext] = {};
            expected[kClasses + ext + "\\PersistentHandler"] = {{"(default)", kHandler}};
        }
        EXPECT_EQ(expected, Dump());
        EXPECT_HR(S_OK, UnregisterFilter());
        EXPECT_EQ(SkeletonHere(), Dump());
    }
}

// A machine as Windows leaves it, with the formats' extensions in every state Corvel meets:
// the null handler (one beside a value of the platform's), another product's handler, an empty
// handler row, an extension with no handler, and the rest missing.
void PlantFormatsMachine() {
    Plant(kClasses + ".tif", "Content Type", "image/tiff");
    Plant(kClasses + ".tif\\PersistentHandler", "", kNullHandler);
    Plant(kClasses + ".dng\\PersistentHandler", "", "{098f2470-bae0-11cd-b579-08002b30bfeb}");
    Plant(kClasses + ".dng\\PersistentHandler", "OriginalPersistentHandler", kNullHandler);
    Plant(kClasses + ".png", "", "pngfile");
    Plant(kClasses + ".png\\PersistentHandler", "", kOtherHandler);
    Plant(kClasses + ".heic\\PersistentHandler", "", "");
    Plant(kClasses + ".webp", "Content Type", "image/webp");
}

// Corvel takes what is free and leaves another product's rows; uninstalling, once or after a
// second registration, gives every row back as it was: the null handler in its own spelling,
// the platform's value beside it, and no key that Corvel made.
TEST_F(RegistrarTest, FormatsTakeOnlyFreeExtensionsAndUnregisteringGivesThemBack) {
    for (int registrations : {1, 2}) {
        SCOPED_TRACE(std::to_string(registrations) + " registrations");
        PalRegistryReset();
        PlantFormatsMachine();
        const Snapshot before = Dump();
        for (int i = 0; i < registrations; ++i) {
            ASSERT_HR(S_OK, RegisterFilter(corvel::FormatSet::All));
        }
        Snapshot expected = RegisteredHere();
        for (auto& key : before) expected[key.first] = key.second;
        for (const char* ext : {".tif", ".tiff", ".dng", ".webp", ".heif", ".hif", ".avif", ".xmp"})
            expected[kClasses + ext + "\\PersistentHandler"]["(default)"] = kHandler;
        for (const char* ext : {".tiff", ".heif", ".hif", ".avif", ".xmp"}) expected[kClasses + ext] = {};
        expected[kClasses + ".tif\\PersistentHandler"]["CorvelEarlier"] = kNullHandler;
        expected[kClasses + ".dng\\PersistentHandler"]["CorvelEarlier"] = "{098f2470-bae0-11cd-b579-08002b30bfeb}";
        EXPECT_EQ(expected, Dump());

        EXPECT_HR(S_OK, UnregisterFilter());
        expected = SkeletonHere();
        for (auto& key : before) expected[key.first] = key.second;
        EXPECT_EQ(expected, Dump());
    }
}

// While the other build is registered the extensions keep Corvel's handler, which that build
// needs; once it is gone too, they get back what they had.
TEST_F(RegistrarTest, FormatsRowsStayWhileTheOtherViewHoldsTheClass) {
    PlantFormatsMachine();
    const Snapshot before = Dump();
    ASSERT_HR(S_OK, RegisterFilter(corvel::FormatSet::All));
    Plant("Other View\\InprocServer32");
    const Snapshot registered = Dump();
    EXPECT_HR(S_FALSE, UnregisterFilter("Other View\\InprocServer32"));
    Snapshot shared = Dump();
    for (auto& key : registered) {
        if (key.first.rfind(kClasses + ".", 0) == 0) {
            EXPECT_EQ(key.second, shared[key.first]) << key.first;
        }
    }
    EXPECT_HR(S_OK, UnregisterFilter());
    Snapshot expected = SkeletonHere();
    for (auto& key : before) expected[key.first] = key.second;
    expected["Other View"] = {};
    expected["Other View\\InprocServer32"] = {};
    EXPECT_EQ(expected, Dump());
}

// A registration that fails at any one of its changes, the formats' rows among them, leaves
// every row as it found it.
TEST_F(RegistrarTest, FailedFormatsRegistrationLeavesTheRegistryAsItWas) {
    for (bool earlier : {false, true}) {
        PalRegistryReset();
        PlantFormatsMachine();
        if (earlier) {
            ASSERT_HR(S_OK, RegisterFilter(corvel::FormatSet::Png | corvel::FormatSet::Tiff));
        }
        const Snapshot before = Dump();
        const long start = PalRegistryChangeCount();
        ASSERT_HR(S_OK, RegisterFilter(corvel::FormatSet::All));
        const long changes = PalRegistryChangeCount() - start;
        for (long n = 1; n <= changes; ++n) {
            SCOPED_TRACE(std::string(earlier ? "registered before" : "first registration") + ", failing change " +
                         std::to_string(n) + " of " + std::to_string(changes));
            PalRegistryReset();
            PlantFormatsMachine();
            if (earlier) {
                ASSERT_HR(S_OK, RegisterFilter(corvel::FormatSet::Png | corvel::FormatSet::Tiff));
            }
            PalRegistryFailChange(n);
            EXPECT_HR(DISP_E_EXCEPTION, RegisterFilter(corvel::FormatSet::All));
            PalRegistryFailChange(0);
            const Snapshot after = Dump();
            Snapshot expected = before;
            for (const std::string& key : {kFilterKey, kHandlerKey})
                if (after.count(key) == 0) expected = Without(expected, key);
            EXPECT_EQ(expected, after);
        }
    }
}
}  // namespace
#endif
