// What a program of this build's bitness finds of Corvel in its own registry view, one
// "name=value" line each ("-" for a key or value that is missing), for side_by_side.py, which
// runs the probe of each bitness. "RegistryViewProbe photo PATH" writes instead the photo the
// test walks: TIFF content under a .jpg name, the metadata Wine's GDI+ reads.
#include "filter/CorvelGuids.h"
#include "platform/Utf8.h"
#include "tests/fixtures/FixtureBuilder.h"

#include <oleauto.h>
#include <windows.h>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "photo") == 0) {
        fixtures::ExifLayout layout;
        layout.ifd0 = {fixtures::Ascii(0x010E, "Harbour at dusk"), fixtures::Ascii(0x013B, "Ann Artist")};
        fixtures::WriteFile(argv[2], fixtures::BuildTiffImage(layout));
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: RegistryViewProbe [photo PATH]\n");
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
