#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "platform/Win32.h"

#include <cstdio>

namespace corvel {

std::string SystemErrorText(uint32_t code) {
    char number[16];
    std::snprintf(number, sizeof number, code > 0xFFFF ? "0x%08X" : "%u", static_cast<unsigned>(code));
    wchar_t buffer[1024];
    DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                               sizeof buffer / sizeof buffer[0], nullptr);
    // The system's texts end with CR LF, which would break the one line a message is.
    while (cch != 0 && (buffer[cch - 1] == L'\r' || buffer[cch - 1] == L'\n' || buffer[cch - 1] == L' ')) --cch;
    if (cch == 0) return std::string("error ") + number;
    std::string text;
    AppendUtf8(text, buffer, cch);
    return text + " (" + number + ")";
}

}  // namespace corvel
