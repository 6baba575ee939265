/*
 * Reads a folder through std::filesystem into one string of packed names and a sorted list of
 * entries that index it. Open only stores the path, so a folder that cannot be opened is first
 * reported by Read.
 */
#include "tools/FolderWalk.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace corvel {

FolderReader::~FolderReader() = default;

bool FolderReader::Open(const NativeString& path, const FolderReader*, const NativeChar*, size_t, std::string&) {
    m_path = path;
    return true;
}

bool FolderReader::Read(NativeString& names, std::vector<FolderEntry>& entries, bool, std::string& error) {
    names.clear();
    entries.clear();
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(m_path), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code tec;
        const NativeString& full = it->path().native();
        const size_t slash = full.find_last_of(L"\\/");
        const NativeChar* name = full.data() + (slash == NativeString::npos ? 0 : slash + 1);
        const size_t length = full.size() - (name - full.data());
        bool folder = false;
        // is_directory follows links, so a link to a folder needs the second test; it then fails
        // is_regular_file too and is skipped.
        if (it->is_directory(tec) && !it->is_symlink(tec)) folder = true;
        else if (!(it->is_regular_file(tec) && IsImageName(name, length))) continue;
        // The offset is taken before the append: after "a.jpg" alone, the next name starts at 5.
        entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(length), folder});
        names.append(name, length);
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(), [&names](const FolderEntry& a, const FolderEntry& b) {
        return names.compare(a.offset, a.length, names, b.offset, b.length) < 0;
    });
    return true;
}

}  // namespace corvel
