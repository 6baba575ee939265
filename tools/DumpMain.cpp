// corvel-dump: walks the filter over image files the way an indexing host does and prints
// what it gives, readably or as JSON lines.
#include "filter/FormatsSetting.h"
#include "filter/IMetadataMode.h"
#include "platform/Program.h"
#include "platform/Utf8.h"
#include "tools/Allocator.h"
#include "tools/DumpFormat.h"
#include "tools/FilterHost.h"
#include "tools/FolderWalk.h"
#include "tools/OrderedPool.h"
#include "tools/RegistrationReport.h"
#include "tools/ResultNames.h"
#include "tools/StallWatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;
using corvel::FileRecord;
using corvel::kPathSeparator;
using corvel::Utf8Path;
using corvel::WidePath;
using corvel::WText;

namespace {

const char kUsage[] =
    "usage: corvel-dump [--json] [--bind=file|stream] [--metadata=all|tags] [--formats=LIST] [--jobs N]\n"
    "                   [--module PATH] [--version] FILE|DIR...\n"
    "       corvel-dump --registration [--json]\n"
    "Walks the JPEG filter over each file (folders recursively: .jpg .jpeg .jpe .jfif)\n"
    "and prints its chunks. --json prints one JSON object per file.\n"
    "--version prints the tool's version.\n"
    "--jobs N walks N files at a time, each on its own thread with its own filter object, and\n"
    "prints them in the same order as --jobs 1; the default is the number of processors.\n"
    "--bind=file (the default) gives the filter the file's name (IPersistFile); --bind=stream\n"
    "gives it a read-only stream over the file (IPersistStream), as BindIFilterFromStream does.\n"
    "--metadata=all has the filter read what people wrote too (XMP, IPTC), --metadata=tags the tags\n"
    "alone, for this run only; without it the machine's setting holds.\n"
    "--formats=LIST has the filter read these formats besides JPEG, for this run only, and the\n"
    "folder walk take their files too: tiff (.tif .tiff .dng), png, webp, heif (.heic .heif .hif),\n"
    "avif, xmp (sidecars) or all, separated by commas; without it the machine's Formats setting holds.\n"
    "--registration shows, in each registry view, the filter each JPEG type resolves to.\n";

// 128 + SIGPIPE: what a shell reports for the native tool when the reader of its output goes
// away, so that the Windows build ends the same way.
constexpr int kOutputClosedStatus = 141;

// Folders deeper than this below a folder named are opened by their whole path, the ones
// above them closed while the walk is below: a walk holds at most this many descriptors.
constexpr unsigned kOpenFolderDepth = 32;

// More threads than this only cost memory: each file takes tens of microseconds.
constexpr unsigned kMaxJobs = 256;

// --metadata: what the filter objects of this run read, whatever the machine's setting.
enum class MetadataOption : unsigned char { Machine, Tags, All };
// Output is written in blocks of about this size; a file's output larger than that is written
// as it stands, not copied into the block.
constexpr size_t kOutputBlock = size_t(1) << 16;
// The room a file's record or output keeps for the next file: more than a big photo needs,
// far less than a filter may give before its bounds. Beyond it the room is let go, so that a
// few outsized files do not keep their memory for the rest of the run in every slot.
constexpr size_t kKeptRoom = size_t(1) << 20;

size_t Room(const FileRecord& record) {
    size_t cb = 0;
    for (const corvel::ChunkRecord& chunk : record.chunks) cb += chunk.text.capacity() * sizeof(WCHAR);
    return cb;
}

struct Options {
    bool json = false;
    MetadataOption metadata = MetadataOption::Machine;
    bool bindStream = false;  // --bind=stream
    unsigned jobs = 0;        // 0: the number of processors
    bool registration = false;
    std::string module;
    std::vector<std::string> paths;
};

// The formats of this run: --formats, else the machine's setting. Set once before the run
// starts; the folder walk (SetImageFormats) and the filter objects read it.
corvel::FormatSet g_formats = corvel::FormatSet::None;
bool g_fFormatsOption = false;  // --formats was given: each object is told them

// An interface pointer released however its scope ends, out of memory included.
template <class Interface>
struct Held {
    Interface* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p != nullptr) p->Release();
    }
};

