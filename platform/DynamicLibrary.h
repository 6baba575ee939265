// Loading a module at run time, as a host loads an in-process server: LoadLibraryW and
// GetProcAddress on Windows (windows/DynamicLibrary.cpp), dlopen and dlsym elsewhere
// (posix/DynamicLibrary.cpp).
#pragma once

#include <string>

namespace corvel {

// The module file this build's host loads by default.
extern const char kModuleFileName[];

// The PE machine type (IMAGE_FILE_MACHINE_*) of this program's own code, which a module must
// have to load into it; 0 where modules are no PE images.
extern const unsigned short kProgramMachine;

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // utf8Path: a path as the user gave it. On failure, error says why.
    bool Open(const std::string& utf8Path, std::string& error);

    void Close();

    template <class Fn>
    Fn Find(const char* name) const {
        return reinterpret_cast<Fn>(Address(name));
    }

    bool IsOpen() const { return m_handle != nullptr; }

    // The folder of the running program, with a trailing separator, UTF-8.
    static std::string ProgramDirectory();

private:
    // The exported symbol's address, or null.
    void* Address(const char* name) const;

    void* m_handle = nullptr;
};

}  // namespace corvel
