/*
 * Loads a shared object through dlopen, with a null m_handle meaning that none is loaded, and
 * finds the running program's directory through /proc.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

namespace corvel {

extern const char kModuleFileName[] = "libcorvel.so";
extern const unsigned short kProgramMachine = 0;

bool DynamicLibrary::Open(const std::string& utf8Path, std::string& error) {
    // A library still held is released first, so a failed open leaves the object empty.
    Close();
    m_handle = dlopen(utf8Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) error = dlerror();
    return m_handle != nullptr;
}

void DynamicLibrary::Close() {
    if (m_handle == nullptr) return;
    dlclose(m_handle);
    m_handle = nullptr;
}

void* DynamicLibrary::Address(const char* name) const { return dlsym(m_handle, name); }

std::string DynamicLibrary::ProgramDirectory() {
    std::string path;
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminator, so its result gives the length, and a failure gives an empty
    // string.
    path.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace corvel
