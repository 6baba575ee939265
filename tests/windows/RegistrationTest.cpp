// Registration as an installer does it, with the real client: regsvr32 on a copy of the DLL in
// a folder whose name holds single quotes. Then the road an indexing host takes, and the
// resources and type library the DLL carries. Runs in a Wine prefix of its own.
#include "filter/CorvelGuids.h"
#include "platform/DynamicLibrary.h"
#include "platform/Utf8.h"
#include "resources/ResourceIds.h"
#include "tests/fixtures/FixtureBuilder.h"
#include "tests/support/ResultAssertions.h"
#include "tools/ModuleExports.h"

#include <oleauto.h>
#include <windows.h>
#include <sddl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives registration from outside and checks what it leaves in the registry and what the DLL
// carries. The registration tests share one copy of the DLL, made once for the suite; they run
// regsvr32 on it, or call its exports, and compare HKEY_LOCAL_MACHINE with a table of expected
// rows. Since the registry outlives each test, a test that plants foreign values or registers the
// DLL also clears up after itself, so the next one starts from an unregistered state. The resource
// tests touch no registration: they read the built DLL as a data file, by its version block and as
// a type library.
std::string Narrow(const std::wstring& w) { return corvel::WideToUtf8(w); }
std::wstring Wide(const std::string& s) { return corvel::Utf8ToWide(s); }

