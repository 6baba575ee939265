#include "platform/Program.h"
#include "platform/Utf8.h"

#include <unistd.h>

namespace corvel {

extern const char kPathSeparator = '/';

// Paths are bytes here, UTF-8 by convention.
std::basic_string<WCHAR> WidePath(const std::filesystem::path& path) { return Utf8ToWide(path.native()); }

std::string Utf8Path(const std::filesystem::path& path) { return path.native(); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace corvel

int main(int argc, char** argv) { return DumpMain(argc, argv); }
