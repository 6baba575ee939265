// How corvel-dump reaches the filter, as an indexing host does. By default on Windows: from
// the file's extension through the registry to the filter class, created by the COM runtime.
// With a module path (and natively, where there is no registry to follow): the module loaded
// directly and its class factory asked.
#pragma once

#include "platform/Win32.h"
#include "tools/ModuleExports.h"

#include <map>
#include <mutex>
#include <string>

namespace corvel {

class FilterHost {
public:
    FilterHost() = default;
    ~FilterHost() { Close(); }
    FilterHost(const FilterHost&) = delete;
    FilterHost& operator=(const FilterHost&) = delete;

    // modulePath empty: the registry on Windows, the module beside the tool natively.
    bool Open(const std::string& modulePath, std::string& error);
    // A new filter object for a file with this extension (".jpg"), as IFilter; on failure,
    // error says which step failed.
    HRESULT CreateFilter(const std::wstring& extension, IFilter** ppFilter, std::string& error);
    // CreateFilter may be called from several threads at once. Each thread but the one that
    // opened the host calls EnterThread before its first CreateFilter and, if it succeeded,
    // LeaveThread after its last: on the registry route the thread joins the COM runtime's
    // multithreaded apartment, as the opening thread did.
    bool EnterThread(std::string& error);
    void LeaveThread();
    // Releases what the host holds and asks the module whether it may be unloaded.
    HRESULT Close();

private:
    // The route when no module is named (RegistryRoute.cpp on Windows, posix/RegistryRoute.cpp
    // natively, where it is the module beside the tool and the registry steps are never taken).
    bool OpenDefault(std::string& error);
    HRESULT CreateFromRegistry(const std::wstring& extension, IFilter** ppFilter, std::string& error);
    // Ends the registry route: asks the server the COM runtime loaded whether it may be unloaded.
    HRESULT CloseRegistry();

    ModuleExports m_module;
    IClassFactory* m_pFactory = nullptr;
    // The registry route's state.
    bool m_fRegistry = false;
    bool m_fComInitialized = false;
    std::mutex m_classesLock;                 // m_classes and m_serverPath, for CreateFilter's threads
    std::map<std::wstring, CLSID> m_classes;  // extension → filter class, once resolved
    std::wstring m_serverPath;                // the in-process server the registry named
};

}  // namespace corvel