// Runs a command line, waits, and gives its exit code; its standard output goes to outFile,
// and its standard error to errFile when one is named.
DWORD RunProcess(const std::wstring& commandLine, const std::wstring& outFile = L"", const std::wstring& errFile = L"") {
    // A child that can't be started gives 0xFFFFFFFF. One still running after the two-minute wait
    // gives STILL_ACTIVE (259). Callers expect 0 or 1, so both show up as failures.
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    HANDLE hOut = INVALID_HANDLE_VALUE;
    HANDLE hErr = INVALID_HANDLE_VALUE;
    // The TRUE makes the file handles inheritable; together with the TRUE passed to CreateProcessW
    // it lets the child write to them.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    // errFile counts only when outFile is given too, as the redirection is set up as a whole here.
    if (!outFile.empty()) {
        hOut = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
        if (!errFile.empty())
            hErr = CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
        // With this flag the child takes all three standard handles from the structure, so the two
        // that aren't redirected have to be filled with this process's own.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = hOut;
        si.hStdError = hErr != INVALID_HANDLE_VALUE ? hErr : GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    // Both exits of the function use this. A handle that was never opened, or whose file could not
    // be created, is still INVALID_HANDLE_VALUE and is skipped.
    auto closeFiles = [&]() {
        if (hOut != INVALID_HANDLE_VALUE) CloseHandle(hOut);
        if (hErr != INVALID_HANDLE_VALUE) CloseHandle(hErr);
    };
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line buffer, so it gets a private copy and not the
    // caller's const string.
    std::wstring mutableLine = commandLine;
    if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        closeFiles();
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    closeFiles();
    return code;
}

// Binary mode keeps "\r\n" as two characters, which the exact comparisons of the dump's output
// depend on. A file that can't be opened reads as an empty string.
std::string ReadText(const std::wstring& path) {
    std::ifstream in(corvel::WideToUtf8(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A key that exists but can't be opened for reading counts as missing too, since any error from
// the open gives false.
bool KeyExists(const std::wstring& path) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

// A string value (nullptr name: the default value); false when it is missing. cb: its byte count.
bool ReadString(const std::wstring& path, const wchar_t* name, std::wstring& value, DWORD* pcb = nullptr) {
    // On every false return the caller's value and pcb are left untouched.
    // UnregisterLeavesWhatAnotherProductTookOver relies on that: its fresh string stays empty when
    // the key is gone.
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    std::vector<wchar_t> buffer(4096);
    // cb goes in as the buffer's size in bytes (4096 characters, 8192 bytes) and comes back as the
    // size of the stored data.
    DWORD cb = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    DWORD type = 0;
    LONG rc = RegQueryValueExW(hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &cb);
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    // Registry strings may be stored with or without their terminator. wcsnlen stops at the first
    // NUL or at the end of the data, so both forms give the same text; only the byte count in pcb
    // tells them apart.
    value.assign(buffer.data(), wcsnlen(buffer.data(), cb / sizeof(wchar_t)));
    if (pcb) *pcb = cb;
    return true;
}

// An identifier as the registry holds it, in the platform's own formatting.
std::wstring GuidText(REFGUID guid) {
    // Braces, digits and hyphens make 38 characters and the terminator makes 39, which is just
    // what StringFromGUID2 needs.
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

// These are built at start-up from top to bottom, and the later ones are joined from the earlier,
// so kClasses, kFilter and kHandler must stay above the keys that use them.
const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kFilter = GuidText(CLSID_JpegFilter);
const std::wstring kHandler = GuidText(CLSID_JpegPersistentHandler);
const std::wstring kFilterKey = kClasses + L"CLSID\\" + kFilter;
const std::wstring kHandlerKey = kClasses + L"CLSID\\" + kHandler;
const std::wstring kMimeKey = kClasses + L"MIME\\Database\\Content Type\\image/jpeg";

// Where RegisterTypeLib files the library for this build's platform, by its syskind.
std::wstring TypeLibPlatformKey() {
    wchar_t libid[40];
    StringFromGUID2(LIBID_CORVELLib, libid, 40);
    // The "1.0" and "0" are the library's version and locale, the same 1, 0, 0 the tests pass to
    // LoadRegTypeLib. A 64-bit build looks under win64 and a 32-bit one under win32.
    return kClasses + L"TypeLib\\" + libid + (sizeof(void*) == 8 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32");
}

// A string value written as the registrar writes it (nullptr name: the default value).
void WriteString(const std::wstring& path, const wchar_t* name, const std::wstring& data) {
    // RegCreateKeyExW opens the key when it is there and otherwise creates it with any missing
    // parents, so callers need not prepare the path.
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &hKey, nullptr));
    // The size is in bytes and includes the terminator: a braced identifier of 38 characters is
    // stored as (38 + 1) * 2 = 78 bytes. Tree prints byte counts, so a value written without the
    // terminator would look different there.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(hKey);
}

// A missing key or value is accepted silently, as the result wanted is only that the value is not
// there.
void DeleteValue(const std::wstring& path, const wchar_t* name) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return;
    RegDeleteValueW(hKey, name);
    RegCloseKey(hKey);
}

// The keys at and below `path` with their values (type and bytes), one line each, for comparing
// the registry before and after a call; "absent" when there is no such key.
std::string Tree(const std::wstring& path) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return Narrow(path) + ": absent\n";
    std::string out = Narrow(path) + "\n";
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        BYTE data[4096];
        // cwc and cb are both input and output: each call replaces the buffer sizes with the
        // lengths found. They are therefore set afresh for every value.
        DWORD cwc = 256, type = 0, cb = sizeof data;
        if (RegEnumValueW(hKey, i, name, &cwc, nullptr, &type, data, &cb) != ERROR_SUCCESS) break;
        out += "  " + (cwc == 0 ? std::string("(default)") : Narrow(std::wstring(name, cwc))) + " type " +
               std::to_string(type) + ": ";
        // Only REG_SZ data is printed as text, cut at its first NUL. For other types the line
        // shows just the type and the byte count.
        if (type == REG_SZ)
            out += Narrow(std::wstring(reinterpret_cast<wchar_t*>(data), cb / sizeof(wchar_t)).c_str());
        out += " (" + std::to_string(cb) + " bytes)\n";
    }
    // The child names are gathered first, so this key's handle is closed before the recursion
    // opens handles further down.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD cwc = 256;
        if (RegEnumKeyExW(hKey, i, name, &cwc, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(name, cwc);
    }
    RegCloseKey(hKey);
    // Children come in the order the registry enumerates them, and each one prints its own full
    // path, so two dumps of an unchanged tree are equal as strings.
    for (const std::wstring& child : children) out += Tree(path + L"\\" + child);
    return out;
}

// Makes a key read-only for everyone while it lives, as a key the registrar may not write.
// (Wine keeps a key's security only while its server runs; this process keeps it running.)
class ReadOnlyKey {
public:
    // Any failure here leaves m_fLocked false, which Locked reports and which keeps the destructor
    // from writing back a descriptor that was never saved.
    explicit ReadOnlyKey(const std::wstring& path) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | WRITE_DAC, &m_hKey) != ERROR_SUCCESS)
            return;
        DWORD cb = sizeof m_before;
        PSECURITY_DESCRIPTOR sd = nullptr;
        // The order matters: the present DACL is saved before it is replaced. The new one is
        // protected from inheritance (P) and has a single entry, which allows key read (KR) to
        // everyone (WD).
        m_fLocked = RegGetKeySecurity(m_hKey, DACL_SECURITY_INFORMATION, m_before, &cb) == ERROR_SUCCESS &&
                    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &sd,
                                                                         nullptr) &&
                    RegSetKeySecurity(m_hKey, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
        // sd is still null when an earlier step failed, and LocalFree accepts null.
        LocalFree(sd);
    }
    ~ReadOnlyKey() {
        // The restore goes through the handle opened before the lock. Windows checks access when a
        // handle is opened, so this one keeps its WRITE_DAC right although the new DACL would not
        // grant it.
        if (m_fLocked) RegSetKeySecurity(m_hKey, DACL_SECURITY_INFORMATION, m_before);
        if (m_hKey != nullptr) RegCloseKey(m_hKey);
    }
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;

    // Whether a write through a handle opened now is refused.
    bool Locked(const std::wstring& path) const {
        // A new handle is needed for this test, because m_hKey was opened before the DACL changed
        // and says nothing about what another process would now get.
        HKEY hKey = nullptr;
        if (!m_fLocked) return false;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return true;
        RegCloseKey(hKey);
        return false;
    }

private:
    HKEY m_hKey = nullptr;
    bool m_fLocked = false;
    // Holds the saved self-relative security descriptor, aligned as the structure it is passed on
    // as.
    alignas(void*) BYTE m_before[4096];
};

// One expected registry entry. The number only labels failures, apart from row 23, which
// ExpectUnregistered treats on its own.
struct Row {
    int row;
    std::wstring key;
    const wchar_t* value;  // nullptr: the default value
    std::wstring data;     // empty: the key only
    bool staysAfterUnregister;
};

