#include "platform/DynamicLibrary.h"
#include "platform/Win32.h"

namespace corvel {

extern const char kModuleFileName[] = "Corvel.DLL";

bool DynamicLibrary::Open(const std::string& utf8Path, std::string& error) {
    Close();
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    m_handle = LoadLibraryW(wide.c_str());
    if (m_handle == nullptr) error = "cannot load '" + utf8Path + "': error " + std::to_string(GetLastError());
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
    std::string path;
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    int cb = WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, nullptr, 0, nullptr, nullptr);
    path.resize(cb > 0 ? cb - 1 : 0);
    WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, &path[0], cb, nullptr, nullptr);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace corvel
