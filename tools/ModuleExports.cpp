/*
 * Loads a server DLL by path and resolves its exports into the pointers that the header's inline
 * methods call through. A failed Open leaves them all null, so IsOpen, which tests
 * m_pfnGetClassObject, is true only after a complete one.
 */
#include "tools/ModuleExports.h"
#include "tools/PeImage.h"

#include <filesystem>

namespace corvel {

uint16_t ModuleExports::ImageMachine(const std::string& utf8Path) {
    PeHeaders headers;
    std::string why;
    // The reason for a failure is dropped: 0 is enough for FilterHost::Open to keep the loader's
    // error.
    return ReadPeHeaders(std::filesystem::u8path(utf8Path), headers, why) ? headers.machine : 0;
}

uint16_t ModuleExports::ProgramMachine() { return corvel::kProgramMachine; }

std::string ModuleExports::BesideProgram() { return DynamicLibrary::ProgramDirectory() + kModuleFileName; }

bool ModuleExports::Open(const std::string& utf8Path, std::string& error) {
    Close();
    if (!m_library.Open(utf8Path, error)) return false;
    auto pfnGetClassObject = m_library.Find<GetClassObjectFn>("DllGetClassObject");
    m_pfnCanUnloadNow = m_library.Find<ModuleFn>("DllCanUnloadNow");
    m_pfnRegisterServer = m_library.Find<ModuleFn>("DllRegisterServer");
    m_pfnUnregisterServer = m_library.Find<ModuleFn>("DllUnregisterServer");
    // The registration pair may be missing, which HasRegistration reports; without either of these
    // two the module is unloaded again.
    if (pfnGetClassObject == nullptr || m_pfnCanUnloadNow == nullptr) {
        error = "'" + utf8Path + "' does not export DllGetClassObject and DllCanUnloadNow";
        Close();
        return false;
    }
    m_pfnGetClassObject = pfnGetClassObject;
    return true;
}

void ModuleExports::Close() {
    m_pfnGetClassObject = nullptr;
    m_pfnCanUnloadNow = nullptr;
    m_pfnRegisterServer = nullptr;
    m_pfnUnregisterServer = nullptr;
    m_library.Close();
}

}  // namespace corvel