// Rows that stay are the containers shared with other products, such as Software\Classes and the
// extension keys. Rows that go are Corvel's class keys and the PersistentHandler key under each
// extension. modulePath is the DLL path that InprocServer32 must hold.
std::vector<Row> ScriptRows(const std::wstring& modulePath) {
    return {
        {1, L"Software", nullptr, L"", true},
        {2, L"Software\\Classes", nullptr, L"", true},
        {3, L"Software\\Classes\\CLSID", nullptr, L"", true},
        {4, kFilterKey, nullptr, L"Corvel", false},
        {5, kFilterKey + L"\\InprocServer32", nullptr, modulePath, false},
        {6, kFilterKey + L"\\InprocServer32", L"ThreadingModel", L"Both", false},
        {7, kFilterKey + L"\\TypeLib", nullptr, GuidText(LIBID_CORVELLib), false},
        {8, kHandlerKey, nullptr, L"Corvel Persistent Handler", false},
        {9, kHandlerKey + L"\\PersistentAddinsRegistered", nullptr, L"", false},
        {10, kHandlerKey + L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}", nullptr, kFilter,
         false},
        {11, kClasses + L".jpg", nullptr, L"", true},
        {12, kClasses + L".jpg\\PersistentHandler", nullptr, kHandler, false},
        {13, kClasses + L".jpeg", nullptr, L"", true},
        {14, kClasses + L".jpeg\\PersistentHandler", nullptr, kHandler, false},
        {15, kClasses + L".jpe", nullptr, L"", true},
        {16, kClasses + L".jpe\\PersistentHandler", nullptr, kHandler, false},
        {17, kClasses + L".jfif", nullptr, L"", true},
        {18, kClasses + L".jfif\\PersistentHandler", nullptr, kHandler, false},
        {19, kClasses + L"MIME", nullptr, L"", true},
        {20, kClasses + L"MIME\\Database", nullptr, L"", true},
        {21, kClasses + L"MIME\\Database\\Content Type", nullptr, L"", true},
        {22, kMimeKey, nullptr, L"", true},
        {23, kMimeKey, L"CLSID", L"{00000000-0000-0000-0000-000000000000}", true},
    };
}

class RegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        s_folder = std::wstring(temp) + L"corvel-registration-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(s_folder.c_str(), nullptr);
        s_folder += L"\\Rock'n'Roll";
        CreateDirectoryW(s_folder.c_str(), nullptr);
        // The long form of the folder, as GetModuleFileNameW reports it.
        wchar_t longPath[4096];
        if (GetLongPathNameW(s_folder.c_str(), longPath, 4096) != 0) s_folder = longPath;
        s_dll = s_folder + L"\\Corvel.DLL";
        std::wstring built = Wide(corvel::DynamicLibrary::ProgramDirectory()) + L"Corvel.DLL";
        ASSERT_TRUE(CopyFileW(built.c_str(), s_dll.c_str(), FALSE)) << Narrow(built);
        // image/jpeg names .jpg on Windows; a fresh Wine prefix has no such key.
        WriteString(kMimeKey, L"Extension", L".jpg");
    }

    static DWORD Regsvr32(const std::wstring& flags) {
        // flags is put straight before the quoted path, so a non-empty one must end in a space:
        // "/u " gives /s /u "<path>". The /s keeps regsvr32 from showing message boxes, which
        // would hold up the run.
        return RunProcess(L"regsvr32.exe /s " + flags + L"\"" + s_dll + L"\"");
    }

    void ExpectRegistered() {
        for (const Row& r : ScriptRows(s_dll)) {
            SCOPED_TRACE("row " + std::to_string(r.row) + ": " + Narrow(r.key));
            EXPECT_TRUE(KeyExists(r.key));
            if (r.data.empty()) continue;
            std::wstring value;
            // ASSERT leaves only this helper, not the calling test; the rows after a missing value
            // go unchecked while the test itself goes on.
            ASSERT_TRUE(ReadString(r.key, r.value, value));
            EXPECT_EQ(Narrow(r.data), Narrow(value));
        }
        std::wstring typeLibPath;
        EXPECT_TRUE(ReadString(TypeLibPlatformKey(), nullptr, typeLibPath)) << Narrow(TypeLibPlatformKey());
        EXPECT_EQ(Narrow(s_dll), Narrow(typeLibPath));
        ITypeLib* pTypeLib = nullptr;
        // Goes beyond reading the key: the system has to find the library by its identifier and
        // version in the registry and load it from the path given there.
        EXPECT_HR(S_OK, LoadRegTypeLib(LIBID_CORVELLib, 1, 0, 0, &pTypeLib));
        if (pTypeLib) pTypeLib->Release();
    }

    void ExpectUnregistered() {
        for (const Row& r : ScriptRows(s_dll)) {
            SCOPED_TRACE("row " + std::to_string(r.row) + ": " + Narrow(r.key));
            // Row 23 names a value under row 22's key, and that key stays. What matters is the
            // value's content, checked after the loop.
            if (r.row == 23) continue;
            EXPECT_EQ(r.staysAfterUnregister, KeyExists(r.key));
        }
        std::wstring mime;
        DWORD cb = 0;
        ASSERT_TRUE(ReadString(kMimeKey, L"CLSID", mime, &cb));
        EXPECT_EQ("{25336920-03F9-11cf-8FD0-00AA00686F13}", Narrow(mime));
        // 38 characters and the terminator, at two bytes each: 39 * 2 = 78. ReadString accepts a
        // value without a terminator, so the count is checked separately.
        EXPECT_EQ(78u, cb);
        EXPECT_FALSE(KeyExists(TypeLibPlatformKey()));
        ITypeLib* pTypeLib = nullptr;
        EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_CORVELLib, 1, 0, 0, &pTypeLib));
        if (pTypeLib) pTypeLib->Release();
    }

    static std::wstring s_folder, s_dll;
};
std::wstring RegistrationTest::s_folder, RegistrationTest::s_dll;

