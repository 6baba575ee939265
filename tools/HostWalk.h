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
    bool hasValue = false;       // a value chunk whose GetValue gave a string
    HRESULT valueResult = S_OK;  // what the chunk's first GetValue answered
    VARTYPE valueType = VT_EMPTY;  // the type of the value it gave: only strings are kept
    WText text;                  // the contents text, or the value
    std::vector<WText> strings;  // a VT_VECTOR | VT_LPWSTR value's strings (hasValue false)
    bool hasStrings = false;
};

struct FileRecord {
    std::string path;              // the file as the tool names it, UTF-8; the walk leaves it
    HRESULT load = E_UNEXPECTED;   // E_UNEXPECTED: not called
    HRESULT init = E_UNEXPECTED;
    ULONG initFlags = 0;           // what Init wrote to its flags (~0 when it wrote nothing)
    std::vector<ChunkRecord> chunks;
    // What the filter did that IFilter forbids and that stopped the walk, in words; empty when
    // it kept to the rules. The chunks before it stay in the record.
    std::string misbehaviour;
    // The first answer that failed other than by ending what was asked for (GetChunk's
    // FILTER_E_END_OF_CHUNKS, GetText's FILTER_E_NO_MORE_TEXT), in words; empty when none. A
    // failed GetChunk ends the walk, a failed GetText the chunk's text.
    std::string failure;
    // The walk ran out of memory for what the filter gave, and stopped there: the chunk it was
    // reading (its place in the walk, from 1), its records let go so that the memory is back;
    // 0 when it had room for everything.
    size_t outOfMemoryChunk = 0;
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

// The walk trusts no filter (corvel-dump follows the registry to whatever filter an extension
// names): a count larger than the buffer it gave is cut to the buffer, and these bounds stop a
// walk that would not end, naming the misbehaviour. Both lie far beyond any sane filter.
//
// Chunks: filters split text at paragraphs or sentences, at the finest at words (CHUNK_EOW),
// so a million chunks is a book of some two thousand pages split word by word; Corvel gives
// four. The records of a million chunks take some 100 MB, which even the 32-bit tool holds.
constexpr size_t kMaxWalkChunks = size_t(1) << 20;
// Answers in a row that give nothing new: GetText's S_OK with no text, GetChunk's skip of a
// chunk no filter can read, or in an insistent walk one more value for the same chunk. A
// filter that reads even a 4 KiB block of its input for each empty answer would have skipped
// 4 GiB in a row; a loop of the filter's that gives nothing ends here in milliseconds.
constexpr size_t kMaxIdleAnswers = size_t(1) << 20;
// Text, in UTF-16 units: of one chunk, and of all of a file's chunks. Filters split text at
// paragraphs, so 16 Mi characters (some 8,000 pages) are far more than one chunk holds, and
// 64 Mi (128 MiB) more than any photo or document gives; without them a filter that never
// ends its text takes all memory, on each of --jobs' threads. A walk holds at most about
// twice the file's bound while its strings grow; where that is not to be had, that file's walk
// ends out of memory, and only that file's.
constexpr size_t kMaxChunkText = size_t(1) << 24;
constexpr size_t kMaxFileText = size_t(1) << 26;

struct WalkOptions {
    ULONG cwcBuffer = 4096;  // GetText's buffer, in UTF-16 units; at least 1
    // The bounds of the text kept, values included; past one, the filter misbehaves.
    size_t cwcMaxChunkText = kMaxChunkText;
    size_t cwcMaxFileText = kMaxFileText;
    // A host that takes no answer as final: it goes on after a failed Load or Init, asks for
    // text and values until the filter says there are no more (the record keeps the last
    // value), and asks for both once more after the last chunk (answers the record ignores).
    bool insistent = false;
    WalkObserver* observer = nullptr;
};

// Walks a filter object that the caller created and still owns. The record is overwritten but
// for its path; its storage is reused, so that a caller walking file after file with one
// record allocates only when a file gives more than the ones before. No memory for what the
// filter gives throws nothing: it ends the walk, as outOfMemoryChunk says.
void WalkFilter(IFilter* pFilter, const FilterBinding& binding, const WalkOptions& options, FileRecord& record);

}  // namespace corvel
