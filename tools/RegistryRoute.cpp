// The Windows host's default route, the road an indexing host takes: from the file's extension
// through the registry to the filter class, created by the COM runtime.
#include "platform/DynamicLibrary.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "tools/FilterHost.h"
#include "tools/RegistryChain.h"

#include <objbase.h>

namespace corvel {

namespace {

std::string Narrow(const std::wstring& w) { return WideToUtf8(w); }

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
    if (!ReadClassesString(key, nullptr, 0, server))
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
            // The class is what the COM runtime is asked for; a missing server is told when it
            // cannot create it.
            FilterChain chain;
            if (FollowExtension(extension, 0, chain, error) < ChainLink::Server) return REGDB_E_CLASSNOTREG;
            it = m_classes.emplace(extension, chain.clsid).first;
            m_serverPath = chain.server;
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
