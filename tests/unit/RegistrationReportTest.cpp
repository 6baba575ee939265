// corvel-dump --registration over the stand-in registry: Corvel registered by its own script,
// then one link of the chain broken, replaced or taken by another product at a time; the PE
// headers the report reads of the DLL; the class ids it parses.
#include "filter/CorvelGuids.h"
#include "platform/posix/TestHooks.h"
#include "filter/FormatsSetting.h"
#include "server/FilterScript.h"
#include "server/Registrar.h"
#include "server/ScriptVariables.h"
#include "tests/fixtures/FixtureBuilder.h"
#include "tools/DumpFormat.h"
#include "tools/PeImage.h"
#include "tools/RegistrationReport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using corvel::WText;
using fixtures::Bytes;

// PeImage writes these values into headers and the report's cases compare what is read back. A DLL
// and a program differ only in the 0x2000 bit, since kDll also carries the bit that kExe has.
constexpr uint16_t kX86 = 0x014C, kX64 = 0x8664, kArm64 = 0xAA64;
constexpr uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr uint16_t kDll = 0x2000 | 0x0002, kExe = 0x0002;

// Has to be the text form of CLSID_JpegFilter: the ParseGuid test compares the two, and the
// report's cases build their registry paths from this string.
const std::string kFilter = "{5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65}";
const std::string kHandler = "{A83F20D6-1C7B-4E59-9D3A-60B2E4C8F117}";
// A path relative to a handler's class key. The default value of CLSID\handler\kAddin names the
// filter class, which is the link between handler and filter that the cases below break or
// replace.
const std::string kAddin = "PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}";
const std::string kMime = "MIME\\Database\\Content Type\\image/jpeg";
// Another product's persistent handler and filter class, and a class with a handler.
const std::string kOtherHandler = "{11111111-2222-3333-4444-555555555555}";
const std::string kOtherFilter = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
const std::string kDocumentClass = "{BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF}";

// Widens char by char without decoding, so it is right for ASCII only. Paths, class ids and the
// registration script all pass through it.
WText Wide(const std::string& ascii) { return WText(ascii.begin(), ascii.end()); }

// Stores the low byte first, as PE headers do: 0x8664 becomes 64 86. There is no bounds check, so
// the caller ensures that at + 1 lies inside the buffer.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The headers of a PE image: DOS header, PE header at e_lfanew, file header, optional
// header's magic; what a loader reads first.
Bytes PeImage(uint16_t machine, uint16_t magic, uint16_t characteristics, uint32_t lfanew = 0x80,
              size_t size = 0x200) {
    // The zero fill leaves each header field not set below at 0. The buffer must hold at least
    // 0x40 bytes, because the offset at 0x3C is written before any size check.
    Bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, lfanew);
    // The 26 bytes are the signature (4), the file header (20) and the magic (2). At 0x200 - 26
    // exactly 26 remain and the last byte written is 0x1FF; at 0x200 - 25 only the DOS part is
    // returned. Testing lfanew > size first keeps the unsigned subtraction from wrapping for
    // offsets such as 0xFFFFFFF0.
    if (lfanew > size || size - lfanew < 26) return b;
    b[lfanew] = 'P';
    b[lfanew + 1] = 'E';
    Put16(b, lfanew + 4, machine);
    // The optional header's size has to agree with its magic: 0xF0 for PE32+, 0xE0 for anything
    // else, which includes the 0x107 of the RomImage case.
    Put16(b, lfanew + 4 + 16, magic == kPe32Plus ? 0xF0 : 0xE0);
    Put16(b, lfanew + 4 + 18, characteristics);
    Put16(b, lfanew + 4 + 20, magic);
    return b;
}

// ---- PE headers --------------------------------------------------------------------------

