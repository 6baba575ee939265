// corvel-dump: walks the filter over image files the way an indexing host does and prints
// what it gives, readably or as JSON lines.
#include "platform/Program.h"
#include "tools/DumpFormat.h"
#include "tools/FilterHost.h"
#include "tools/RegistrationReport.h"
#include "tools/ResultNames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using corvel::FileRecord;
using corvel::kPathSeparator;
using corvel::Utf8Path;
using corvel::WidePath;
using corvel::WText;

namespace {

const char kUsage[] =
    "usage: corvel-dump [--json] [--bind=file|stream] [--module PATH] [--version] FILE|DIR...\n"
    "       corvel-dump --registration [--json]\n"
    "Walks the JPEG filter over each file (folders recursively: .jpg .jpeg .jpe .jfif)\n"
    "and prints its chunks. --json prints one JSON object per file.\n"
    "--version prints the tool's version.\n"
    "--bind=file (the default) gives the filter the file's name (IPersistFile); --bind=stream\n"
    "gives it a read-only stream over the file (IPersistStream), as BindIFilterFromStream does.\n"
    "--registration shows, in each registry view, the filter each JPEG type resolves to.\n";

// 128 + SIGPIPE: what a shell reports for the native tool when the reader of its output goes
// away, so that the Windows build ends the same way.
constexpr int kOutputClosedStatus = 141;

struct Options {
    bool json = false;
    bool bindStream = false;  // --bind=stream
    bool registration = false;
    std::string module;
    std::vector<std::string> paths;
};

struct Input {
    std::string display;  // the path as given (or as found below a folder), UTF-8
    fs::path path;
};

bool IsImageName(const fs::path& p) {
    std::string ext = Utf8Path(p.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif";
}

// The host's road for one file: create, bind, Init, walk every chunk, release. False when
// the filter could not be created or bound, failed or broke IFilter's rules, with error saying why.
bool Filter(corvel::FilterHost& host, const Input& in, bool bindStream, FileRecord& r, std::string& error) {
    r.path = in.display;
    IFilter* pFilter = nullptr;
    fs::path ext = in.path.extension();
    std::wstring extension(ext.native().begin(), ext.native().end());
    HRESULT hr = host.CreateFilter(extension, &pFilter, error);
    if (FAILED(hr)) return false;
    WText name = WidePath(in.path);
    // --bind=stream: the host opens the file itself and hands the filter a stream over it. One
    // that cannot be opened leaves the filter unbound, and is told as a bind that failed.
    IStream* pStream = nullptr;
    HRESULT hrOpen = bindStream ? SHCreateStreamOnFileEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE,
                                                         FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &pStream)
                                : S_OK;
    if (SUCCEEDED(hrOpen))
        corvel::WalkFilter(pFilter,
                           pStream != nullptr ? corvel::FilterBinding::Stream(pStream)
                                              : corvel::FilterBinding::File(name.c_str()),
                           corvel::WalkOptions(), r);
    else
        r.load = hrOpen;
    pFilter->Release();
    if (pStream != nullptr) pStream->Release();
    if (FAILED(r.load)) {
        error = "cannot bind the filter: " + corvel::ResultName(r.load);
        return false;
    }
    if (!r.misbehaviour.empty()) {
        error = "the filter misbehaves: " + r.misbehaviour;
        return false;
    }
    if (!r.failure.empty()) {
        error = "the filter failed: " + r.failure;
        return false;
    }
    return true;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!endOfOptions && a == "--") endOfOptions = true;
        else if (!endOfOptions && a == "--json") o.json = true;
        else if (!endOfOptions && a == "--registration") o.registration = true;
        else if (!endOfOptions && (a == "--bind=file" || a == "--bind=stream")) o.bindStream = a == "--bind=stream";
        else if (!endOfOptions && a == "--module") {
            if (++i == argc) return false;
            o.module = argv[i];
        } else if (!endOfOptions && (a == "-h" || a == "--help")) {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (!endOfOptions && a == "--version") {
            std::fputs("corvel-dump " CORVEL_VERSION "\n", stdout);
            std::exit(0);
        } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "corvel-dump: unknown option '%s'\n", a.c_str());
            return false;
        } else {
            o.paths.push_back(a);
        }
    }
    // The registration report names no files and loads no module.
    if (o.registration) return o.paths.empty() && o.module.empty();
    return !o.paths.empty();
}

// One run over the files and folders named: each file is filtered and printed as soon as
// it is found, so memory stays flat however many files a folder holds.
class DumpRun {
public:
    DumpRun(corvel::FilterHost& host, bool json, bool bindStream)
        : m_host(host), m_json(json), m_bindStream(bindStream), m_progress(corvel::IsTerminal(stderr)) {}

    // A path as the user gave it.
    void Argument(const std::string& arg) {
        if (m_output != corvel::OutputResult::Written) return;
        fs::path p = fs::u8path(arg);
        std::error_code ec;
        fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            Unreadable(arg, ec ? ec.message() : std::strerror(ENOENT));
        } else if (fs::is_directory(st)) {
            Folder(p, arg);
        } else if (!fs::is_regular_file(st)) {
            Unreadable(arg, "not a regular file");
        } else {
            File({arg, p});
        }
    }

    // Flushes the output; Written unless the output was closed or failed, which stops the run.
    corvel::OutputResult Finish() {
        Flush();
        if (m_fProgressShown) std::fputc('\n', stderr);
        return m_output;
    }

    size_t FilesRead() const { return m_cFiles; }
    size_t FilesUnread() const { return m_cUnread; }

