#include "platform/Program.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvel {

extern const char kPathSeparator = '\\';

std::basic_string<WCHAR> WidePath(const std::filesystem::path& path) { return path.wstring(); }

std::string Utf8Path(const std::filesystem::path& path) {
    std::wstring w = path.wstring();
    std::string out;
    AppendUtf8(out, w.data(), w.size());
    return out;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails, with ERROR_NO_DATA
// (ERROR_PIPE_NOT_CONNECTED under Wine), which the C runtime keeps in _doserrno.
OutputResult WriteOutput(const char* data, size_t size, std::string& error) {
    errno = 0;
    _doserrno = 0;
    if (std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0) return OutputResult::Written;
    if (errno == EPIPE || _doserrno == ERROR_NO_DATA || _doserrno == ERROR_PIPE_NOT_CONNECTED ||
        _doserrno == ERROR_BROKEN_PIPE)
        return OutputResult::Closed;
    error = _doserrno != 0 ? SystemErrorText(_doserrno) : std::strerror(errno);
    return OutputResult::Failed;
}

// Not told here: a write of nothing to a pipe whose reader has gone succeeds under Wine (it is
// a write(2) of nothing), and a write of something would be output. The next real write tells.
bool OutputClosed() { return false; }

// Not ExitProcess: that would run the DLLs' detach code while a thread is still inside one.
void EndProcessNow(int status) {
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    _exit(status);
}

void EndProcessOutputClosed(int status) { EndProcessNow(status); }

}  // namespace corvel

namespace {

// Ctrl-C and Ctrl-Break end the process as Windows' own handler does, with
// STATUS_CONTROL_C_EXIT, but without the DLLs' detach code that ExitProcess runs: a filter
// that never returns may hold a lock that code needs, and the process would never end.
BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    corvel::EndProcessNow(static_cast<int>(0xC000013AL));
}

}  // namespace

// Windows hands a program its arguments in UTF-16; the program works in UTF-8 throughout.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleCtrlHandler(OnControl, TRUE);
    std::vector<std::string> args;
    std::vector<char*> pointers;
    for (int i = 0; i < argc; ++i) {
        std::string a;
        corvel::AppendUtf8(a, argv[i], std::char_traits<wchar_t>::length(argv[i]));
        args.push_back(a);
    }
    for (std::string& a : args) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    return DumpMain(argc, pointers.data());
}