TEST_F(RegistrationTest, RegisterAndUnregisterWithRegsvr32) {
    ASSERT_EQ(0u, Regsvr32(L""));
    ExpectRegistered();

    // Registering again rebuilds the class key from scratch.
    HKEY hPlanted = nullptr;
    // A stray subkey that no row of the script mentions; it can only vanish if the second
    // registration removes the old class key with everything below it.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kFilterKey + L"\\Planted").c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &hPlanted, nullptr));
    RegCloseKey(hPlanted);
    ASSERT_EQ(0u, Regsvr32(L""));
    EXPECT_FALSE(KeyExists(kFilterKey + L"\\Planted"));
    ExpectRegistered();

    ASSERT_EQ(0u, Regsvr32(L"/u "));
    ExpectUnregistered();
    // Twice is fine.
    ASSERT_EQ(0u, Regsvr32(L"/u "));
    ExpectUnregistered();
}

// An indexing host's whole road: extension → persistent handler → filter class → the DLL the
// COM runtime loads from InprocServer32. Wine's GDI+ reads metadata of TIFF content only, and
// the filter goes by content, so the photo is TIFF under a .jpg name.
TEST_F(RegistrationTest, HostFindsTheFilterThroughTheRegistry) {
    ASSERT_EQ(0u, Regsvr32(L""));
    // The two tags, description and artist, are the text the dump must find; in its output each is
    // followed by a line break.
    fixtures::ExifLayout layout;
    layout.ifd0 = {fixtures::Ascii(0x010E, "Harbour at dusk"), fixtures::Ascii(0x013B, "Ann Artist")};
    std::wstring photo = s_folder + L"\\photo.jpg";
    fixtures::WriteFile(Narrow(photo), fixtures::BuildTiffImage(layout));
    std::wstring out = s_folder + L"\\dump.json";
    std::wstring dump = Wide(corvel::DynamicLibrary::ProgramDirectory()) + L"corvel-dump.exe";
    ASSERT_EQ(0u, RunProcess(L"\"" + dump + L"\" --json \"" + photo + L"\"", out));
    std::string json = ReadText(out);
    // The output is searched as raw JSON, so the line breaks appear as the escapes \r\n, a
    // backslash and a letter each.
    EXPECT_NE(std::string::npos, json.find("\"text\":\"Harbour at dusk\\r\\nAnn Artist\\r\\n\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"value\":\"Harbour at dusk\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"value\":\"Ann Artist\"")) << json;

    // Unregistered, the host finds no filter for the type and says which step failed.
    ASSERT_EQ(0u, Regsvr32(L"/u "));
    EXPECT_EQ(1u, RunProcess(L"\"" + dump + L"\" --json \"" + photo + L"\"", out));
}

// The registered DLL is gone: the host names the path the registry gave and the key that gave
// it, says why the DLL does not load, and what to do; in --json as in its stderr line.
TEST_F(RegistrationTest, MissingDllNamedWithItsRegistryKey) {
    // A second copy is registered and then deleted, which leaves InprocServer32 pointing at a file
    // that is gone. s_dll must survive, because the clean-up at the end unregisters through it.
    std::wstring folder = s_folder + L"\\Moved";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring dll = folder + L"\\Corvel.DLL";
    ASSERT_TRUE(CopyFileW(s_dll.c_str(), dll.c_str(), FALSE));
    ASSERT_EQ(0u, RunProcess(L"regsvr32.exe /s \"" + dll + L"\""));
    ASSERT_TRUE(DeleteFileW(dll.c_str()));
    std::wstring photo = s_folder + L"\\gone.jpg";
    // No metadata is needed here, since the run is expected to fail on loading the DLL.
    fixtures::WriteFile(Narrow(photo), fixtures::BuildTiffImage(fixtures::ExifLayout()));
    std::wstring out = s_folder + L"\\gone.json", err = s_folder + L"\\gone.err";
    std::wstring dump = Wide(corvel::DynamicLibrary::ProgramDirectory()) + L"corvel-dump.exe";
    EXPECT_EQ(1u, RunProcess(L"\"" + dump + L"\" --json \"" + photo + L"\"", out, err));
    std::string why = "the filter's DLL '" + Narrow(dll) + "' (HKEY_CLASSES_ROOT\\CLSID\\" + Narrow(kFilter) +
                      "\\InprocServer32) cannot be loaded: ";
    std::string stderrText = ReadText(err);
    // The message is searched for and not compared with the whole output, so other lines on
    // standard error do no harm.
    size_t at = stderrText.find("corvel-dump: cannot read '" + Narrow(photo) + "': " + why);
    ASSERT_NE(std::string::npos, at) << stderrText;
    size_t end = stderrText.find('\n', at);
    std::string line = stderrText.substr(at, end - at);
    // The search for the line's end stops at '\n'; a '\r' before it would otherwise upset the
    // comparison of the line's tail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string again = " (126); register the DLL again: regsvr32 \"<its folder>\\Corvel.DLL\"";
    // Keeps the subtraction below from wrapping round, and being strict it also demands some text
    // before the tail. 126 is Windows' code for a module not found; the system's wording in front
    // of it is not compared, as it may vary.
    ASSERT_GT(line.size(), again.size());
    EXPECT_EQ(again, line.substr(line.size() - again.size())) << line;
    // The JSON object holds the same text.
    auto json = [](const std::string& text) {
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    };
    // The error member starts at why, without the "corvel-dump: cannot read" prefix, as the file
    // has a member of its own. The whole output is compared, so anything extra on standard output
    // fails too.
    EXPECT_EQ("{\"file\":" + json(Narrow(photo)) + ",\"error\":" + json(line.substr(line.find(why))) + "}\n",
              ReadText(out));
    ASSERT_EQ(0u, Regsvr32(L"/u "));
}

