/*
 * Converts file names to UTF-8 and reads at offsets without moving the descriptor's position.
 */
#include "platform/posix/Files.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

bool FileNameToUtf8(const WCHAR* name, std::string& out) {
    return corvel::AppendUtf8(out, name, std::char_traits<WCHAR>::length(name));
}

bool ReadFileAt(int fd, void* to, size_t cb, uint64_t at, size_t& got) {
    got = 0;
    while (got < cb) {
        // pread may return less than asked: after 100 of 300 bytes, the next pass asks for 200 at
        // at + 100.
        ssize_t n = pread(fd, static_cast<char*>(to) + got, cb - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}
