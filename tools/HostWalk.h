// The walk an indexing host makes over a filter object: bind it, Init, then every chunk with
// its text or its value, keeping all it was given. corvel-dump, the tests and the benchmarks
// all walk the filter through here.
#pragma once

#include "platform/Utf8.h"
#include "platform/Win32.h"

#include <string>
#include <vector>

namespace corvel {

struct ChunkRecord {
    STAT_CHUNK stat;
    bool hasValue = false;      // a value chunk whose GetValue gave a string
    HRESULT valueResult = S_OK; // what the chunk's first GetValue answered
    WText text;                 // the contents text, or the value
};

struct FileRecord {
    std::string path;              // the file as the tool names it, UTF-8; the walk leaves it
    HRESULT load = E_UNEXPECTED;   // E_UNEXPECTED: not called
    HRESULT init = E_UNEXPECTED;
    ULONG initFlags = 0;           // what Init wrote to its flags (~0 when it wrote nothing)
    std::vector<ChunkRecord> chunks;
};

// What a filter is bound to before Init: a file by name, through IPersistFile::Load, or a
// stream, through IPersistStream::Load as BindIFilterFromStream binds. A small value that
// names what it binds and owns nothing: the caller keeps the name or the stream alive.
class FilterBinding {
public:
    static FilterBinding File(const WCHAR* pszFileName) { return FilterBinding(pszFileName, nullptr); }
    static FilterBinding Stream(IStream* pStream) { return FilterBinding(nullptr, pStream); }

    // What the bind answered, or why it could not be made.
    HRESULT Bind(IFilter* pFilter) const;

private:
    FilterBinding(const WCHAR* pszFileName, IStream* pStream) : m_pszFileName(pszFileName), m_pStream(pStream) {}

    const WCHAR* m_pszFileName;
    IStream* m_pStream;
};

enum class WalkCall { Load, Init, GetChunk, GetText, GetValue };
const char* WalkCallName(WalkCall call);

// Told of every call of a walk just before it is made and with its answer just after: only
// the filter runs in between.
class WalkObserver {
public:
    virtual void Before(WalkCall call) = 0;
    virtual void After(WalkCall call, HRESULT hr) = 0;

protected:
    ~WalkObserver() = default;
};

struct WalkOptions {
    ULONG cwcBuffer = 4096;  // GetText's buffer, in UTF-16 units; at least 1
    // A host that takes no answer as final: it goes on after a failed Load or Init, asks for
    // text and values until the filter says there are no more (the record keeps the last
    // value), and asks for both once more after the last chunk.
    bool insistent = false;
    WalkObserver* observer = nullptr;
};

// The most chunks a walk reads: more means a filter that never ends them.
constexpr size_t kMaxWalkChunks = 65;

// Walks a filter object that the caller created and still owns. The record is overwritten but
// for its path; its storage is reused, so that a caller walking file after file with one
// record allocates only when a file gives more than the ones before.
void WalkFilter(IFilter* pFilter, const FilterBinding& binding, const WalkOptions& options, FileRecord& record);

}  // namespace corvel