// A registration that fails part-way (here at its last extension, whose key it may not write)
// leaves every row as it found it: another vendor's handler of .jpg, image/jpeg's class and
// whatever else the extensions held; no key of Corvel's is left.
TEST_F(RegistrationTest, FailedRegistrationLeavesTheRegistryAsItWas) {
    const std::wstring other = L"{11111111-2222-3333-4444-555555555555}";
    // The .jfif handler is row 18, after the other extensions' rows, so by the time the write is
    // refused there are earlier changes to undo.
    const std::wstring lockedKey = kClasses + L".jfif\\PersistentHandler";
    WriteString(kClasses + L".jpg\\PersistentHandler", nullptr, other);
    // A value the script knows nothing of, to show that undoing the .jpg rows does not clear the
    // rest of the key.
    WriteString(kClasses + L".jpg", L"Corvel test", L"kept");
    WriteString(lockedKey, nullptr, other);
    WriteString(kMimeKey, L"CLSID", L"{25336920-03F9-11cf-8FD0-00AA00686F13}");
    // The snapshot covers Corvel's class keys, the type library and everything under the four
    // extensions, including keys that are absent now and must be absent afterwards.
    std::vector<std::wstring> trees = {kFilterKey, kHandlerKey, kMimeKey, TypeLibPlatformKey()};
    for (const wchar_t* ext : {L".jpg", L".jpeg", L".jpe", L".jfif"}) trees.push_back(kClasses + ext);
    std::string before;
    for (const std::wstring& tree : trees) before += Tree(tree);
    {
        // The lock ends with this block, so the handler key can be deleted again in the clean-up
        // below.
        ReadOnlyKey lock(lockedKey);
        // Checks the premise: if writes still went through, the registration would succeed and the
        // test would say nothing about undoing one.
        ASSERT_TRUE(lock.Locked(lockedKey));
        EXPECT_NE(0u, Regsvr32(L""));
    }
    std::string after;
    for (const std::wstring& tree : trees) after += Tree(tree);
    EXPECT_EQ(before, after);
    // Takes the planted values out again, as the foreign handlers would otherwise stay in the
    // registry for the tests that follow.
    DeleteValue(kClasses + L".jpg", L"Corvel test");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kClasses + L".jpg\\PersistentHandler").c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, lockedKey.c_str());
}

// Unregistering removes a shared row only while it is still Corvel's: a product that took .jpg
// and image/jpeg over after Corvel keeps both. image/jpeg gets the HTML Document class back only
// in place of Corvel's null class: one that lost its class since stays without.
TEST_F(RegistrationTest, UnregisterLeavesWhatAnotherProductTookOver) {
    const std::wstring otherHandler = L"{11111111-2222-3333-4444-555555555555}";
    const std::wstring otherClass = L"{66666666-7777-8888-9999-AAAAAAAAAAAA}";
    const std::wstring htmlDocument = L"{25336920-03F9-11cf-8FD0-00AA00686F13}";
    const struct {
        const char* name;
        std::wstring handler;    // .jpg's after registration; empty: left as registered
        std::wstring mimeClass;  // image/jpeg's after registration; empty: no value
        std::wstring handlerAfter, mimeClassAfter;  // empty: the key, the value is gone
    } cases[] = {
        {"another product took both", otherHandler, otherClass, otherHandler, otherClass},
        {"image/jpeg lost its class", L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0u, Regsvr32(L""));
        if (!c.handler.empty()) WriteString(kClasses + L".jpg\\PersistentHandler", nullptr, c.handler);
        if (c.mimeClass.empty())
            DeleteValue(kMimeKey, L"CLSID");
        else
            WriteString(kMimeKey, L"CLSID", c.mimeClass);
        ASSERT_EQ(0u, Regsvr32(L"/u "));
        std::wstring value;
        EXPECT_EQ(!c.handlerAfter.empty(), ReadString(kClasses + L".jpg\\PersistentHandler", nullptr, value));
        EXPECT_EQ(Narrow(c.handlerAfter), Narrow(value));
        EXPECT_FALSE(KeyExists(kClasses + L".jpeg\\PersistentHandler"));
        EXPECT_FALSE(KeyExists(kFilterKey));
        value.clear();
        EXPECT_EQ(!c.mimeClassAfter.empty(), ReadString(kMimeKey, L"CLSID", value));
        EXPECT_EQ(Narrow(c.mimeClassAfter), Narrow(value));
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kClasses + L".jpg\\PersistentHandler").c_str());
        WriteString(kMimeKey, L"CLSID", htmlDocument);
    }
}

