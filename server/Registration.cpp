// Self-registration: the registry script resource applied under HKEY_LOCAL_MACHINE with the
// module's own path, the extensions the Formats setting names with it, and the type library
// registered with the platform.
#include "filter/CorvelGuids.h"
#include "filter/FormatsSetting.h"
#include "resources/ResourceIds.h"
#include "server/Exports.h"
#include "server/Module.h"
#include "server/ScriptVariables.h"

#include "server/FilterScript.h"
#include "server/Registrar.h"

#include <string>

namespace corvel {
namespace {

using WText = std::basic_string<WCHAR>;

// The module's full path, however long: the buffer grows until the path fits, so that a long
// path is never registered cut short.
HRESULT ModulePath(WText& path) {
    for (DWORD cwc = MAX_PATH;; cwc *= 2) {
        path.assign(cwc, 0);
        DWORD n = GetModuleFileNameW(g_module.m_hInst, &path[0], cwc);
        if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
        if (n < cwc) {
            path.resize(n);
            return S_OK;
        }
        if (cwc >= 32768) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
}

// The script's bytes, read from the module's file opened as data.
HRESULT LoadScript(const WText& modulePath, WText& script) {
    HMODULE hData = LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (hData == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = S_OK;
    HRSRC hRes = FindResourceW(hData, MAKEINTRESOURCEW(IDR_REGISTRY_SCRIPT), WIDE("REGISTRY"));
    HGLOBAL hGlobal = hRes != nullptr ? LoadResource(hData, hRes) : nullptr;
    DWORD cb = hRes != nullptr ? SizeofResource(hData, hRes) : 0;
    const char* bytes = hGlobal != nullptr ? static_cast<const char*>(LockResource(hGlobal)) : nullptr;
    if (bytes == nullptr || cb == 0) {
        DWORD error = GetLastError();
        hr = HRESULT_FROM_WIN32(error != 0 ? error : ERROR_RESOURCE_DATA_NOT_FOUND);
    } else {
        int cwc = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(cb), nullptr, 0);
        script.assign(static_cast<size_t>(cwc), 0);
        if (cwc == 0 || MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(cb), &script[0], cwc) != cwc)
            hr = HRESULT_FROM_WIN32(GetLastError());
    }
    FreeLibrary(hData);
    return hr;
}

// The type library from the module itself, else from the .tlb file beside it.
HRESULT LoadModuleTypeLib(ITypeLib** ppTypeLib, BSTR* pbstrPath) {
    *ppTypeLib = nullptr;
    *pbstrPath = nullptr;
    WText path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    // The type library loader takes paths of up to MAX_PATH characters (Wine's overruns its
    // stack on longer ones): a longer path goes in its short form, or not at all.
    if (path.size() >= MAX_PATH) {
        WText shortPath(path.size() + 1, 0);
        DWORD n = GetShortPathNameW(path.c_str(), &shortPath[0], static_cast<DWORD>(shortPath.size()));
        if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        shortPath.resize(n);
        path = shortPath;
    }
    hr = LoadTypeLib(path.c_str(), ppTypeLib);
    if (FAILED(hr)) {
        size_t dot = path.rfind('.');
        size_t sep = path.find_last_of(WIDE("\\/:"));
        if (dot != WText::npos && (sep == WText::npos || dot > sep)) path.erase(dot);
        path += WIDE(".tlb");
        hr = LoadTypeLib(path.c_str(), ppTypeLib);
        if (FAILED(hr)) return hr;
    }
    *pbstrPath = SysAllocString(path.c_str());
    if (*pbstrPath == nullptr) {
        (*ppTypeLib)->Release();
        *ppTypeLib = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT RegisterModuleTypeLib() {
    ITypeLib* pTypeLib = nullptr;
    BSTR bstrPath = nullptr;
    HRESULT hr = LoadModuleTypeLib(&pTypeLib, &bstrPath);
    if (FAILED(hr)) return hr;
    // The help directory is the library's folder, with its trailing separator.
    WText helpDir(bstrPath);
    size_t sep = helpDir.find_last_of(WIDE("\\/:"));
    helpDir.erase(sep == WText::npos ? 0 : sep + 1);
    hr = RegisterTypeLib(pTypeLib, bstrPath, helpDir.empty() ? nullptr : &helpDir[0]);
    pTypeLib->Release();
    SysFreeString(bstrPath);
    return hr;
}

void UnregisterModuleTypeLib() {
    ITypeLib* pTypeLib = nullptr;
    BSTR bstrPath = nullptr;
    if (FAILED(LoadModuleTypeLib(&pTypeLib, &bstrPath))) return;
    TLIBATTR* pAttr = nullptr;
    if (SUCCEEDED(pTypeLib->GetLibAttr(&pAttr))) {
        // Looked up at run time, as old platforms lack it.
        using UnRegisterTypeLibFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
        if (HMODULE hOleAut = LoadLibraryW(WIDE("oleaut32.dll"))) {
            auto pfn = reinterpret_cast<UnRegisterTypeLibFn>(
                reinterpret_cast<void*>(GetProcAddress(hOleAut, "UnRegisterTypeLib")));
            if (pfn != nullptr)
                pfn(pAttr->guid, pAttr->wMajorVerNum, pAttr->wMinorVerNum, pAttr->lcid, pAttr->syskind);
            FreeLibrary(hOleAut);
        }
        pTypeLib->ReleaseTLibAttr(pAttr);
    }
    pTypeLib->Release();
    SysFreeString(bstrPath);
}

// 64-bit Windows keeps HKLM\Software\Classes\CLSID once for 32-bit and once for 64-bit
// programs, but one copy of the extensions and of the MIME database serves both. So the DLLs
// of the two bitnesses, each registered by its own regsvr32, write their class keys apart and
// the rows outside CLSID together. A build is registered in a view while its filter class has
// a server there, the key a host loads the DLL from.
class FilterViews {
public:
    FilterViews() {
        WCHAR clsid[kGuidTextSize];
        FormatGuid(CLSID_JpegFilter, clsid);
        size_t n = 0;
        for (LPCWSTR part : {kPerView, WIDE("\\"), static_cast<LPCWSTR>(clsid), WIDE("\\InprocServer32")})
            for (LPCWSTR p = part; *p != 0; ++p) m_szInUse[n++] = *p;
        m_szInUse[n] = 0;
    }
    FilterViews(const FilterViews&) = delete;
    FilterViews& operator=(const FilterViews&) = delete;

    RegistryViews Get() const {
        // A 32-bit process asks the 64-bit view, a 64-bit one the 32-bit view.
        return RegistryViews{HKEY_LOCAL_MACHINE, kPerView, m_szInUse,
                             sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY};
    }

private:
    static constexpr const WCHAR* kPerView = WIDE("Software\\Classes\\CLSID");
    WCHAR m_szInUse[80];  // kPerView, the class and InprocServer32
};

}  // namespace

HRESULT UpdateFilterRegistry(BOOL fRegister) {
    WText path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    // The script quotes %MODULE% in single quotes; a quote in the path is written twice.
    WText module;
    for (WCHAR c : path) {
        module += c;
        if (c == '\'') module += c;
    }
    WText script;
    hr = LoadScript(path, script);
    if (FAILED(hr)) return hr;
    ScriptVariables variables(module.c_str());
    RegistryScript parsed;
    hr = ParseRegistryScript(script.data(), script.size(), variables.Map(), variables.Count(), parsed);
    if (FAILED(hr)) return hr;
    // The setting as it is now, not as this process first read it: the installer writes it
    // just before it registers.
    if (fRegister) return RegisterFilterScript(parsed, ReadFormatsSetting(0).formats);
    // The rows the two builds share stay while the other one is registered.
    return UnregisterFilterScript(parsed, FilterViews().Get());
}

}  // namespace corvel

using corvel::g_module;
using corvel::ObjectMapEntry;

HRESULT STDAPICALLTYPE DllRegisterServer() {
    for (ObjectMapEntry* e = g_module.m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
        HRESULT hr = e->pfnUpdateRegistry(TRUE);
        if (FAILED(hr)) return hr;
    }
    return corvel::RegisterModuleTypeLib();
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
    for (ObjectMapEntry* e = g_module.m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) e->pfnUpdateRegistry(FALSE);
    // The platform removes this build's entry of the library (win32 or win64), and the version
    // key they share only once no other entry is left below it.
    corvel::UnregisterModuleTypeLib();
    return S_OK;
}