struct PeCase {
    // Also becomes the test's name through the generator at INSTANTIATE_TEST_SUITE_P, so it must
    // be unique and hold only letters, digits and underscores.
    const char* name;
    Bytes bytes;
    bool image;
    const char* machine;  // when an image; else a part of why not
    // Compared only when image is true. A machine the parser has no name for still counts as an
    // image and has 0 bits, as UnknownMachine expects.
    unsigned bits = 0;
    bool dll = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the struct with its bytes.
void PrintTo(const PeCase& c, std::ostream* os) { *os << c.name; }

// Takes the image by value, so the change is made to a copy and calls can be nested to alter
// several bytes.
Bytes Edited(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

// The refused images each spoil one thing in an otherwise complete header. NoOptionalHeader zeroes
// bytes 0x94 and 0x95, the optional header's size field, and leaves the magic at 0x20B, so the
// refusal has to come from the size. The two last cases pair a machine with the magic of the other
// width.
const PeCase kPeCases[] = {
    {"X86Dll", PeImage(kX86, kPe32, kDll), true, "x86", 32, true},
    {"X64Dll", PeImage(kX64, kPe32Plus, kDll), true, "x64", 64, true},
    {"Arm64Dll", PeImage(kArm64, kPe32Plus, kDll), true, "ARM64", 64, true},
    {"X64Program", PeImage(kX64, kPe32Plus, kExe), true, "x64", 64, false},
    {"UnknownMachine", PeImage(0x5032, kPe32, kDll), true, "machine 0x5032", 0, true},
    // The headers end exactly at the end of what was read.
    {"HeadersAtTheVeryEnd", PeImage(kX64, kPe32Plus, kDll, 0x200 - 26), true, "x64", 64, true},
    {"NoMz", Edited(PeImage(kX64, kPe32Plus, kDll), 0, 'X'), false, "no MZ header"},
    {"ShorterThanTheDosHeader", Bytes{'M', 'Z', 0, 0}, false, "no MZ header"},
    {"PeHeaderBeyondTheEnd", PeImage(kX64, kPe32Plus, kDll, 0x1000), false, "beyond"},
    {"PeHeaderCutShort", PeImage(kX64, kPe32Plus, kDll, 0x200 - 25), false, "beyond"},
    {"OffsetThatWrapsAround", PeImage(kX64, kPe32Plus, kDll, 0xFFFFFFF0u), false, "beyond"},
    {"NoPeSignature", Edited(PeImage(kX64, kPe32Plus, kDll), 0x81, 'X'), false, "no PE signature"},
    {"RomImage", PeImage(kX64, 0x107, kDll), false, "no PE32 or PE32+"},
    {"NoOptionalHeader", Edited(Edited(PeImage(kX64, kPe32Plus, kDll), 0x80 + 20, 0), 0x80 + 21, 0), false,
     "no PE32 or PE32+"},
    {"X86CodeInPe32Plus", PeImage(kX86, kPe32Plus, kDll), false, "damaged"},
    {"X64CodeInPe32", PeImage(kX64, kPe32, kDll), false, "damaged"},
};

class PeHeadersTest : public ::testing::TestWithParam<PeCase> {};

TEST_P(PeHeadersTest, ReadsOnlyWhatIsThere) {
    const PeCase& c = GetParam();
    corvel::PeHeaders headers;
    std::string why;
    // A copy of exactly the case's bytes, so that ASan sees any read beyond them.
    std::vector<unsigned char> data(c.bytes.begin(), c.bytes.end());
    // Fatal, because the branches below read either headers or why, and each is meaningful only
    // for the matching outcome.
    ASSERT_EQ(c.image, corvel::ParsePeHeaders(data.data(), data.size(), headers, why)) << why;
    if (c.image) {
        EXPECT_EQ(c.machine, corvel::PeMachineName(headers.machine));
        EXPECT_EQ(c.bits, corvel::PeMachineBits(headers.machine));
        EXPECT_EQ(c.dll, headers.dll);
    } else {
        // For a refused image the machine field holds a fragment of the expected reason, so the
        // wording around it can change without breaking the case.
        EXPECT_NE(std::string::npos, why.find(c.machine)) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, PeHeadersTest, ::testing::ValuesIn(kPeCases),
                         [](const ::testing::TestParamInfo<PeCase>& i) { return std::string(i.param.name); });

// ---- class ids -----------------------------------------------------------------------------

TEST(ParseGuid, ReadsTheRegistryFormOnly) {
    GUID guid;
    ASSERT_TRUE(corvel::ParseGuid(Wide(kFilter), guid));
    EXPECT_TRUE(guid == CLSID_JpegFilter);
    // Hex digits in lower case have to give the same id as the upper-case form.
    ASSERT_TRUE(corvel::ParseGuid(Wide("{5e1c7a42-93d0-4b6f-a2e8-7c04d91f3b65}"), guid));
    EXPECT_TRUE(guid == CLSID_JpegFilter);
    // The refused forms are: empty, no braces, a digit too few, a digit too many, a hyphen one
    // place late at the right total length, a letter that is not hex, parentheses for braces, and
    // a plus sign where a digit belongs, which a strtoul-style conversion would accept.
    for (const char* bad : {"", "5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65", "{5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B6}",
                            "{5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B655}", "{5E1C7A42-93D0-4B6F-A2E87-C04D91F3B65}",
                            "{5E1C7A42-93D0-4B6F-A2E8-7C04D91F3BG5}", "(5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65)",
                            "{+E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65}"})
        EXPECT_FALSE(corvel::ParseGuid(Wide(bad), guid)) << bad;
}

// ---- the report ----------------------------------------------------------------------------

// HKEY_CLASSES_ROOT\key's value set (created as needed), or the key deleted with its subkeys.
void SetString(const std::string& key, const char* name, const std::string& value) {
    HKEY hKey = nullptr;
    // Opens the key if it exists and creates it with its missing parents if not. A failed ASSERT
    // here leaves only this helper, not the test that called it, which goes on with the failure
    // recorded.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, Wide(key).c_str(), 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &hKey, nullptr));
    const WText data = Wide(value);
    const WText valueName = name != nullptr ? Wide(name) : WText();
    // A null name writes the key's default value, which is where the chain keeps its class ids and
    // the DLL's path. The size is in bytes and includes the terminating null, so "Both" is stored
    // as 5 WCHARs.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, name != nullptr ? valueName.c_str() : nullptr, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(data.c_str()),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))));
    RegCloseKey(hKey);
}

void DeleteTree(const std::string& key) {
    HKEY hKey = nullptr;
    // A key that is not there is no failure, so a case can delete a tree without knowing whether
    // registration made it.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(key).c_str(), 0, KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS) return;
    std::vector<std::string> children;
    WCHAR name[256];
    // The names are gathered before anything is deleted, since removing a subkey during the
    // enumeration would shift the indexes and skip some.
    for (DWORD i = 0;; ++i) {
        // In and out: the call needs the buffer's capacity and returns the name's length without
        // the null, so it has to be set again on every turn.
        DWORD cch = 256;
        if (RegEnumKeyExW(hKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.push_back(corvel::WideToUtf8(WText(name, cch)));
    }
    RegCloseKey(hKey);
    // Subkeys go first because RegDeleteKeyW refuses a key that still has some. For .dng that
    // means .dng\PersistentHandler, then .dng itself.
    for (const std::string& child : children) DeleteTree(key + "\\" + child);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, Wide(key).c_str())) << key;
}

// Corvel's registration as DllRegisterServer applies it, from resources/Corvel.rgs.
void RegisterCorvel(const std::string& modulePath) {
    std::ifstream in(CORVEL_SOURCE_DIR "/resources/Corvel.rgs", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A script that could not be opened reads as no bytes at all, so this catches a wrong source
    // directory before the registry is touched.
    ASSERT_FALSE(bytes.empty());
    const WText script = Wide(bytes);  // the script is ASCII
    const WText module = Wide(modulePath);
    corvel::ScriptVariables variables(module.c_str());
    ASSERT_EQ(S_OK, corvel::ApplyRegistryScript(script.data(), script.size(), variables.Map(), variables.Count(),
                                                TRUE));
}

// The machine the stand-in view's hosts run, this build's own.
const uint16_t kOwnMachine = corvel::VisibleRegistryViews()[0].machine;
// Follows the build's pointer size, so that the registered DLL is one this build's view accepts:
// PE32+ for 64-bit, PE32 for 32-bit.
const uint16_t kOwnMagic = sizeof(void*) == 8 ? kPe32Plus : kPe32;
const uint16_t kOtherMachine = sizeof(void*) == 8 ? kX86 : kX64;
const uint16_t kOtherMagic = sizeof(void*) == 8 ? kPe32 : kPe32Plus;
// On an x64 build this is ARM64 and on an ARM64 build x64, so the width matches and the machine
// alone is wrong.
const uint16_t kSameWidthMachine = kOwnMachine == kArm64 ? kX64 : kArm64;

struct Env {
    fixtures::TempDir dir;
    std::string module;  // the registered DLL, a PE image of this build's bitness
};

// Another product's handler and filter for .jpg, served by the same DLL file.
void OtherProductFilter(Env& e, const std::string& handlerOf) {
    // Lays down a whole second chain: the default value of handlerOf names the handler, its add-in
    // key names the filter, and the filter's InprocServer32 names the DLL. Because that is
    // e.module, set beforehand, the file checks still pass and only the owner differs.
    SetString(handlerOf, nullptr, kOtherHandler);
    SetString("CLSID\\" + kOtherHandler + "\\" + kAddin, nullptr, kOtherFilter);
    SetString("CLSID\\" + kOtherFilter + "\\InprocServer32", nullptr, e.module);
}

// One change to a working registration and what a single row must then say. The members with
// defaults describe the common case, a chain that reaches Corvel's filter class.
struct ReportCase {
    const char* name;
    std::function<void(Env&)> change;  // after registration and image/jpeg's Extension
    const char* type;                  // the row looked at
    bool ok;
    std::string problem;  // a part of it; "@" stands for the module's path
    // False both when the chain ends at another product's filter and when it breaks before a
    // filter class is known. ClassWithoutServer keeps it true, because Corvel's class was already
    // reached there.
    bool corvel = true;
    // True only when a content type was resolved through its CLSID value and not through its
    // Extension.
    bool byContentClass = false;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// The expected texts are built from the constants above during static initialisation, so this
// table must stay below them. Changes under CLSID\kHandler or CLSID\kFilter hit each type that
// leads there, while one to .jpg\PersistentHandler leaves the other extensions alone.
const ReportCase kReportCases[] = {
    {"Registered", [](Env&) {}, ".jfif", true, ""},
    {"NothingRegistered", [](Env&) { PalRegistryReset(); }, ".jpe", false,
     "HKEY_CLASSES_ROOT\\.jpe\\PersistentHandler is missing", false},
    {"HandlerWithoutFilter", [](Env&) { DeleteTree("CLSID\\" + kHandler + "\\PersistentAddinsRegistered"); },
     ".jpg", false, "names no IFilter: HKEY_CLASSES_ROOT\\CLSID\\" + kHandler + "\\" + kAddin + " is missing", false},
    {"FilterNotAClassId", [](Env&) { SetString("CLSID\\" + kHandler + "\\" + kAddin, nullptr, "Corvel"); }, ".jpg",
     false, "is not a class id: 'Corvel'", false},
    {"ClassWithoutServer", [](Env&) { DeleteTree("CLSID\\" + kFilter + "\\InprocServer32"); }, ".jpeg", false,
     "has no in-process server: HKEY_CLASSES_ROOT\\CLSID\\" + kFilter + "\\InprocServer32 is missing"},
    {"DllGone", [](Env& e) { std::remove(e.module.c_str()); }, ".jpg", false,
     "the filter's DLL '@' (HKEY_CLASSES_ROOT\\CLSID\\" + kFilter + "\\InprocServer32) is missing"},
    {"DllIsAFolder", [](Env& e) { SetString("CLSID\\" + kFilter + "\\InprocServer32", nullptr, e.dir.path()); },
     ".jpg", false, "is not a file"},
    {"NotAnImage", [](Env& e) { fixtures::WriteFile(e.module, Bytes{'h', 'e', 'l', 'l', 'o'}); }, ".jpg", false,
     "is not a PE image (no MZ header)"},
    {"OtherBitness", [](Env& e) { fixtures::WriteFile(e.module, PeImage(kOtherMachine, kOtherMagic, kDll)); },
     ".jpg", false, std::string("code: the stand-in view's hosts run ") + (sizeof(void*) == 8 ? "x64" : "x86") +
                        " code and load only " + (sizeof(void*) == 8 ? "x64" : "x86") + " DLLs"},
    {"AProgram", [](Env& e) { fixtures::WriteFile(e.module, PeImage(kOwnMachine, kOwnMagic, kExe)); }, ".jpg", false,
     "is a program, not a DLL"},
    // Of the view's width but for another machine: an ARM64 DLL where the hosts run x64 code,
    // as a registration by hand from the zip's wrong folder leaves it (on ARM64, an x64 DLL).
    {"SameWidthOtherMachine",
     [](Env& e) { fixtures::WriteFile(e.module, PeImage(kSameWidthMachine, kOwnMagic, kDll)); }, ".jpg", false,
     std::string("is ") + (kSameWidthMachine == kArm64 ? "ARM64" : "x64") +
         " code: the stand-in view's hosts run " + (kSameWidthMachine == kArm64 ? "x64" : "ARM64") +
         " code and load only " + (kSameWidthMachine == kArm64 ? "x64" : "ARM64") + " DLLs"},
    {"AnotherProductsFilter", [](Env& e) { OtherProductFilter(e, ".jpg\\PersistentHandler"); }, ".jpg", true, "",
     false},
    // image/jpeg: by its Extension when its class is the null class, as Corvel registers it.
    {"ContentTypeByExtension", [](Env&) {}, "image/jpeg", true, ""},
    {"ContentTypeExtensionBroken", [](Env&) { SetString(kMime, "Extension", ".nothing"); }, "image/jpeg", false,
     "HKEY_CLASSES_ROOT\\.nothing\\PersistentHandler is missing", false},
    {"ContentTypeByItsClass",
     [](Env& e) {
         // The Extension value .jpg stays in place and still leads to Corvel. The row is expected
         // to show the other product's filter, which proves that a class with a handler wins over
         // the extension.
         SetString(kMime, "CLSID", kDocumentClass);
         OtherProductFilter(e, "CLSID\\" + kDocumentClass + "\\PersistentHandler");
     },
     "image/jpeg", true, "", false, true},
    // A class without a handler leads nowhere, so hosts go on to the extension.
    {"ContentTypeClassWithoutHandler", [](Env&) { SetString(kMime, "CLSID", kDocumentClass); }, "image/jpeg", true,
     ""},
    {"ContentTypeNamesNothing", [](Env&) { DeleteTree(kMime); SetString(kMime, "CLSID", "{00000000-0000-0000-0000-000000000000}"); },
     "image/jpeg", false, "names no class with a PersistentHandler (its CLSID value) and no extension", false},
    {"ContentTypeMissing", [](Env&) { DeleteTree(kMime); }, "image/jpeg", false,
     "HKEY_CLASSES_ROOT\\" + kMime + " is missing", false},
};

// Serves the TEST_P cases and the TEST_F tests further down. The latter have no parameter, so they
// must not call GetParam().
class RegistrationReportTest : public ::testing::TestWithParam<ReportCase> {
protected:
    void SetUp() override { PalRegistryReset(); }
    void TearDown() override { PalRegistryReset(); }
};

// The order matters: the DLL is written, then registered, then image/jpeg gets its Extension, and
// only then does change run, so that it can undo or overwrite any of these. The report is read
// last and sees the final state.
std::vector<corvel::RegistrationRow> Registered(Env& e, const std::function<void(Env&)>& change) {
    e.module = e.dir.File("Corvel.DLL", PeImage(kOwnMachine, kOwnMagic, kDll));
    RegisterCorvel(e.module);
    // As Windows has it.
    SetString(kMime, "Extension", ".jpg");
    change(e);
    // Static, so the list of views is built once and outlives the rows handed back.
    static const std::vector<corvel::RegistryView> views = corvel::VisibleRegistryViews();
    return corvel::ReportRegistration(views);
}

TEST_P(RegistrationReportTest, FollowsTheChainAsFarAsItGoes) {
    const ReportCase& c = GetParam();
    Env e;
    const std::vector<corvel::RegistrationRow> rows = Registered(e, c.change);
    // The rows are .jpg, .jpeg, .jpe, .jfif and image/jpeg. Their number stays five even with
    // nothing registered, since a missing link is reported on its row and does not remove it.
    ASSERT_EQ(5u, rows.size());
    const corvel::RegistrationRow* row = nullptr;
    for (const corvel::RegistrationRow& r : rows)
        if (r.type == c.type) row = &r;
    ASSERT_NE(nullptr, row);
    std::string problem = c.problem;
    // The module's path lies in a temporary directory and is known only now, so the table's "@" is
    // filled in here. Only the first one is replaced.
    if (size_t at = problem.find('@'); at != std::string::npos) problem.replace(at, 1, e.module);
    EXPECT_EQ(c.ok, row->ok) << row->problem;
    if (c.ok) {
        EXPECT_EQ("", row->problem);
        EXPECT_EQ(e.module, row->file);
        EXPECT_EQ(sizeof(void*) == 8 ? "x64" : "x86", row->machine);
        // OtherProductFilter writes no ThreadingModel, so the value is checked only where Corvel's
        // own script registered the class.
        if (c.corvel) {
            EXPECT_EQ("Both", corvel::WideToUtf8(row->chain.threadingModel));
        }
    } else {
        EXPECT_NE(std::string::npos, row->problem.find(problem)) << row->problem;
    }
    EXPECT_EQ(c.corvel, row->corvel);
    EXPECT_EQ(c.byContentClass, row->byContentClass);
}

INSTANTIATE_TEST_SUITE_P(Chains, RegistrationReportTest, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

// What a program reads: every key on every row, null where the chain did not reach.
TEST_F(RegistrationReportTest, JsonHasEveryKeyOnEveryRow) {
    Env e;
    const std::vector<corvel::RegistrationRow> rows =
        Registered(e, [](Env&) { DeleteTree("CLSID\\" + kHandler + "\\PersistentAddinsRegistered"); });
    std::string jpg, mime;
    // Rows are picked by position here: 0 is .jpg and 4 is image/jpeg.
    corvel::AppendRegistrationJson(jpg, rows[0]);
    corvel::AppendRegistrationJson(mime, rows[4]);
    // Compared whole, which pins the order of the keys and the closing newline. The chain stops at
    // the handler, so each key after persistentHandler is null; even corvel is null and not false,
    // because no filter class was reached to judge.
    EXPECT_EQ("{\"view\":\"stand-in\",\"extension\":\".jpg\",\"ok\":false,\"problem\":\"the persistent handler " +
                  kHandler + " of '.jpg' names no IFilter: HKEY_CLASSES_ROOT\\\\CLSID\\\\" + kHandler + "\\\\" +
                  "PersistentAddinsRegistered\\\\{89BCB740-6119-101A-BCB7-00DD010655AF} is missing\","
                  "\"persistentHandler\":\"" + kHandler + "\",\"filterClass\":null,\"corvel\":null,\"server\":null,"
                  "\"threadingModel\":null,\"file\":null,\"present\":null,\"machine\":null,\"dll\":null,"
                  "\"version\":null}\n",
              jpg);
    EXPECT_EQ(0u, mime.find("{\"view\":\"stand-in\",\"extension\":\"image/jpeg\",\"ok\":false,\"problem\":"));
    // A content type's row carries two more keys ahead of persistentHandler: the class and the
    // extension it was looked up by.
    EXPECT_NE(std::string::npos, mime.find(",\"contentTypeClass\":\"{00000000-0000-0000-0000-000000000000}\","
                                           "\"contentTypeExtension\":\".jpg\",\"persistentHandler\":\"" + kHandler +
                                           "\","));

    // The registry is not reset in between. Registering again has to bring back the add-in key
    // deleted above, or this row would still be broken.
    const std::vector<corvel::RegistrationRow> good = Registered(e, [](Env&) {});
    std::string ok;
    corvel::AppendRegistrationJson(ok, good[1]);
    std::string module;
    // The expected path goes through the same JSON quoting as the report, so characters in it that
    // need escaping do not upset the comparison.
    corvel::AppendJsonString(module, e.module);
    EXPECT_EQ("{\"view\":\"stand-in\",\"extension\":\".jpeg\",\"ok\":true,\"problem\":null,\"persistentHandler\":\"" +
                  kHandler + "\",\"filterClass\":\"" + kFilter + "\",\"corvel\":true,\"server\":" + module +
                  ",\"threadingModel\":\"Both\",\"file\":" + module + ",\"present\":true,\"machine\":\"" +
                  (sizeof(void*) == 8 ? "x64" : "x86") + "\",\"dll\":true,\"version\":null}\n",
              ok);
}

TEST_F(RegistrationReportTest, ListingShowsEachLinkAndWhereItBroke) {
    Env e;
    const std::vector<corvel::RegistrationRow> rows =
        Registered(e, [](Env&) { DeleteTree("CLSID\\" + kFilter + "\\InprocServer32"); });
    std::string out;
    // A single row is enough to bring out the view's heading and both settings lines, which come
    // before the first extension.
    corvel::AppendRegistrationListing(out, {rows[0]});
    // The links reached are still listed under the broken row, here the handler and the filter
    // class. Nothing is printed for the server, where the chain ended.
    EXPECT_EQ("stand-in view\n"
              "  Metadata setting: tags (no Metadata value under HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel: the default)\n"
              "  Formats setting: none (no Formats value under HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel: JPEG alone)\n"
              "  .jpg: broken: the filter class " + kFilter + " has no in-process server: HKEY_CLASSES_ROOT\\CLSID\\" +
                  kFilter + "\\InprocServer32 is missing\n"
              "    PersistentHandler  " + kHandler + "\n"
              "    IFilter class      " + kFilter + ", Corvel's\n",
              out);
}


// ---- the formats' extensions -----------------------------------------------------------------

const std::string kNullHandler = "{098F2470-BAE0-11CD-B579-08002B30BFEB}";

// Writes the setting under HKEY_LOCAL_MACHINE, in the key it shares with the Metadata setting, and
// replaces any earlier value. Extensions are not bound by this; that takes a registration
// afterwards.
void SetFormats(const char* value) {
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, corvel::kMetadataKey, 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &hKey, nullptr));
    const WText data = Wide(value);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, corvel::kFormatsValue, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(data.c_str()),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))));
    RegCloseKey(hKey);
}