// The null class leads hosts that go by content type to the extension image/jpeg names, so it is
// written only where that is one of Corvel's; elsewhere image/jpeg keeps what it holds, through
// registration and unregistration alike.
TEST_F(RegistrationTest, ContentTypeClassOnlyWhereTheTypeNamesAnExtension) {
    const std::wstring htmlDocument = L"{25336920-03F9-11cf-8FD0-00AA00686F13}";
    const std::wstring nullClass = L"{00000000-0000-0000-0000-000000000000}";
    const struct {
        const char* name;
        std::wstring extension, mimeClass;        // before registration; empty: no value
        std::wstring registered, unregistered;  // image/jpeg's class; empty: none
    } cases[] = {
        {"names .jpg", L".jpg", htmlDocument, nullClass, htmlDocument},
        {"names no extension", L"", htmlDocument, htmlDocument, htmlDocument},
        {"names no extension and has no class", L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteValue(kMimeKey, L"Extension");
        DeleteValue(kMimeKey, L"CLSID");
        if (!c.extension.empty()) WriteString(kMimeKey, L"Extension", c.extension);
        if (!c.mimeClass.empty()) WriteString(kMimeKey, L"CLSID", c.mimeClass);
        const std::string before = Tree(kMimeKey);
        std::wstring value;
        ASSERT_EQ(0u, Regsvr32(L""));
        EXPECT_EQ(!c.registered.empty(), ReadString(kMimeKey, L"CLSID", value));
        EXPECT_EQ(Narrow(c.registered), Narrow(value));
        ASSERT_EQ(0u, Regsvr32(L"/u "));
        value.clear();
        EXPECT_EQ(!c.unregistered.empty(), ReadString(kMimeKey, L"CLSID", value));
        EXPECT_EQ(Narrow(c.unregistered), Narrow(value));
        if (c.registered == c.mimeClass) {
            EXPECT_EQ(before, Tree(kMimeKey));
        }
    }
    WriteString(kMimeKey, L"Extension", L".jpg");
    WriteString(kMimeKey, L"CLSID", htmlDocument);
}

// A module path longer than MAX_PATH is registered whole, never cut at 260 characters. (Wine's
// regsvr32 itself cannot take such a path, so the DLL's exports are called directly.)
TEST_F(RegistrationTest, LongModulePathRegisteredWhole) {
    std::wstring folder = s_folder;
    for (const wchar_t* part : {L"\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                L"\\bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                                L"\\cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"}) {
        folder += part;
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    std::wstring dll = folder + L"\\Corvel.DLL";
    // The temp folder's length varies from machine to machine, so the test makes sure the path
    // really passes the limit before drawing anything from it.
    ASSERT_GT(dll.size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(CopyFileW(s_dll.c_str(), dll.c_str(), FALSE));
    corvel::ModuleExports module;
    std::string error;
    ASSERT_TRUE(module.Open(Narrow(dll), error)) << error;
    ASSERT_TRUE(module.HasRegistration());
    EXPECT_HR(S_OK, module.RegisterServer());
    std::wstring value;
    ASSERT_TRUE(ReadString(kFilterKey + L"\\InprocServer32", nullptr, value));
    // A path cut to a MAX_PATH buffer would differ here, as the registered value is compared in
    // full.
    EXPECT_EQ(Narrow(dll), Narrow(value));
    EXPECT_HR(S_OK, module.UnregisterServer());
    EXPECT_FALSE(KeyExists(kFilterKey));
}

// ---- the Formats setting ---------------------------------------------------------------------

const wchar_t* const kFormatExtensions[] = {L".tif",  L".tiff", L".dng", L".png", L".webp",
                                            L".heic", L".heif", L".hif", L".avif", L".xmp"};
const std::wstring kNullHandler = L"{098F2470-BAE0-11CD-B579-08002B30BFEB}";
const std::wstring kOtherHandler = L"{11111111-2222-3333-4444-555555555555}";
const std::wstring kSettingKey = L"SOFTWARE\\Corvel";

std::string FormatTrees() {
    std::string out;
    for (const wchar_t* ext : kFormatExtensions) out += Tree(kClasses + ext);
    return out;
}

// The formats' extensions as a Windows machine has some of them: the null handler, another
// product's handler. Undone by the test's end.
class FormatsRegistrationTest : public RegistrationTest {
protected:
    void SetUp() override {
        WriteString(kClasses + L".tif\\PersistentHandler", nullptr, kNullHandler);
        WriteString(kClasses + L".png\\PersistentHandler", nullptr, kOtherHandler);
        WriteString(kClasses + L".xmp\\PersistentHandler", nullptr, kNullHandler);
    }
    void TearDown() override {
        DeleteValue(kSettingKey, L"Formats");
        for (const wchar_t* ext : {L".tif", L".png", L".xmp"}) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kClasses + ext + L"\\PersistentHandler").c_str());
            // The extension key too where the planting made it: the prefix's own keep their values.
            HKEY hKey = nullptr;
            DWORD cValues = 1;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kClasses + ext).c_str(), 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
                RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cValues, nullptr,
                                 nullptr, nullptr, nullptr);
                RegCloseKey(hKey);
                if (cValues == 0) RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kClasses + ext).c_str());
            }
        }
    }
};

// regsvr32 reads the setting as it registers: each named format's free extensions name Corvel's
// handler, another product's stays; with no value the extensions are as they were. Unregistering
// gives every extension back what it had, the null handler included.
TEST_F(FormatsRegistrationTest, RegistrationBindsTheNamedFormatsExtensions) {
    const std::string before = FormatTrees();
    ASSERT_EQ(0u, Regsvr32(L""));
    EXPECT_EQ(before, FormatTrees()) << "without the setting";
    ASSERT_EQ(0u, Regsvr32(L"/u "));

    WriteString(kSettingKey, L"Formats", L"tiff,png;xmp");
    ASSERT_EQ(0u, Regsvr32(L""));
    ExpectRegistered();
    std::wstring value;
    for (const wchar_t* ext : kFormatExtensions) {
        SCOPED_TRACE(Narrow(ext));
        const std::wstring key = kClasses + ext + L"\\PersistentHandler";
        const std::wstring e = ext;
        const bool fOurs = e == L".tif" || e == L".tiff" || e == L".dng" || e == L".xmp";
        value.clear();
        ReadString(key, nullptr, value);
        EXPECT_EQ(Narrow(fOurs ? kHandler : e == L".png" ? kOtherHandler : L""), Narrow(value));
        value.clear();
        EXPECT_EQ(e == L".tif" || e == L".xmp", ReadString(key, L"CorvelEarlier", value));
    }
    ASSERT_EQ(0u, Regsvr32(L"/u "));
    ExpectUnregistered();
    EXPECT_EQ(before, FormatTrees());
}

