#include "platform/Program.h"
#include "platform/Utf8.h"

#include <fcntl.h>
#include <io.h>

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

}  // namespace corvel

// Windows hands a program its arguments in UTF-16; the program works in UTF-8 throughout.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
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
