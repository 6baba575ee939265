// How corvel-dump reaches the filter: as an indexing host would, through the module's
// exported class factory.
#pragma once

#include "platform/DynamicLibrary.h"
#include "platform/Win32.h"

#include <string>

namespace corvel {

class FilterHost {
public:
    FilterHost() = default;
    ~FilterHost() { Close(); }
    FilterHost(const FilterHost&) = delete;
    FilterHost& operator=(const FilterHost&) = delete;

    // Loads the module (modulePath empty: the one beside the tool) and gets its class factory.
    bool Open(const std::string& modulePath, std::string& error);
    // A new filter object, as IFilter.
    HRESULT CreateFilter(IFilter** ppFilter);
    // Releases the class factory and asks the module whether it may be unloaded.
    HRESULT Close();

private:
    DynamicLibrary m_module;
    IClassFactory* m_pFactory = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnCanUnloadNow)() = nullptr;
};

}  // namespace corvel
