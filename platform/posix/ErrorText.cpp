/*
 * Formats an error code as strerror's text and the number: 2 ends in "(2)", 0x80004005 in
 * "(0x80004005)".
 */
#include "platform/ErrorText.h"

#include <cstdio>
#include <cstring>

namespace corvel {

std::string SystemErrorText(uint32_t code) {
    char number[16];
    std::snprintf(number, sizeof number, code > 0xFFFF ? "0x%08X" : "%u", static_cast<unsigned>(code));
    return std::string(std::strerror(static_cast<int>(code))) + " (" + number + ")";
}

}  // namespace corvel
