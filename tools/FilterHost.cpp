#include "tools/FilterHost.h"
#include "filter/CorvelGuids.h"
#include "tools/ResultNames.h"

#if defined(_WIN32)
#include <objbase.h>
#endif

namespace corvel {

namespace {

#if defined(_WIN32)
std::string Narrow(const std::wstring& w) {
    int cb = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(cb > 0 ? cb - 1 : 0, '\0');
    if (cb > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], cb, nullptr, nullptr);
    return s;
}

// The default value of HKEY_CLASSES_ROOT\subKey, or false.
bool ReadDefault(const std::wstring& subKey, std::wstring& value) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    wchar_t buffer[1024];
    DWORD cb = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    LONG rc = RegQueryValueExW(hKey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb);
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    buffer[cb / sizeof(wchar_t)] = L'\0';
    value = buffer;
    return true;
}

// The road an indexing host takes: extension → PersistentHandler → its IFilter add-in.
bool ResolveFilterClass(const std::wstring& extension, CLSID& clsid, std::string& error) {
    std::wstring handler, filter;
    std::wstring key = extension + L"\\PersistentHandler";
    if (!ReadDefault(key, handler)) {
        error = "no filter registered for '" + Narrow(extension) + "': HKEY_CLASSES_ROOT\\" + Narrow(key) +
                " is missing";
        return false;
    }
    key = L"CLSID\\" + handler + L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}";
    if (!ReadDefault(key, filter)) {
        error = "the persistent handler " + Narrow(handler) + " of '" + Narrow(extension) +
                "' names no IFilter: HKEY_CLASSES_ROOT\\" + Narrow(key) + " is missing";
        return false;
    }
    if (FAILED(CLSIDFromString(filter.c_str(), &clsid))) {
        error = "the IFilter add-in of " + Narrow(handler) + " is not a class id: '" + Narrow(filter) + "'";
        return false;
    }
    return true;
}
#endif

}  // namespace

bool FilterHost::Open(const std::string& modulePath, std::string& error) {
#if defined(_WIN32)
    if (modulePath.empty()) {
        m_fRegistry = true;
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_fComInitialized = SUCCEEDED(hr);
        if (FAILED(hr)) error = "cannot start COM: " + ResultName(hr);
        return SUCCEEDED(hr);
    }
    std::string path = modulePath;
#else
    std::string path = modulePath.empty() ? ModuleExports::BesideProgram() : modulePath;
#endif
    if (!m_module.Open(path, error)) return false;
    HRESULT hr = m_module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&m_pFactory));
    if (FAILED(hr)) {
        error = "'" + path + "' gives no class factory for the filter: " + ResultName(hr);
        return false;
    }
    return true;
}

HRESULT FilterHost::CreateFilter(const std::wstring& extension, IFilter** ppFilter, std::string& error) {
    *ppFilter = nullptr;
#if defined(_WIN32)
    if (m_fRegistry) {
        auto it = m_classes.find(extension);
        if (it == m_classes.end()) {
            CLSID clsid;
            if (!ResolveFilterClass(extension, clsid, error)) return REGDB_E_CLASSNOTREG;
            it = m_classes.emplace(extension, clsid).first;
            wchar_t* text = nullptr;
            StringFromCLSID(clsid, &text);
            std::wstring server;
            if (text != nullptr && ReadDefault(std::wstring(L"CLSID\\") + text + L"\\InprocServer32", server))
                m_serverPath = server;
            CoTaskMemFree(text);
        }
        HRESULT hr = CoCreateInstance(it->second, nullptr, CLSCTX_INPROC_SERVER, IID_IFilter,
                                      reinterpret_cast<void**>(ppFilter));
        if (FAILED(hr)) error = "the COM runtime cannot create the filter class: " + ResultName(hr);
        return hr;
    }
#else
    (void)extension;
#endif
    HRESULT hr = m_pFactory->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr)) error = "cannot create the filter: " + ResultName(hr);
    return hr;
}

HRESULT FilterHost::Close() {
    if (m_pFactory != nullptr) {
        m_pFactory->Release();
        m_pFactory = nullptr;
    }
    HRESULT hr = S_OK;
#if defined(_WIN32)
    // The COM runtime loaded the server; ask the module it loaded.
    if (m_fRegistry && !m_serverPath.empty()) {
        if (HMODULE h = GetModuleHandleW(m_serverPath.c_str())) {
            auto pfn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                reinterpret_cast<void*>(GetProcAddress(h, "DllCanUnloadNow")));
            if (pfn != nullptr) hr = pfn();
        }
    }
    m_serverPath.clear();
    if (m_fComInitialized) {
        CoUninitialize();
        m_fComInitialized = false;
    }
#endif
    if (m_module.IsOpen()) hr = m_module.CanUnloadNow();
    m_module.Close();
    return hr;
}

}  // namespace corvel
