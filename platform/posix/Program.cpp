#include "platform/Program.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"

#include <cerrno>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace corvel {

extern const char kPathSeparator = '/';

// Paths are bytes here, UTF-8 by convention.
std::basic_string<WCHAR> WidePath(const std::filesystem::path& path) { return Utf8ToWide(path.native()); }

std::string Utf8Path(const std::filesystem::path& path) { return path.native(); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// A closed pipe ends the program with SIGPIPE before the write returns, unless the signal is
// ignored: then the write fails with EPIPE.
OutputResult WriteOutput(const char* data, size_t size, std::string& error) {
    if (std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0) return OutputResult::Written;
    if (errno == EPIPE) return OutputResult::Closed;
    error = SystemErrorText(static_cast<uint32_t>(errno));
    return OutputResult::Failed;
}

bool OutputClosed() {
    pollfd fd = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & (POLLERR | POLLHUP)) != 0;
}

void EndProcessNow(int status) {
    std::fflush(stderr);
    _exit(status);
}

void EndProcessOutputClosed(int status) {
    struct sigaction action;
    std::fflush(stderr);
    if (sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) raise(SIGPIPE);
    _exit(status);
}

}  // namespace corvel

int main(int argc, char** argv) { return DumpMain(argc, argv); }
