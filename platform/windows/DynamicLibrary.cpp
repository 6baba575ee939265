/*
 * Loads a DLL by UTF-8 path, looks up its exports and finds the running program's directory. Open,
 * Address and Close share m_handle, which is null while nothing is loaded. Paths are converted to
 * UTF-16 for loading.
 */
#include "platform/DynamicLibrary.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "platform/Win32.h"

namespace corvel {

// extern is needed because a namespace-scope const is otherwise local to its source file.
extern const char kModuleFileName[] = "Corvel.DLL";

#if defined(__x86_64__) || defined(_M_X64)
extern const unsigned short kProgramMachine = IMAGE_FILE_MACHINE_AMD64;
#elif defined(__i386__) || defined(_M_IX86)
extern const unsigned short kProgramMachine = IMAGE_FILE_MACHINE_I386;
#elif defined(__aarch64__) || defined(_M_ARM64)
extern const unsigned short kProgramMachine = IMAGE_FILE_MACHINE_ARM64;
#else
#error "a Windows build for a machine this program does not know"
#endif

bool DynamicLibrary::Open(const std::string& utf8Path, std::string& error) {
    // Released first, so a failed load leaves no library open.
    Close();
    m_handle = LoadLibraryW(Utf8ToWide(utf8Path).c_str());
    if (m_handle == nullptr) error = "cannot load '" + utf8Path + "': " + SystemErrorText(GetLastError());
    return m_handle != nullptr;
}

void DynamicLibrary::Close() {
    if (m_handle == nullptr) return;
    FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
}

void* DynamicLibrary::Address(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

std::string DynamicLibrary::ProgramDirectory() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    std::string path = WideToUtf8(buffer);
    size_t slash = path.find_last_of("\\/");
    // Keeps the trailing separator: C:\tools\a.exe gives C:\tools\. With no separator, or an empty
    // path because the call failed, the result is empty.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace corvel
