#include "tools/FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvel {

namespace {

std::string ErrorText(int error) { return std::error_code(error, std::system_category()).message(); }

// The folder's entries in one read where they fit: on ext4 a folder's size is about the bytes
// its entries take in the read; where it says less (tmpfs), the read goes on in pieces of
// that size. Bounded, so that a folder of thousands of files costs a few reads and not memory
// that grows with it (4,000 entries of short names fit in one).
constexpr size_t kMinRead = 32 * 1024;
constexpr size_t kMaxRead = 128 * 1024;

}  // namespace

FolderReader::~FolderReader() {
    if (m_fd >= 0) close(m_fd);
}

bool FolderReader::Open(const NativeString& path, const FolderReader* parent, const char* name, size_t length,
                        std::string& error) {
    m_path = path;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (parent != nullptr && parent->m_fd >= 0) {
        const std::string child(name, length);
        // The entry said folder; a symbolic link put there since is not followed.
        m_fd = openat(parent->m_fd, child.c_str(), flags | O_NOFOLLOW);
    } else {
        m_fd = open(path.c_str(), flags);
    }
    if (m_fd < 0) {
        error = ErrorText(errno);
        return false;
    }
    return true;
}

bool FolderReader::Read(NativeString& names, std::vector<FolderEntry>& entries, bool keepOpen,
                        std::string& error) {
    names.clear();
    entries.clear();
    struct stat st;
    size_t cb = kMinRead;
    if (fstat(m_fd, &st) == 0 && st.st_size > 0)
        cb = std::min(kMaxRead, std::max(kMinRead, static_cast<size_t>(st.st_size) + 1024));
    std::unique_ptr<char[]> buffer(new char[cb]);
    for (;;) {
        const ssize_t got = getdents64(m_fd, buffer.get(), cb);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = ErrorText(errno);
            return false;
        }
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += d->d_reclen;
            const char* entry = d->d_name;
            const size_t length = std::strlen(entry);
            if (entry[0] == '.' && (length == 1 || (length == 2 && entry[1] == '.'))) continue;
            unsigned char type = d->d_type;
            const bool image = IsImageName(entry, length);
            // The entry's type is the file's own; a file system that gives none takes a stat,
            // and so does a link whose name is an image's, for the type of what it names.
            if (type == DT_UNKNOWN) {
                struct stat lst;
                if (fstatat(m_fd, entry, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(lst.st_mode) ? DT_DIR : S_ISREG(lst.st_mode) ? DT_REG : S_ISLNK(lst.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            if (type == DT_LNK && image) {
                struct stat target;
                if (fstatat(m_fd, entry, &target, 0) == 0 && S_ISREG(target.st_mode)) type = DT_REG;
            }
            if (type == DT_DIR) entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(length), true});
            else if (type == DT_REG && image) entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(length), false});
            else continue;
            names.append(entry, length);
        }
    }
    if (!keepOpen) {
        close(m_fd);
        m_fd = -1;
    }
    std::sort(entries.begin(), entries.end(), [&names](const FolderEntry& a, const FolderEntry& b) {
        return names.compare(a.offset, a.length, names, b.offset, b.length) < 0;
    });
    return true;
}

}  // namespace corvel