// A registration that fails at its last row, the null handler of .xmp that it may not replace,
// leaves every format's extension as it found it.
TEST_F(FormatsRegistrationTest, FailedRegistrationLeavesTheExtensionsAsTheyWere) {
    WriteString(kSettingKey, L"Formats", L"all");
    const std::wstring lockedKey = kClasses + L".xmp\\PersistentHandler";
    const std::string before = FormatTrees() + Tree(kFilterKey) + Tree(kHandlerKey);
    {
        ReadOnlyKey lock(lockedKey);
        ASSERT_TRUE(lock.Locked(lockedKey));
        EXPECT_NE(0u, Regsvr32(L""));
    }
    EXPECT_EQ(before, FormatTrees() + Tree(kFilterKey) + Tree(kHandlerKey));
}

// ---- resources and the type library -------------------------------------------------------------

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = Wide(corvel::DynamicLibrary::ProgramDirectory()) + L"Corvel.DLL";
        // Mapped as data, the DLL runs none of its code and needs none of its imports, so the
        // resources can be read without any registration. Pointers from LockResource hold until
        // TearDown frees the module.
        m_hData = LoadLibraryExW(m_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, m_hData);
    }
    void TearDown() override { FreeLibrary(m_hData); }
    std::wstring m_path;
    HMODULE m_hData = nullptr;
};

TEST_F(ResourcesTest, RegistryScriptIsEightBitTextInRussian) {
    HRSRC hRes = FindResourceExW(m_hData, L"REGISTRY", MAKEINTRESOURCEW(IDR_REGISTRY_SCRIPT), MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA));
    ASSERT_NE(nullptr, hRes);
    DWORD cb = SizeofResource(m_hData, hRes);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(m_hData, hRes)));
    // Resource data has no terminator of its own, so the length comes from SizeofResource.
    // Building the string with that length also keeps embedded NULs, which the next check must be
    // able to find; text in UTF-16 would be full of them.
    std::string script(bytes, cb);
    EXPECT_EQ(std::string::npos, script.find('\0')) << "terminated or padded with NUL";
    EXPECT_NE(std::string::npos, script.find("HKLM\r\n"));
    EXPECT_NE(std::string::npos, script.find("\r\n\t"));
    EXPECT_NE(std::string::npos, script.find("%MODULE%"));
    // The same identifier under US English must find nothing: the script is stored under Russian
    // alone of the two.
    EXPECT_EQ(nullptr, FindResourceExW(m_hData, L"REGISTRY", MAKEINTRESOURCEW(IDR_REGISTRY_SCRIPT), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)));
}