private:
    enum class Kind : unsigned char { Other, Folder, Image };
    struct Entry {
        uint32_t offset;
        uint32_t length;
        Kind kind;
    };

    // Sorted order, depth first; symbolic links to folders are not followed (no loops). Only
    // the names of one folder are held at a time, packed into one string.
    void Folder(const fs::path& dir, const std::string& display) {
        fs::path::string_type names;
        std::vector<Entry> entries;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code tec;
            Kind kind = Kind::Other;
            if (it->is_directory(tec) && !it->is_symlink(tec)) kind = Kind::Folder;
            else if (it->is_regular_file(tec) && IsImageName(it->path())) kind = Kind::Image;
            if (kind == Kind::Other) continue;
            const fs::path filename = it->path().filename();
            const fs::path::string_type& name = filename.native();
            entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(name.size()), kind});
            names += name;
        }
        if (ec) {
            Unreadable(display, ec.message());
            return;
        }
        std::sort(entries.begin(), entries.end(), [&names](const Entry& a, const Entry& b) {
            return names.compare(a.offset, a.length, names, b.offset, b.length) < 0;
        });
        std::string prefix = display;
        if (!prefix.empty() && prefix.back() != '/' && prefix.back() != kPathSeparator) prefix += kPathSeparator;
        for (const Entry& e : entries) {
            if (m_output != corvel::OutputResult::Written) return;
            fs::path child = dir / names.substr(e.offset, e.length);
            std::string name = prefix + Utf8Path(child.filename());
            if (e.kind == Kind::Folder) Folder(child, name);
            else File({name, child});
        }
    }

    // A path that was not read: said on stderr and, in JSON, in the output in its place.
    void Unreadable(const std::string& display, const std::string& why) {
        ++m_cUnread;
        std::fprintf(stderr, "corvel-dump: cannot read '%s': %s\n", display.c_str(), why.c_str());
        if (m_json) corvel::AppendJsonError(m_out, display, why);
    }

    void File(const Input& in) {
        std::string error;
        if (!Filter(m_host, in, m_bindStream, m_record, error)) {
            Unreadable(in.display, error);
        } else {
            // A failed Init keeps its record, which says what the filter answered.
            if (m_record.init == S_OK) {
                ++m_cFiles;
            } else {
                ++m_cUnread;
                std::fprintf(stderr, "corvel-dump: cannot read '%s': the filter's Init failed: %s\n",
                             in.display.c_str(), corvel::ResultName(m_record.init).c_str());
            }
            if (m_json) corvel::AppendJson(m_out, m_record);
            else corvel::AppendListing(m_out, m_record);
        }
        if (m_out.size() > 1 << 16) Flush();
        // Long runs say how far they are, when someone is watching.
        if (m_progress && m_cFiles > 300 && m_cFiles % 64 == 0) {
            std::fprintf(stderr, "\rcorvel-dump: %zu files", m_cFiles);
            m_fProgressShown = true;
        }
    }

    void Flush() {
        if (m_output == corvel::OutputResult::Written) {
            std::string error;
            m_output = corvel::WriteOutput(m_out.data(), m_out.size(), error);
            if (m_output == corvel::OutputResult::Failed)
                std::fprintf(stderr, "corvel-dump: cannot write the output: %s\n", error.c_str());
        }
        m_out.clear();
    }

    corvel::FilterHost& m_host;
    const bool m_json;
    const bool m_bindStream;
    const bool m_progress;
    bool m_fProgressShown = false;
    corvel::OutputResult m_output = corvel::OutputResult::Written;
    size_t m_cFiles = 0;
    size_t m_cUnread = 0;
    std::string m_out;
    FileRecord m_record;  // one for the run: its room is reused from file to file
};

}  // namespace

int DumpMain(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (o.registration) return corvel::RunRegistrationReport(o.json);
    auto started = std::chrono::steady_clock::now();

    corvel::FilterHost host;
    std::string error;
    if (!host.Open(o.module, error)) {
        std::fprintf(stderr, "corvel-dump: %s\n", error.c_str());
        return 1;
    }

    DumpRun run(host, o.json, o.bindStream);
    for (const std::string& p : o.paths) run.Argument(p);
    switch (run.Finish()) {
    case corvel::OutputResult::Written: break;
    case corvel::OutputResult::Closed: return kOutputClosedStatus;
    case corvel::OutputResult::Failed: return 1;
    }

    bool allRead = run.FilesUnread() == 0;
    HRESULT unload = host.Close();
    if (unload != S_OK) {
        std::fprintf(stderr, "corvel-dump: the module cannot be unloaded after the run (DllCanUnloadNow: %s): "
                             "it still holds objects or locks\n", corvel::ResultName(unload).c_str());
        allRead = false;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string summary = std::to_string(run.FilesRead()) + (run.FilesRead() == 1 ? " file read" : " files read");
    if (run.FilesUnread() != 0) summary += ", " + std::to_string(run.FilesUnread()) + " could not be read";
    std::fprintf(stderr, "corvel-dump: %s, %.2f s\n", summary.c_str(), seconds);
    return allRead ? 0 : 1;
}
