/*
 * Gets filter objects by one of two routes. Open hands an empty path to OpenDefault, or loads the
 * named module and keeps its class factory; CreateFilter then follows m_fRegistry to the registry
 * or to that factory, so a successful Open must come first. Close ends both routes and also runs
 * from the destructor.
 */
#include "tools/FilterHost.h"
#include "filter/CorvelGuids.h"
#include "tools/ResultNames.h"

#include <cstdio>

namespace corvel {

namespace {

// A machine of a Windows image, as people name it.
std::string MachineName(uint16_t machine) {
    switch (machine) {
    case 0x014C: return "32-bit (x86)";
    case 0x8664: return "64-bit (x64)";
    case 0xAA64: return "ARM64";
    default: {
        char name[32];
        std::snprintf(name, sizeof name, "machine 0x%04X", machine);
        return name;
    }
    }
}

// Where the tool of the module's own kind is.
std::string ToolFor(uint16_t machine) {
    switch (machine) {
    case 0x014C: return "the 32-bit corvel-dump.exe (x86\\corvel-dump.exe in the zip)";
    case 0x8664:
        return "the 64-bit corvel-dump.exe, on 64-bit Windows (C:\\Program Files\\Corvel\\ from the x64 package, "
               "or x64\\corvel-dump.exe in the zip)";
    default: return "a corvel-dump.exe built for " + MachineName(machine);
    }
}

}  // namespace

bool FilterHost::Open(const std::string& modulePath, std::string& error) {
    if (modulePath.empty()) return OpenDefault(error);
    std::string path = modulePath;
    if (!m_module.Open(path, error)) {
        // A process loads DLLs of its own machine only; the system says no more than "bad EXE
        // format", so say which tool loads this one.
        uint16_t machine = ModuleExports::ImageMachine(path);
        uint16_t own = ModuleExports::ProgramMachine();
        // A zero means that a machine is unknown, and then the loader's own error stands. For an
        // x86 DLL (0x014C) in an x64 tool (0x8664) all three tests hold, and the message replaces
        // that error.
        if (machine != 0 && own != 0 && machine != own)
            error = "cannot load '" + path + "': it is " + (machine == 0xAA64 ? "an " : "a ") + MachineName(machine) +
                    " DLL, and this corvel-dump is " +
                    MachineName(own) + "; a program loads only DLLs of its own kind: use " + ToolFor(machine);
        return false;
    }
    HRESULT hr = m_module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&m_pFactory));
    if (FAILED(hr)) {
        error = "'" + path + "' gives no class factory for the filter: " + ResultName(hr);
        return false;
    }
    return true;
}

HRESULT FilterHost::CreateFilter(const std::wstring& extension, IFilter** ppFilter, std::string& error) {
    *ppFilter = nullptr;
    if (m_fRegistry) return CreateFromRegistry(extension, ppFilter, error);
    HRESULT hr = m_pFactory->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr)) error = "cannot create the filter: " + ResultName(hr);
    return hr;
}

HRESULT FilterHost::Close() {
    // The factory's code lives in the module, so its reference must go while the module is still
    // loaded and before the module is asked whether it may be unloaded.
    if (m_pFactory != nullptr) {
        m_pFactory->Release();
        m_pFactory = nullptr;
    }
    HRESULT hr = CloseRegistry();
    // An open module's answer replaces CloseRegistry's. It is asked first because m_module.Close
    // clears the export pointers.
    if (m_module.IsOpen()) hr = m_module.CanUnloadNow();
    m_module.Close();
    return hr;
}

}  // namespace corvel
