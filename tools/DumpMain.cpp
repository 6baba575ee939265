// corvel-dump: walks the filter over image files the way an indexing host does and prints
// what it gives, readably or as JSON lines.
#include "tools/DumpFormat.h"
#include "tools/FilterHost.h"
#include "tools/ResultNames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using corvel::ChunkRecord;
using corvel::FileRecord;
using corvel::WText;

namespace {

const char kUsage[] =
    "usage: corvel-dump [--json] [--module PATH] FILE|DIR...\n"
    "Walks the JPEG filter over each file (folders recursively: .jpg .jpeg .jpe .jfif)\n"
    "and prints its chunks. --json prints one JSON object per file.\n";

struct Options {
    bool json = false;
    std::string module;
    std::vector<std::string> paths;
};

struct Input {
    std::string display;  // the path as given (or as found below a folder), UTF-8
    fs::path path;
};

WText WidePath(const fs::path& p) {
#if defined(_WIN32)
    return p.wstring();
#else
    const std::string& s = p.native();
    WText out;
    if (s.empty()) return out;
    int cwc = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    out.resize(static_cast<size_t>(cwc));
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], cwc);
    return out;
#endif
}

std::string Utf8Path(const fs::path& p) {
#if defined(_WIN32)
    std::wstring w = p.wstring();
    std::string out;
    corvel::AppendUtf8(out, w.data(), w.size());
    return out;
#else
    return p.native();
#endif
}

#if defined(_WIN32)
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

bool IsImageName(const fs::path& p) {
    std::string ext = Utf8Path(p.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif";
}

size_t g_unreadable = 0;

void ReportUnreadable(const std::string& display, const std::string& why) {
    ++g_unreadable;
    std::fprintf(stderr, "corvel-dump: cannot read '%s': %s\n", display.c_str(), why.c_str());
}

// Folders in sorted order, depth first; symbolic links to folders are not followed (no loops).
bool CollectFolder(const fs::path& dir, const std::string& display, std::vector<Input>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        ReportUnreadable(display, ec.message());
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
    bool ok = true;
    for (const fs::directory_entry& e : entries) {
        std::string name = display;
        if (!name.empty() && name.back() != '/' && name.back() != kSeparator) name += kSeparator;
        name += Utf8Path(e.path().filename());
        std::error_code sec;
        fs::file_status link = e.symlink_status(sec);
        fs::file_status target = e.status(sec);
        if (fs::is_directory(target)) {
            if (!fs::is_symlink(link)) ok = CollectFolder(e.path(), name, out) && ok;
        } else if (fs::is_regular_file(target) && IsImageName(e.path())) {
            out.push_back({name, e.path()});
        }
    }
    return ok;
}

bool Collect(const std::string& arg, std::vector<Input>& out) {
    fs::path p = fs::u8path(arg);
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        ReportUnreadable(arg, ec ? ec.message() : std::strerror(ENOENT));
        return false;
    }
    if (fs::is_directory(st)) return CollectFolder(p, arg, out);
    if (!fs::is_regular_file(st)) {
        ReportUnreadable(arg, "not a regular file");
        return false;
    }
    out.push_back({arg, p});
    return true;
}

void ReadText(IFilter* f, WText& text) {
    WCHAR buffer[4096];
    for (;;) {
        ULONG cwc = 4096;
        HRESULT hr = f->GetText(&cwc, buffer);
        if (FAILED(hr)) return;
        text.append(buffer, cwc);
        if (hr == FILTER_S_LAST_TEXT) return;
    }
}

void ReadValue(IFilter* f, ChunkRecord& c) {
    PROPVARIANT* pv = nullptr;
    c.valueResult = f->GetValue(&pv);
    if (c.valueResult != S_OK) return;
    if (pv->vt == VT_LPWSTR && pv->pwszVal != nullptr) {
        c.text = pv->pwszVal;
        c.hasValue = true;
    }
    PropVariantClear(pv);
    CoTaskMemFree(pv);
}