// Corvel registered as DllRegisterServer registers it, with the setting's formats.
void RegisterWithFormats(Env& e) {
    std::ifstream in(CORVEL_SOURCE_DIR "/resources/Corvel.rgs", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const WText script = Wide(bytes), module = Wide(e.module);
    corvel::ScriptVariables variables(module.c_str());
    corvel::RegistryScript parsed;
    // Parsed first and applied by RegisterFilterScript, unlike in RegisterCorvel, so that the
    // formats can be passed along. They are read from the registry at this point, so SetFormats
    // has to come before.
    ASSERT_EQ(S_OK, corvel::ParseRegistryScript(script.data(), script.size(), variables.Map(), variables.Count(),
                                                parsed));
    ASSERT_EQ(S_OK, corvel::RegisterFilterScript(parsed, corvel::ReadFormatsSetting(0).formats));
}

// Gives the first row of that type, or null if the report shows none. The pointer leads into rows
// and is good only as long as that vector lives unchanged.
const corvel::RegistrationRow* RowOf(const std::vector<corvel::RegistrationRow>& rows, const std::string& type) {
    for (const corvel::RegistrationRow& r : rows)
        if (r.type == type) return &r;
    return nullptr;
}

// Each of the formats' extensions in a state the report tells apart: Corvel's, as registration
// leaves it; another product's, which it left, named; the null handler, broken only where the
// setting names the format; missing, shown only where it does.
TEST_F(RegistrationReportTest, FormatsRowsSayWhoseHandlerEachExtensionNames) {
    Env e;
    SetFormats("png, tiff");
    const std::vector<corvel::RegistrationRow> rows = Registered(e, [](Env& env) {
        // The other product's handler must be in place before RegisterWithFormats, so that
        // registration meets it and has to leave it. The deletion and the null handlers come
        // after, so that registration cannot affect them.
        OtherProductFilter(env, ".png\\PersistentHandler");
        SetString("CLSID\\" + kOtherHandler, nullptr, "Another Product's PNG Handler");
        RegisterWithFormats(env);
        // The tiff format covers .dng as well, so registration has just bound it and the report
        // must now miss it. The setting names no format for .webp or .heic, so a null handler
        // there is no fault.
        DeleteTree(".dng");
        SetString(".webp\\PersistentHandler", nullptr, kNullHandler);
        SetString(".heic\\PersistentHandler", nullptr, kNullHandler);
    });
    const struct {
        const char* type;
        // When shown is false the row must be absent and the other expectations are not looked at.
        // That holds for .heif and .xmp, which have no handler and no format named in the setting.
        bool shown, ok;
        const char* owner;
        std::string problem;  // a part of it
    } cases[] = {
        {".tif", true, true, "corvel", ""},
        {".tiff", true, true, "corvel", ""},
        {".png", true, true, "other", ""},
        {".dng", true, false, "",
         "HKEY_CLASSES_ROOT\\.dng\\PersistentHandler is missing: the Formats setting names tiff"},
        {".webp", true, true, "null", ""},
        {".heif", false, false, "", ""},
        {".xmp", false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const corvel::RegistrationRow* row = RowOf(rows, c.type);
        ASSERT_EQ(c.shown, row != nullptr);
        if (row == nullptr) continue;
        EXPECT_EQ(c.ok, row->ok) << row->problem;
        EXPECT_EQ(c.owner, row->handlerOwner);
        // An empty part is found in any text, so this pins the problem only for .dng.
        EXPECT_NE(std::string::npos, row->problem.find(c.problem)) << row->problem;
    }
    // RowOf's result is used without a null check from here on because the loop above has already
    // required rows for .tif and .png. Taking them out of the table would remove that guard.
    EXPECT_EQ(kFilter, corvel::WideToUtf8(RowOf(rows, ".tif")->chain.filterClass));
    EXPECT_EQ("Another Product's PNG Handler", RowOf(rows, ".png")->handlerName);
    EXPECT_FALSE(RowOf(rows, ".png")->corvel);

    std::string out;
    corvel::AppendRegistrationListing(out, rows);
    // The formats are listed in the report's own order, tiff before png, while the quoted value
    // keeps the order in which it was typed.
    EXPECT_NE(std::string::npos, out.find("  Formats setting: tiff, png (Formats = \"png, tiff\" under "
                                          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel)\n"))
        << out;
    EXPECT_NE(std::string::npos,
              out.find("  .png: ok\n"
                       "    format             png, named by the Formats setting\n"
                       "    PersistentHandler  " + kOtherHandler +
                       ", another product's ('Another Product's PNG Handler'), which registration leaves as it is\n"
                       "    IFilter class      " + kOtherFilter + ", another product's\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("  .heic: ok\n"
                                          "    format             heif, not named by the Formats setting\n"
                                          "    PersistentHandler  " + kNullHandler +
                                          ", the platform's null handler (no filter)\n"))
        << out;

    // The setting names heif now, which registration has not bound.
    SetFormats("heif Gif");
    const std::vector<corvel::RegistryView> views = corvel::VisibleRegistryViews();
    const std::vector<corvel::RegistrationRow> later = corvel::ReportRegistration(views);
    const corvel::RegistrationRow* heic = RowOf(later, ".heic");
    ASSERT_NE(nullptr, heic);
    // The same null handler was ok a moment ago. Only the setting has changed, and a format it
    // names must have a filter, so the row turns broken.
    EXPECT_FALSE(heic->ok);
    EXPECT_NE(std::string::npos, heic->problem.find("null handler")) << heic->problem;
    EXPECT_EQ("heif", later.front().formats);
    // A name that is not a known format is dropped from the list and reported as it was typed,
    // while heif beside it still counts.
    EXPECT_NE(std::string::npos, later.front().formatsSource.find("left out: 'Gif'")) << later.front().formatsSource;
    std::string json;
    corvel::AppendRegistrationJson(json, *heic);
    // The format keys close the JSON line, after those that each row has. The .heic extension is
    // reported under its format's name, heif.
    EXPECT_NE(std::string::npos, json.find(",\"formats\":\"heif\",\"format\":\"heif\",\"named\":true,"
                                           "\"handlerOwner\":\"null\",\"handlerName\":null}\n"))
        << json;
}

// Without the setting, and with no format's extension bound, the report is the five rows of
// each view it always was, their JSON unchanged.
TEST_F(RegistrationReportTest, WithoutFormatsTheRowsAreTheJpegOnes) {
    Env e;
    const std::vector<corvel::RegistrationRow> rows = Registered(e, [](Env&) {});
    EXPECT_EQ(5u, rows.size());
    for (const corvel::RegistrationRow& r : rows) {
        std::string json;
        corvel::AppendRegistrationJson(json, r);
        // The search for "format" covers both the formats and the format key, so neither may
        // appear when the setting is absent.
        EXPECT_EQ(std::string::npos, json.find("format")) << json;
    }
}

}  // namespace
