// Loading a module at run time, as a host loads an in-process server: LoadLibraryW and
// GetProcAddress on Windows, dlopen and dlsym elsewhere.
#pragma once

#include <string>

#if defined(_WIN32)
#include "platform/Win32.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace corvel {

// The module file this build's host loads by default.
#if defined(_WIN32)
inline constexpr const char kModuleFileName[] = "Corvel.DLL";
#else
inline constexpr const char kModuleFileName[] = "libcorvel.so";
#endif

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // utf8Path: a path as the user gave it. On failure, error says why.
    bool Open(const std::string& utf8Path, std::string& error) {
        Close();
#if defined(_WIN32)
        std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, nullptr, 0), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
        m_handle = LoadLibraryW(wide.c_str());
        if (m_handle == nullptr) error = "cannot load '" + utf8Path + "': error " + std::to_string(GetLastError());
#else
        m_handle = dlopen(utf8Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) error = dlerror();
#endif
        return m_handle != nullptr;
    }

    void Close() {
        if (m_handle == nullptr) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(m_handle));
#else
        dlclose(m_handle);
#endif
        m_handle = nullptr;
    }

    template <class Fn>
    Fn Find(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name)));
#else
        return reinterpret_cast<Fn>(dlsym(m_handle, name));
#endif
    }

    bool IsOpen() const { return m_handle != nullptr; }

    // The folder of the running program, with a trailing separator, UTF-8.
    static std::string ProgramDirectory() {
        std::string path;
#if defined(_WIN32)
        std::wstring buffer(32768, L'\0');
        DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        buffer.resize(n);
        int cb = WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, nullptr, 0, nullptr, nullptr);
        path.resize(cb > 0 ? cb - 1 : 0);
        WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, &path[0], cb, nullptr, nullptr);
        size_t slash = path.find_last_of("\\/");
#else
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        path.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        size_t slash = path.rfind('/');
#endif
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

private:
    void* m_handle = nullptr;
};

}  // namespace corvel