// The host's road for one file: create, bind, Init, walk every chunk, release.
bool Filter(corvel::FilterHost& host, const Input& in, FileRecord& r) {
    r.path = in.display;
    IFilter* pFilter = nullptr;
    std::string error;
    fs::path ext = in.path.extension();
    std::wstring extension(ext.native().begin(), ext.native().end());
    HRESULT hr = host.CreateFilter(extension, &pFilter, error);
    if (FAILED(hr)) {
        ReportUnreadable(in.display, error);
        return false;
    }
    IPersistFile* pPersist = nullptr;
    hr = pFilter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pPersist));
    if (SUCCEEDED(hr)) {
        WText name = WidePath(in.path);
        hr = pPersist->Load(name.c_str(), 0);
        pPersist->Release();
    }
    if (FAILED(hr)) {
        pFilter->Release();
        ReportUnreadable(in.display, "cannot bind the filter: " + corvel::ResultName(hr));
        return false;
    }
    ULONG flags = 0;
    r.init = pFilter->Init(0, 0, nullptr, &flags);
    if (r.init == S_OK) {
        ChunkRecord c;
        while (pFilter->GetChunk(&c.stat) == S_OK) {
            c.text.clear();
            c.hasValue = false;
            if (c.stat.flags & CHUNK_TEXT) ReadText(pFilter, c.text);
            else ReadValue(pFilter, c);
            r.chunks.push_back(c);
            if (r.chunks.size() > 64) break;  // a filter that never ends its chunks
        }
    }
    pFilter->Release();
    return true;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!endOfOptions && a == "--") endOfOptions = true;
        else if (!endOfOptions && a == "--json") o.json = true;
        else if (!endOfOptions && a == "--module") {
            if (++i == argc) return false;
            o.module = argv[i];
        } else if (!endOfOptions && (a == "-h" || a == "--help")) {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "corvel-dump: unknown option '%s'\n", a.c_str());
            return false;
        } else {
            o.paths.push_back(a);
        }
    }
    return !o.paths.empty();
}

}  // namespace

int DumpMain(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    auto started = std::chrono::steady_clock::now();

    bool allRead = true;
    bool folders = false;
    std::vector<Input> inputs;
    for (const std::string& p : o.paths) {
        std::error_code ec;
        folders = folders || fs::is_directory(fs::u8path(p), ec);
        allRead = Collect(p, inputs) && allRead;
    }

    corvel::FilterHost host;
    std::string error;
    if (!host.Open(o.module, error)) {
        std::fprintf(stderr, "corvel-dump: %s\n", error.c_str());
        return 1;
    }

    const bool progress = inputs.size() > 300 && isatty(fileno(stderr));
    std::string out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        FileRecord r;
        if (!Filter(host, inputs[i], r)) continue;
        if (o.json) corvel::AppendJson(out, r);
        else corvel::AppendListing(out, r);
        if (out.size() > 1 << 16 || i + 1 == inputs.size()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
        if (progress && (i % 64 == 0 || i + 1 == inputs.size()))
            std::fprintf(stderr, "\rcorvel-dump: %zu/%zu files", i + 1, inputs.size());
    }
    std::fflush(stdout);
    if (progress) std::fputc('\n', stderr);

    HRESULT unload = host.Close();
    if (unload != S_OK) {
        std::fprintf(stderr, "corvel-dump: the module cannot be unloaded after the run (DllCanUnloadNow: %s): "
                             "it still holds objects or locks\n", corvel::ResultName(unload).c_str());
        allRead = false;
    }
    const size_t failures = g_unreadable;
    if (failures != 0) allRead = false;
    if (folders || inputs.size() > 1) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "corvel-dump: %zu files, %zu failures, %.2f s\n", inputs.size(), failures, seconds);
    }
    return allRead ? 0 : 1;
}

#if defined(_WIN32)
#include <fcntl.h>

// Windows hands a program its arguments in UTF-16; the tool works in UTF-8 throughout.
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
#else
int main(int argc, char** argv) { return DumpMain(argc, argv); }
#endif
