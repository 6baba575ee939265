// An in-process server loaded by path, as a host loads it, and the functions it exports by
// name: DllGetClassObject and DllCanUnloadNow, which every server has, and the registration
// pair where the module has them (the Windows build).
#pragma once

#include "platform/DynamicLibrary.h"
#include "platform/Win32.h"

#include <cstdint>
#include <string>

namespace corvel {

class ModuleExports {
public:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID rclsid, REFIID riid, void** ppv);

    ModuleExports() = default;
    ~ModuleExports() { Close(); }
    ModuleExports(const ModuleExports&) = delete;
    ModuleExports& operator=(const ModuleExports&) = delete;

    // The module this build makes, beside the running program.
    static std::string BesideProgram();

    // The machine a Windows image is built for, from its PE header (IMAGE_FILE_HEADER's
    // Machine: 0x014C x86, 0x8664 x64, 0xAA64 ARM64); 0 when the file is no such image.
    static uint16_t ImageMachine(const std::string& utf8Path);
    // The running program's machine in the same terms; 0 for a build that is not Windows'.
    static uint16_t ProgramMachine();

    // utf8Path: a path as the user gave it. False, with error saying why, when the module
    // does not load or lacks DllGetClassObject or DllCanUnloadNow.
    bool Open(const std::string& utf8Path, std::string& error);
    void Close();
    bool IsOpen() const { return m_pfnGetClassObject != nullptr; }

    // The exports; the module must be open.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const {
        return m_pfnGetClassObject(rclsid, riid, ppv);
    }
    HRESULT CanUnloadNow() const { return m_pfnCanUnloadNow(); }
    // The registration pair, where the module has it (the Windows build's).
    bool HasRegistration() const { return m_pfnRegisterServer != nullptr && m_pfnUnregisterServer != nullptr; }
    HRESULT RegisterServer() const { return m_pfnRegisterServer(); }
    HRESULT UnregisterServer() const { return m_pfnUnregisterServer(); }

private:
    using ModuleFn = HRESULT(STDAPICALLTYPE*)();

    DynamicLibrary m_library;
    GetClassObjectFn m_pfnGetClassObject = nullptr;
    ModuleFn m_pfnCanUnloadNow = nullptr;
    ModuleFn m_pfnRegisterServer = nullptr;
    ModuleFn m_pfnUnregisterServer = nullptr;
};

}  // namespace corvel
