// What a program of this build's bitness finds of Corvel in its own registry view, one
// "name=value" line each ("-" for a key or value that is missing), for side_by_side.py, which
// runs the probe of each bitness. "RegistryViewProbe photo PATH" writes instead the photo the
// test walks: TIFF content under a .jpg name, the metadata Wine's GDI+ reads. "RegistryViewProbe
// read-only KEY PROGRAM ARG..." runs a program while HKLM\KEY is read-only for everyone, a key
// a registrar can open but not write, and exits with the program's exit code.
#include "filter/CorvelGuids.h"
#include "platform/Utf8.h"
#include "tests/fixtures/FixtureBuilder.h"

#include <oleauto.h>
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* w) { return corvel::WideToUtf8(w); }

std::wstring GuidText(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

const std::wstring kClasses = L"Software\\Classes\\";

bool KeyExists(const std::wstring& path) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

std::string Value(const std::wstring& path, const wchar_t* name = nullptr) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return "-";
    std::vector<wchar_t> buffer(4096, L'\0');
    DWORD cb = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    DWORD type = 0;
    LONG rc = RegQueryValueExW(hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &cb);
    RegCloseKey(hKey);
    return rc == ERROR_SUCCESS && type == REG_SZ ? Narrow(buffer.data()) : "-";
}

void Line(const char* name, const std::string& value) { std::printf("%s=%s\n", name, value.c_str()); }
void Line(const char* name, bool present) { Line(name, std::string(present ? "present" : "-")); }

// What the probe itself exits with when it cannot run the program; never regsvr32's.
constexpr int kProbeFailed = 125;

// Wine keeps a key's security only while its server runs, which this process keeps running
// until the program is done; the key gets its rights back afterwards.
int RunWithReadOnlyKey(int argc, char** argv) {
    std::wstring key = corvel::Utf8ToWide(argv[2]);
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, READ_CONTROL | WRITE_DAC, &hKey) != ERROR_SUCCESS) {
        std::fprintf(stderr, "RegistryViewProbe: cannot open %s\n", argv[2]);
        return kProbeFailed;
    }
    alignas(void*) BYTE before[4096];
    DWORD cb = sizeof before;
    PSECURITY_DESCRIPTOR sd = nullptr;
    bool locked = RegGetKeySecurity(hKey, DACL_SECURITY_INFORMATION, before, &cb) == ERROR_SUCCESS &&
                  ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &sd,
                                                                       nullptr) &&
                  RegSetKeySecurity(hKey, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
    LocalFree(sd);
    DWORD code = kProbeFailed;
    if (!locked) {
        std::fprintf(stderr, "RegistryViewProbe: cannot make %s read-only\n", argv[2]);
    } else {
        std::wstring commandLine;
        for (int i = 3; i < argc; ++i) commandLine += (i > 3 ? L" \"" : L"\"") + corvel::Utf8ToWide(argv[i]) + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            std::fprintf(stderr, "RegistryViewProbe: cannot start %s\n", argv[3]);
        }
        RegSetKeySecurity(hKey, DACL_SECURITY_INFORMATION, before);
    }
    RegCloseKey(hKey);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "read-only") == 0) return RunWithReadOnlyKey(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "photo") == 0) {
        fixtures::ExifLayout layout;
        layout.ifd0 = {fixtures::Ascii(0x010E, "Harbour at dusk"), fixtures::Ascii(0x013B, "Ann Artist")};
        fixtures::WriteFile(argv[2], fixtures::BuildTiffImage(layout));
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: RegistryViewProbe [photo PATH | read-only KEY PROGRAM ARG...]\n");
        return 2;
    }
    const std::wstring filterKey = kClasses + L"CLSID\\" + GuidText(CLSID_JpegFilter);
    Line("bits", std::to_string(8 * sizeof(void*)));
    Line("server", Value(filterKey + L"\\InprocServer32"));
    Line("filter-class", KeyExists(filterKey));
    Line("handler-class", KeyExists(kClasses + L"CLSID\\" + GuidText(CLSID_JpegPersistentHandler)));
    // RegisterTypeLib's entry for the library's automation interface, kept per view too.
    Line("interface", KeyExists(kClasses + L"Interface\\" + GuidText(IID_IJpegFilter)));
    for (const wchar_t* ext : {L".jpg", L".jpeg", L".jpe", L".jfif"})
        Line(Narrow(ext).c_str(), Value(kClasses + ext + L"\\PersistentHandler"));
    Line("image/jpeg", Value(kClasses + L"MIME\\Database\\Content Type\\image/jpeg", L"CLSID"));
    Line("typelib-key", KeyExists(kClasses + L"TypeLib\\" + GuidText(LIBID_CORVELLib)));

    CoInitialize(nullptr);
    ITypeLib* pTypeLib = nullptr;
    HRESULT hr = LoadRegTypeLib(LIBID_CORVELLib, 1, 0, 0, &pTypeLib);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    Line("typelib", std::string(text));
    if (pTypeLib != nullptr) pTypeLib->Release();
    BSTR path = nullptr;
    Line("typelib-path", SUCCEEDED(QueryPathOfRegTypeLib(LIBID_CORVELLib, 1, 0, 0, &path)) && path != nullptr
                             ? Narrow(path)
                             : std::string("-"));
    SysFreeString(path);
    CoUninitialize();
    return 0;
}