// The host's road for one file: create, bind, Init, walk every chunk, release. False when
// the filter could not be created or bound, failed or broke IFilter's rules, with error saying why.
// display: the path as given (or as found below a folder), UTF-8.
// metadataAll: the filter said that it reads what people wrote too; left as the caller set it
// when no filter was made.
bool Filter(corvel::FilterHost& host, const std::string& display, const fs::path& path, bool bindStream,
            MetadataOption metadata, FileRecord& r, bool& metadataAll, corvel::StallWatch::Worker& watch,
            std::string& error) {
    r.path = display;
    Held<IStream> stream;  // released after the filter, as the filter was bound to it
    Held<IFilter> filter;
    fs::path ext = path.extension();
    std::wstring extension(ext.native().begin(), ext.native().end());
    watch.Calling("CreateInstance");
    HRESULT hr = host.CreateFilter(extension, &filter.p, error);
    watch.Returned();
    if (FAILED(hr)) return false;
    metadataAll = false;
    // Corvel's private interface, before Init: another product's filter has none, and reads
    // as it reads.
    IMetadataMode* pMode = nullptr;
    if (SUCCEEDED(filter.p->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&pMode))) && pMode != nullptr) {
        if (metadata != MetadataOption::Machine) pMode->SetMetadataMode(metadata == MetadataOption::All);
        BOOL fAll = FALSE;
        metadataAll = SUCCEEDED(pMode->GetMetadataMode(&fAll)) && fAll;
        pMode->Release();
    }
    IFormatsMode* pFormats = nullptr;
    if (g_fFormatsOption &&
        SUCCEEDED(filter.p->QueryInterface(IID_IFormatsMode, reinterpret_cast<void**>(&pFormats))) &&
        pFormats != nullptr) {
        pFormats->SetFormats(static_cast<DWORD>(g_formats));
        pFormats->Release();
    }
    WText name = WidePath(path);
    // --bind=stream: the host opens the file itself and hands the filter a stream over it. One
    // that cannot be opened leaves the filter unbound, and is told as a bind that failed.
    HRESULT hrOpen = bindStream ? SHCreateStreamOnFileEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE,
                                                         FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream.p)
                                : S_OK;
    corvel::WalkOptions options;
    options.observer = &watch;
    if (SUCCEEDED(hrOpen))
        corvel::WalkFilter(filter.p,
                           stream.p != nullptr ? corvel::FilterBinding::Stream(stream.p)
                                               : corvel::FilterBinding::File(name.c_str()),
                           options, r);
    else
        r.load = hrOpen;
    if (r.outOfMemoryChunk != 0) {
        error = "out of memory for what the filter gave, in chunk " + std::to_string(r.outOfMemoryChunk);
        return false;
    }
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

// A name read from a folder, appended to a path people read (UTF-8) as Utf8Path would: bytes
// here, UTF-16 on Windows.
template <class Char>
void AppendName(std::string& out, const Char* name, size_t length) {
    if constexpr (std::is_same_v<Char, char>) out.append(name, length);
    else corvel::AppendUtf8(out, name, length);
}

bool ParseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    jobs = static_cast<unsigned>(std::stoul(text));
    return jobs >= 1 && jobs <= kMaxJobs;
}

unsigned DefaultJobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min(n, kMaxJobs);
}

