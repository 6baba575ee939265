// The Windows host's default route, the road an indexing host takes: from the file's extension
// through the registry to the filter class, created by the COM runtime.
#include "platform/DynamicLibrary.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "tools/FilterHost.h"

#include <objbase.h>

namespace corvel {

namespace {

std::string Narrow(const std::wstring& w) { return WideToUtf8(w); }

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

// Why the COM runtime could not create the filter class: the in-process server the registry
// names is missing or does not load (the runtime's own answer may not say so: Wine's is
// E_ACCESSDENIED for a DLL that is gone), else the runtime's answer.
std::string CreateFailure(const CLSID& clsid, HRESULT hr) {
    wchar_t text[39] = {};
    StringFromGUID2(clsid, text, 39);
    const std::wstring key = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    const std::string where = "HKEY_CLASSES_ROOT\\" + Narrow(key);
    auto again = [](const std::string& fileName) {
        return "; register the DLL again: regsvr32 \"<its folder>\\" + fileName + "\"";
    };
    std::wstring server;
    if (!ReadDefault(key, server))
        return "the filter class has no in-process server: " + where + " is missing" + again(kModuleFileName);
    HMODULE hModule = LoadLibraryExW(server.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (hModule == nullptr) {
        DWORD error = GetLastError();
        std::string path = Narrow(server);
        return "the filter's DLL '" + path + "' (" + where + ") cannot be loaded: " + SystemErrorText(error) +
               again(path.substr(path.find_last_of("\\/") + 1));
    }
    FreeLibrary(hModule);
    return "the COM runtime cannot create the filter class: " + SystemErrorText(static_cast<uint32_t>(hr));
}

}  // namespace

bool FilterHost::OpenDefault(std::string& error) {
    m_fRegistry = true;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_fComInitialized = SUCCEEDED(hr);
    if (FAILED(hr)) error = "cannot start COM: " + SystemErrorText(static_cast<uint32_t>(hr));
    return SUCCEEDED(hr);
}

bool FilterHost::EnterThread(std::string& error) {
    if (!m_fRegistry) return true;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) error = "cannot start COM on a worker thread: " + SystemErrorText(static_cast<uint32_t>(hr));
    return SUCCEEDED(hr);
}

void FilterHost::LeaveThread() {
    if (m_fRegistry) CoUninitialize();
}

HRESULT FilterHost::CreateFromRegistry(const std::wstring& extension, IFilter** ppFilter, std::string& error) {
    CLSID clsid;
    {
        std::lock_guard<std::mutex> lock(m_classesLock);
        auto it = m_classes.find(extension);
        if (it == m_classes.end()) {
            if (!ResolveFilterClass(extension, clsid, error)) return REGDB_E_CLASSNOTREG;
            it = m_classes.emplace(extension, clsid).first;
            wchar_t* text = nullptr;
            StringFromCLSID(clsid, &text);
            std::wstring server;
            if (text != nullptr && ReadDefault(std::wstring(L"CLSID\\") + text + L"\\InprocServer32", server))
                m_serverPath = server;
            CoTaskMemFree(text);
        }
        clsid = it->second;
    }
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFilter, reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr)) error = CreateFailure(clsid, hr);
    return hr;
}

HRESULT FilterHost::CloseRegistry() {
    HRESULT hr = S_OK;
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
    return hr;
}

}  // namespace corvel