TEST_F(ResourcesTest, TypeLibraryStringAndVersion) {
    EXPECT_NE(nullptr, FindResourceExW(m_hData, L"TYPELIB", MAKEINTRESOURCEW(IDR_TYPELIB), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)));
    wchar_t name[32] = {};
    // LoadStringW returns the length without the terminator, and "Corvel" has 6 characters.
    EXPECT_EQ(6, LoadStringW(m_hData, IDS_PROJNAME, name, 32));
    EXPECT_EQ("Corvel", Narrow(name));

    DWORD handle = 0;
    DWORD cb = GetFileVersionInfoSizeW(m_path.c_str(), &handle);
    ASSERT_NE(0u, cb);
    // fixed, value and translation below all point into this block, so it has to outlive them.
    std::vector<BYTE> block(cb);
    ASSERT_TRUE(GetFileVersionInfoW(m_path.c_str(), 0, cb, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // Each half packs two 16-bit numbers: 0x00010000 is 1 and 0, 0x00000079 is 0 and 121. Together
    // they give the "1, 0, 0, 121" of the version strings below.
    EXPECT_EQ(0x00010000u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x00000079u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00010000u, fixed->dwProductVersionMS);
    EXPECT_EQ(0x00000079u, fixed->dwProductVersionLS);
    EXPECT_EQ(0x3Fu, fixed->dwFileFlagsMask);
    EXPECT_EQ(0u, fixed->dwFileFlags);
    EXPECT_EQ(0x4u, fixed->dwFileOS);
    EXPECT_EQ(0x2u, fixed->dwFileType);
    const std::pair<const wchar_t*, const char*> strings[] = {
        {L"Comments", "JPEG Content Filter for Microsoft Indexing Service"},
        {L"FileDescription", "Corvel"},
        {L"FileVersion", "1, 0, 0, 121"},
        {L"InternalName", "Corvel"},
        {L"OriginalFilename", "Corvel.DLL"},
        {L"ProductName", "Corvel Beta"},
        {L"ProductVersion", "1, 0, 0, 121"},
        {L"LegalTrademarks", ""},
        {L"OLESelfRegister", ""},
        {L"PrivateBuild", ""},
        {L"SpecialBuild", ""},
    };
    for (const auto& [key, expected] : strings) {
        wchar_t* value = nullptr;
        // The table's name is the language 0409 followed by the code page 04b0, both in
        // hexadecimal. The Translation value read below holds the same pair with the code page in
        // the high word, hence 0x04B00409.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &len)) << Narrow(key);
        EXPECT_EQ(expected, Narrow(std::wstring(value, wcsnlen(value, len)))) << Narrow(key);
    }
    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
    EXPECT_EQ(0x04B00409u, *translation);
}

TEST_F(ResourcesTest, TypeLibraryDescribesTheClassAndItsInterface) {
    ITypeLib* pTypeLib = nullptr;
    ASSERT_HR(S_OK, LoadTypeLib(m_path.c_str(), &pTypeLib));
    TLIBATTR* pLib = nullptr;
    ASSERT_HR(S_OK, pTypeLib->GetLibAttr(&pLib));
    EXPECT_TRUE(IsEqualGUID(LIBID_CORVELLib, pLib->guid));
    EXPECT_EQ(1, pLib->wMajorVerNum);
    EXPECT_EQ(0, pLib->wMinorVerNum);
    EXPECT_EQ(0u, pLib->lcid);
    EXPECT_EQ(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, pLib->syskind);
    // The loader marks a library read from a file; the library itself declares no flags.
    EXPECT_EQ(0, pLib->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
    // The attributes belong to the type library and go back to it once the last of them has been
    // read; pLib may not be used after this.
    pTypeLib->ReleaseTLibAttr(pLib);
    EXPECT_EQ(2u, pTypeLib->GetTypeInfoCount());
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the library's own name and description, not those of one of its types.
    ASSERT_HR(S_OK, pTypeLib->GetDocumentation(-1, &name, &doc, nullptr, nullptr));
    EXPECT_EQ("CORVELLib", Narrow(name));
    EXPECT_EQ("Corvel 1.0 Type Library", Narrow(doc));
    SysFreeString(name);
    SysFreeString(doc);

    // Listed in the library's own order, since the loop uses the same index for GetTypeInfo: the
    // class is type 0 and its interface type 1.
    struct Expected {
        const GUID* guid;
        const char* name;
        const char* help;
        TYPEKIND kind;
        WORD flags;
    } expected[2] = {{&CLSID_JpegFilter, "JpegFilter", "JpegFilter Class", TKIND_COCLASS, TYPEFLAG_FCANCREATE},
                     {&IID_IJpegFilter, "IJpegFilter", "IJpegFilter Interface", TKIND_INTERFACE,
                      TYPEFLAG_FOLEAUTOMATION}};
    for (UINT i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        ITypeInfo* pInfo = nullptr;
        ASSERT_HR(S_OK, pTypeLib->GetTypeInfo(i, &pInfo));
        TYPEATTR* pAttr = nullptr;
        ASSERT_HR(S_OK, pInfo->GetTypeAttr(&pAttr));
        EXPECT_TRUE(IsEqualGUID(*expected[i].guid, pAttr->guid));
        EXPECT_EQ(expected[i].kind, pAttr->typekind);
        EXPECT_EQ(expected[i].flags, pAttr->wTypeFlags);
        EXPECT_EQ(0, pAttr->cFuncs);
        EXPECT_EQ(0, pAttr->cVars);
        // For the class this counts the one interface it implements, for the interface the one it
        // derives from. With no functions or variables of its own, the interface adds nothing to
        // its base.
        EXPECT_EQ(1, pAttr->cImplTypes);
        if (pAttr->typekind == TKIND_INTERFACE) {
            // IUnknown's three methods.
            EXPECT_EQ(3 * sizeof(void*), static_cast<size_t>(pAttr->cbSizeVft));
        }
        ASSERT_HR(S_OK, pInfo->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr));
        EXPECT_EQ(expected[i].name, Narrow(name));
        EXPECT_EQ(expected[i].help, Narrow(doc));
        // name and doc are reused for each type, so both strings are freed before the next
        // GetDocumentation call overwrites the pointers.
        SysFreeString(name);
        SysFreeString(doc);
        if (pAttr->typekind == TKIND_COCLASS) {
            INT implFlags = 0;
            EXPECT_HR(S_OK, pInfo->GetImplTypeFlags(0, &implFlags));
            EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, implFlags);
            HREFTYPE ref = 0;
            ITypeInfo* pImpl = nullptr;
            // The class refers to its interface by a handle that has meaning only within pInfo, so
            // the same object must turn it into type information. The identifier then proves which
            // interface it is.
            ASSERT_HR(S_OK, pInfo->GetRefTypeOfImplType(0, &ref));
            ASSERT_HR(S_OK, pInfo->GetRefTypeInfo(ref, &pImpl));
            TYPEATTR* pImplAttr = nullptr;
            ASSERT_HR(S_OK, pImpl->GetTypeAttr(&pImplAttr));
            EXPECT_TRUE(IsEqualGUID(IID_IJpegFilter, pImplAttr->guid));
            pImpl->ReleaseTypeAttr(pImplAttr);
            pImpl->Release();
        }
        pInfo->ReleaseTypeAttr(pAttr);
        pInfo->Release();
    }
    ITypeInfo* pNone = nullptr;
    // The library describes only its own two types; IFilter and IPersistFile, which hosts use to
    // reach the filter, must not be found in it.
    EXPECT_NE(S_OK, pTypeLib->GetTypeInfoOfGuid(IID_IFilter, &pNone));
    EXPECT_NE(S_OK, pTypeLib->GetTypeInfoOfGuid(IID_IPersistFile, &pNone));
    pTypeLib->Release();
}

}  // namespace
