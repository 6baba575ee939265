#include "tools/ModuleExports.h"
#include "platform/Utf8.h"

#include <cstdio>

namespace corvel {

namespace {

uint32_t LittleEndian(const unsigned char* p, int cb) {
    uint32_t v = 0;
    for (int i = cb - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

uint16_t ModuleExports::ImageMachine(const std::string& utf8Path) {
#ifdef _WIN32
    FILE* f = _wfopen(Utf8ToWide(utf8Path).c_str(), L"rb");
#else
    FILE* f = std::fopen(utf8Path.c_str(), "rb");
#endif
    if (f == nullptr) return 0;
    // The DOS header's "MZ" and, at 0x3C, where the PE signature and the file header start.
    unsigned char dos[64];
    unsigned char pe[6];
    uint16_t machine = 0;
    if (std::fread(dos, 1, sizeof dos, f) == sizeof dos && dos[0] == 'M' && dos[1] == 'Z' &&
        std::fseek(f, static_cast<long>(LittleEndian(dos + 0x3C, 4) & 0x7FFFFFFF), SEEK_SET) == 0 &&
        std::fread(pe, 1, sizeof pe, f) == sizeof pe && pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0)
        machine = static_cast<uint16_t>(LittleEndian(pe + 4, 2));
    std::fclose(f);
    return machine;
}

uint16_t ModuleExports::ProgramMachine() {
#if !defined(_WIN32)
    return 0;
#elif defined(__x86_64__) || defined(_M_X64)
    return 0x8664;
#elif defined(__i386__) || defined(_M_IX86)
    return 0x014C;
#elif defined(__aarch64__) || defined(_M_ARM64)
    return 0xAA64;
#else
    return 0;
#endif
}

std::string ModuleExports::BesideProgram() { return DynamicLibrary::ProgramDirectory() + kModuleFileName; }

bool ModuleExports::Open(const std::string& utf8Path, std::string& error) {
    Close();
    if (!m_library.Open(utf8Path, error)) return false;
    auto pfnGetClassObject = m_library.Find<GetClassObjectFn>("DllGetClassObject");
    m_pfnCanUnloadNow = m_library.Find<ModuleFn>("DllCanUnloadNow");
    m_pfnRegisterServer = m_library.Find<ModuleFn>("DllRegisterServer");
    m_pfnUnregisterServer = m_library.Find<ModuleFn>("DllUnregisterServer");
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