bool ParseArgs(int argc, char** argv, Options& o) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!endOfOptions && a == "--") endOfOptions = true;
        else if (!endOfOptions && a == "--json") o.json = true;
        else if (!endOfOptions && a == "--registration") o.registration = true;
        else if (!endOfOptions && (a == "--bind=file" || a == "--bind=stream")) o.bindStream = a == "--bind=stream";
        else if (!endOfOptions && (a == "--metadata=all" || a == "--metadata=tags"))
            o.metadata = a == "--metadata=all" ? MetadataOption::All : MetadataOption::Tags;
        else if (!endOfOptions && a.rfind("--formats=", 0) == 0) {
            const corvel::FormatList<char> list = corvel::ParseFormats(a.substr(10));
            if (!list.unknown.empty()) {
                std::fprintf(stderr, "corvel-dump: --formats takes %s, separated by commas, not '%s'\n",
                             corvel::AcceptedFormatNames().c_str(), list.unknown.front().c_str());
                return false;
            }
            g_formats = list.formats;
            g_fFormatsOption = true;
        }
        else if (!endOfOptions && (a == "--metadata" || a.rfind("--metadata=", 0) == 0)) {
            const std::string given = a.size() > 11 ? " not '" + a.substr(11) + "'" : std::string();
            std::fprintf(stderr, "corvel-dump: --metadata takes all or tags (--metadata=all or --metadata=tags)%s\n",
                         given.empty() ? "" : ("," + given).c_str());
            return false;
        }
        else if (!endOfOptions && (a == "--jobs" || a.rfind("--jobs=", 0) == 0)) {
            std::string n;
            if (a == "--jobs") {
                if (++i == argc) return false;
                n = argv[i];
            } else {
                n = a.substr(7);
            }
            if (!ParseJobs(n, o.jobs)) {
                std::fprintf(stderr, "corvel-dump: --jobs takes a number of threads from 1 to %u, not '%s'\n",
                             kMaxJobs, n.c_str());
                return false;
            }
        } else if (!endOfOptions && a == "--module") {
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

// One run over the files and folders named. Folders are read as the run goes, each file
// handed to the pool in its turn: memory stays flat however many files a folder holds, the
// pool's ring holding the few results not yet printed.
class DumpRun final : private corvel::OrderedPool::Client {
public:
    DumpRun(corvel::FilterHost& host, bool json, bool bindStream, MetadataOption metadata, unsigned jobs)
        : m_host(host), m_json(json), m_bindStream(bindStream), m_metadata(metadata),
          m_progress(corvel::IsTerminal(stderr)), m_jobs(corvel::OrderedPool::SlotsFor(jobs)), m_workers(jobs),
          m_watch(jobs, kOutputClosedStatus), m_pool(*this, jobs) {
        m_watch.Start();
    }

    // A path as the user gave it.
    void Argument(const std::string& arg) {
        if (m_stopped) return;
        fs::path p = fs::u8path(arg);
        std::error_code ec;
        fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            Unreadable(arg, ec ? ec.message() : std::strerror(ENOENT));
        } else if (fs::is_directory(st)) {
            Folder(p, arg);
        } else if (!fs::is_regular_file(st)) {
            Unreadable(arg, "not a regular file");
        } else if (Job* job = Take()) {
            job->display = arg;
            job->native = p.native();
            Give(true);
        }
    }

    // Prints what is left and flushes the output; Written unless the output was closed or
    // failed, which stops the run.
    corvel::OutputResult Finish() {
        if (!m_stopped) m_pool.Finish();
        Flush();
        if (m_fProgressShown) std::fputc('\n', stderr);
        return m_output;
    }

    // A worker was left inside a filter that never returned when the run stopped: the process
    // must end without unloading the module or destroying the run.
    bool Abandoned() const { return m_pool.Abandoned(); }

    size_t FilesRead() const { return m_cFiles; }
    size_t FilesUnread() const { return m_cUnread; }
    size_t FilesReadAll() const { return m_cFilesAll; }

private:
    // A path in its turn: what a worker made of it, for the printer. Jobs and worker states
    // each on cache lines of their own, as neighbours are written by other threads.
    struct alignas(64) Job {
        std::string display;            // the path as given (or as found below a folder), UTF-8
        fs::path::string_type native;   // the file's path; made a path by the worker
        bool read = false;  // counted as read, else as could not be read
        bool metadataAll = false;  // the filter read what people wrote too
        bool outOfMemory = false;  // the worker ran out of memory: out and err are empty
        std::string out;    // for standard output
        std::string err;    // for standard error
    };

    struct alignas(64) WorkerState {
        FileRecord record;      // one per worker: its room is reused from file to file
        std::string out;        // the file's output as it is made
        fs::path path;
        bool entered = false;   // EnterThread succeeded
        std::string startError; // why it did not: every file this worker takes is unread
    };

    // Sorted order, depth first; symbolic links to folders are not followed (no loops). Only
    // the names of the folders on the way down are held, each packed into one string.
    // parent, name: the open folder this one is in, and its name there, to open it by.
    void Folder(const fs::path& dir, const std::string& display, const corvel::FolderReader* parent = nullptr,
                const corvel::NativeChar* name = nullptr, size_t length = 0, unsigned depth = 0) {
        corvel::NativeString names;
        std::vector<corvel::FolderEntry> entries;
        corvel::FolderReader reader;
        std::string error;
        // A folder stays open while its sub-folders are walked, to open them by, down to a
        // depth that leaves the workers their descriptors.
        const bool keepOpen = depth < kOpenFolderDepth;
        if (!reader.Open(dir.native(), parent, name, length, error) || !reader.Read(names, entries, keepOpen, error)) {
            Unreadable(display, error);
            return;
        }
        std::string prefix = display;
        if (!prefix.empty() && prefix.back() != '/' && prefix.back() != kPathSeparator) prefix += kPathSeparator;
        // dir / name, as bytes: dir with the separator that path's / would put after it.
        const fs::path::string_type base = (dir / fs::path()).native();
        for (const corvel::FolderEntry& e : entries) {
            if (m_stopped) return;
            const fs::path::value_type* entry = names.data() + e.offset;
            if (e.folder) {
                std::string childDisplay = prefix;
                AppendName(childDisplay, entry, e.length);
                Folder(fs::path(base + names.substr(e.offset, e.length)), childDisplay, &reader, entry, e.length,
                       depth + 1);
            } else if (Job* job = Take()) {
                // Into the job's own strings, whose room is reused: no allocation per file
                // on this thread, which every file passes through.
                job->display.assign(prefix);
                AppendName(job->display, entry, e.length);
                job->native.assign(base).append(entry, e.length);
                Give(true);
            }
        }
    }

    // The job for the next path in its turn, or null once the run has stopped.
    Job* Take() {
        size_t slot;
        if (!m_pool.Next(slot)) {
            m_stopped = true;
            return nullptr;
        }
        return &m_jobs[slot];
    }

    // Hands the job Take gave to the pool: to a worker, or with work false straight to the
    // printer.
    void Give(bool work) {
        if (!m_pool.Submit(work)) m_stopped = true;
    }

    // A path that was not read, said in its turn.
    void Unreadable(const std::string& display, const std::string& why) {
        Job* job = Take();
        if (job == nullptr) return;
        job->outOfMemory = false;
        job->out.clear();
        job->err.clear();
        job->metadataAll = m_metadata == MetadataOption::All;
        SetUnread(*job, display, why);
        Give(false);
    }

    // Said on stderr and, in JSON, in the output in its place.
    void SetUnread(Job& job, const std::string& display, const std::string& why) const {
        job.read = false;
        job.err += "corvel-dump: cannot read '" + display + "': " + why + "\n";
        if (m_json) corvel::AppendJsonError(job.out, display, why, job.metadataAll);
    }

    void Work(unsigned worker, size_t slot) override {
        Job& job = m_jobs[slot];
        WorkerState& w = m_workers[worker];
        job.outOfMemory = false;
        corvel::StallWatch::Worker& watch = m_watch.For(worker);
        watch.Begin(job.display);
        struct Done {
            corvel::StallWatch::Worker& watch;
            ~Done() { watch.Done(); }
        } done{watch};
        try {
            WorkOn(job, w, watch);
        } catch (const std::bad_alloc&) {
            // That file's failure alone: what it held goes at once, for the files after it. The
            // printer says so, with what memory there is then.
            w.record = FileRecord();
            std::string().swap(w.out);
            std::string().swap(job.out);
            std::string().swap(job.err);
            job.read = false;
            job.outOfMemory = true;
        }
    }

    void WorkOn(Job& job, WorkerState& w, corvel::StallWatch::Worker& watch) {
        job.out.clear();
        job.err.clear();
        // What the run chose, for a file no filter sees; the filter's own word where one is made.
        job.metadataAll = m_metadata == MetadataOption::All;
        if (!w.startError.empty()) {
            SetUnread(job, job.display, w.startError);
            return;
        }
        w.path = job.native;
        std::string error;
        if (!Filter(m_host, job.display, w.path, m_bindStream, m_metadata, w.record, job.metadataAll, watch, error)) {
            SetUnread(job, job.display, error);
            return;
        }
        // A failed Init keeps its record, which says what the filter answered.
        job.read = w.record.init == S_OK;
        if (!job.read)
            job.err += "corvel-dump: cannot read '" + job.display + "': the filter's Init failed: " +
                       corvel::ResultName(w.record.init) + "\n";
        // Made in the worker's own buffer, warm in its cache, and copied into the job's in one
        // piece: the job's was last read by the printer's thread, and writing it piecemeal
        // costs a cache miss a line.
        w.out.clear();
        if (m_json) corvel::AppendJson(w.out, w.record, job.metadataAll);
        else corvel::AppendListing(w.out, w.record);
        job.out += w.out;
        if (Room(w.record) > kKeptRoom) w.record = FileRecord();
        if (w.out.capacity() > kKeptRoom) std::string().swap(w.out);
    }

    void WorkerStarted(unsigned worker) override {
        WorkerState& w = m_workers[worker];
        w.entered = m_host.EnterThread(w.startError);
    }

    void WorkerEnding(unsigned worker) override {
        if (m_workers[worker].entered) m_host.LeaveThread();
    }

    bool Print(size_t slot) override {
        Job& job = m_jobs[slot];
        if (job.outOfMemory) {
            try {
                SetUnread(job, job.display, "out of memory");
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "corvel-dump: cannot read '%s': out of memory\n", job.display.c_str());
            }
        }
        if (!job.err.empty()) std::fputs(job.err.c_str(), stderr);
        if (job.read) ++m_cFiles;
        else ++m_cUnread;
        if (job.read && job.metadataAll) ++m_cFilesAll;
        if (job.out.size() > kOutputBlock) {
            Flush();
            Write(job.out.data(), job.out.size());
        } else {
            m_out += job.out;
            if (m_out.size() > kOutputBlock) Flush();
        }
        if (job.out.capacity() > kKeptRoom) std::string().swap(job.out);
        // Long runs say how far they are, when someone is watching.
        if (m_progress && job.read && m_cFiles > 300 && m_cFiles % 64 == 0) {
            std::fprintf(stderr, "\rcorvel-dump: %zu files", m_cFiles);
            m_fProgressShown = true;
        }
        return m_output == corvel::OutputResult::Written;
    }

    void Flush() {
        Write(m_out.data(), m_out.size());
        m_out.clear();
    }

    void Write(const char* data, size_t size) {
        if (m_output != corvel::OutputResult::Written) return;
        std::string error;
        m_output = corvel::WriteOutput(data, size, error);
        if (m_output == corvel::OutputResult::Failed)
            std::fprintf(stderr, "corvel-dump: cannot write the output: %s\n", error.c_str());
    }

    corvel::FilterHost& m_host;
    const bool m_json;
    const bool m_bindStream;
    const MetadataOption m_metadata;
    const bool m_progress;
    bool m_fProgressShown = false;
    bool m_stopped = false;  // the pool has stopped: the output was closed or failed
    corvel::OutputResult m_output = corvel::OutputResult::Written;
    size_t m_cFiles = 0;
    size_t m_cUnread = 0;
    size_t m_cFilesAll = 0;  // read, and the filter read what people wrote too
    std::string m_out;
    std::vector<Job> m_jobs;            // one per slot of the pool
    std::vector<WorkerState> m_workers; // one per worker
    corvel::StallWatch m_watch;         // after the jobs, whose names it reads
    corvel::OrderedPool m_pool;         // last: it ends its workers before what they use goes
};

}  // namespace

