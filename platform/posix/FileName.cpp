/*
 * Turns a UTF-16 name into UTF-8, U+FFFD replacing lone surrogates.
 */
#include "platform/posix/FileName.h"
#include "platform/Utf8.h"

bool FileNameToUtf8(const WCHAR* name, std::string& out) {
    return corvel::AppendUtf8(out, name, std::char_traits<WCHAR>::length(name));
}
