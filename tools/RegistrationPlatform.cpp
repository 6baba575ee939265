// The registry views of 64-bit Windows and the file system redirection of WoW64, as a tool of
// either bitness sees them.
#include "tools/RegistrationPlatform.h"

#include <winver.h>

#include <cstdio>
#include <cwctype>
#include <vector>

namespace corvel {

namespace {

constexpr unsigned kToolBits = 8 * sizeof(void*);

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || path.size() <= folder.size() || path[folder.size()] != L'\\') return false;
    for (size_t i = 0; i < folder.size(); ++i)
        if (std::towupper(path[i]) != std::towupper(folder[i])) return false;
    return true;
}

std::wstring SystemFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1];
    UINT cwc = get(buffer, MAX_PATH);
    return cwc == 0 || cwc > MAX_PATH ? std::wstring() : std::wstring(buffer, cwc);
}

// The machine of the Windows itself, which its 64-bit hosts run. IsWow64Process2 (Windows 10
// 1709 and later) tells it also to an emulated program: GetNativeSystemInfo tells an x64
// program on ARM64 Windows that the machine is x64. Windows without it has no ARM64.
uint16_t NativeMachine() {
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    auto pfn = reinterpret_cast<IsWow64Process2Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
    USHORT process = 0, native = 0;
    if (pfn != nullptr && pfn(GetCurrentProcess(), &process, &native) && native != IMAGE_FILE_MACHINE_UNKNOWN)
        return native;
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return IMAGE_FILE_MACHINE_AMD64;
    case PROCESSOR_ARCHITECTURE_ARM64: return IMAGE_FILE_MACHINE_ARM64;
    default: return IMAGE_FILE_MACHINE_I386;
    }
}

}  // namespace

std::vector<RegistryView> VisibleRegistryViews() {
    BOOL wow64 = FALSE;
    if (kToolBits == 32 && !(IsWow64Process(GetCurrentProcess(), &wow64) && wow64))
        return {{"32-bit", "", 0, 32, IMAGE_FILE_MACHINE_I386}};
    return {{"64-bit", "KEY_WOW64_64KEY", KEY_WOW64_64KEY, 64, NativeMachine()},
            {"32-bit", "KEY_WOW64_32KEY", KEY_WOW64_32KEY, 32, IMAGE_FILE_MACHINE_I386}};
}

WText ServerFileName(const RegistryView& view, const FilterChain& chain) {
    std::wstring file = chain.server;
    if (chain.serverExpands) {
        DWORD cwc = ExpandEnvironmentStringsW(chain.server.c_str(), nullptr, 0);
        std::vector<wchar_t> buffer(cwc + 1);
        if (cwc != 0 && ExpandEnvironmentStringsW(chain.server.c_str(), buffer.data(), cwc + 1) <= cwc + 1)
            file = buffer.data();
    }
    // A bare name is found as LoadLibrary finds it, along the search path.
    if (file.find_first_of(L"\\/:") == std::wstring::npos) {
        wchar_t found[MAX_PATH + 1];
        DWORD cwc = SearchPathW(nullptr, file.c_str(), nullptr, MAX_PATH, found, nullptr);
        if (cwc != 0 && cwc <= MAX_PATH) file.assign(found, cwc);
    }
    if (view.bits == kToolBits) return file;
    // System32 is a view of its own under WoW64: the other bitness's folder is SysWOW64 to a
    // 64-bit program and Sysnative to a 32-bit one.
    const std::wstring system = SystemFolder(GetSystemDirectoryW);
    if (!StartsWithFolder(file, system)) return file;
    std::wstring other = kToolBits == 64 ? SystemFolder(GetSystemWow64DirectoryW)
                                         : SystemFolder(GetSystemWindowsDirectoryW) + L"\\Sysnative";
    return other.empty() ? file : other + file.substr(system.size());
}

bool ReadFileVersion(const WText& fileName, std::string& version) {
    DWORD ignored = 0;
    DWORD cb = GetFileVersionInfoSizeW(fileName.c_str(), &ignored);
    if (cb == 0) return false;
    std::vector<BYTE> block(cb);
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT cbInfo = 0;
    if (!GetFileVersionInfoW(fileName.c_str(), 0, cb, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&pInfo), &cbInfo) || pInfo == nullptr ||
        cbInfo < sizeof(VS_FIXEDFILEINFO) || pInfo->dwSignature != 0xFEEF04BD)
        return false;
    char text[48];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(pInfo->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(pInfo->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(pInfo->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(pInfo->dwFileVersionLS)));
    version = text;
    return true;
}

}  // namespace corvel