int DumpMain(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (o.registration) return corvel::RunRegistrationReport(o.json);
    if (!g_fFormatsOption) g_formats = corvel::ReadFormatsSetting(0).formats;
    corvel::SetImageFormats(g_formats);
    corvel::TuneAllocator();
    auto started = std::chrono::steady_clock::now();

    corvel::FilterHost host;
    std::string error;
    if (!host.Open(o.module, error)) {
        std::fprintf(stderr, "corvel-dump: %s\n", error.c_str());
        return 1;
    }

    DumpRun run(host, o.json, o.bindStream, o.metadata, o.jobs != 0 ? o.jobs : DefaultJobs());
    corvel::OutputResult output;
    try {
        for (const std::string& p : o.paths) run.Argument(p);
        output = run.Finish();
    } catch (const std::system_error& e) {
        // No worker thread could be started.
        std::fprintf(stderr, "corvel-dump: cannot start a thread: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        // Not a file's (each worker's file fails alone): the run's own, walking the folders.
        // Ended here, as the workers may be inside filters still.
        std::fputs("corvel-dump: out of memory\n", stderr);
        corvel::EndProcessNow(1);
    }
    switch (output) {
    case corvel::OutputResult::Written: break;
    case corvel::OutputResult::Closed:
        if (run.Abandoned()) corvel::EndProcessOutputClosed(kOutputClosedStatus);
        return kOutputClosedStatus;
    case corvel::OutputResult::Failed:
        if (run.Abandoned()) corvel::EndProcessNow(1);
        return 1;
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
    // Which way the filter read, when it read what people wrote or --metadata chose: a run that
    // reads the tags by the machine's setting is summed up as it always was.
    const size_t cAll = run.FilesReadAll();
    if (cAll != 0 && cAll == run.FilesRead())
        summary += ", metadata: all";
    else if (cAll != 0)
        summary += ", metadata: all for " + std::to_string(cAll) + " of them, tags for the others";
    else if (o.metadata != MetadataOption::Machine)
        summary += run.FilesRead() == 0 && o.metadata == MetadataOption::All ? ", metadata: all" : ", metadata: tags";
    std::fprintf(stderr, "corvel-dump: %s, %.2f s\n", summary.c_str(), seconds);
    return allRead ? 0 : 1;
}
