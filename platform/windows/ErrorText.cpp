#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "platform/Win32.h"

#include <cstdio>

namespace corvel {

namespace {

// FORMAT_MESSAGE_IGNORE_INSERTS leaves a text's inserts as they are: "%1", or "%1!s!" with a
// format. The system fills them with the file a message is about ("%1 is not a valid Win32
// application."), which the caller has named before the text, so they read "the file".
std::wstring WithoutInserts(const wchar_t* text, DWORD cch) {
    std::wstring out;
    out.reserve(cch);
    for (DWORD i = 0; i < cch; ++i) {
        if (text[i] != L'%' || i + 1 == cch || text[i + 1] < L'1' || text[i + 1] > L'9') {
            out += text[i];
            continue;
        }
        i += 1;
        if (i + 1 < cch && text[i + 1] >= L'0' && text[i + 1] <= L'9') ++i;
        if (i + 1 < cch && text[i + 1] == L'!') {
            DWORD end = i + 2;
            while (end < cch && text[end] != L'!') ++end;
            if (end < cch) i = end;
        }
        out += out.empty() ? L"The file" : L"the file";
    }
    return out;
}

}  // namespace

std::string SystemErrorText(uint32_t code) {
    char number[16];
    std::snprintf(number, sizeof number, code > 0xFFFF ? "0x%08X" : "%u", static_cast<unsigned>(code));
    wchar_t buffer[1024];
    DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                               sizeof buffer / sizeof buffer[0], nullptr);
    // The system's texts end with CR LF, which would break the one line a message is.
    while (cch != 0 && (buffer[cch - 1] == L'\r' || buffer[cch - 1] == L'\n' || buffer[cch - 1] == L' ')) --cch;
    if (cch == 0) return std::string("error ") + number;
    std::wstring text = WithoutInserts(buffer, cch);
    std::string utf8;
    AppendUtf8(utf8, text.data(), text.size());
    return utf8 + " (" + number + ")";
}

}  // namespace corvel
