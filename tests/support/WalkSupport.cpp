/*
 * Runs a host's walk over a filter object and reads the resulting record back as text that tests
 * can compare. Each walk makes its own object, so none is shared between walks. Contents and Value
 * pick strings out of the record; Texts and WalkProblem build on them, the latter stopping at the
 * first rule broken.
 */
#include "tests/support/WalkSupport.h"
#include "filter/IMetadataMode.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

namespace {

const WString kCrLf = W(u"\r\n");

bool IsLineOf(const WString& value, const WString& contents) {
    // The line end is part of the search, so a value that merely begins a longer line does not
    // match: "Ann" is not found in "Anna" CR LF.
    WString line = value + kCrLf;
    for (size_t at = contents.find(line); at != WString::npos; at = contents.find(line, at + 1)) {
        if (at == 0 || contents.compare(at - 2, 2, kCrLf) == 0) return true;
    }
    return false;
}

FileRecord WalkFresh(const corvel::FilterBinding& binding, const corvel::WalkOptions& options) {
    FileRecord record;
    FilterHandle h;
    corvel::WalkFilter(h.filter(), binding, options, record);
    return record;
}

}  // namespace

corvel::WalkOptions Insistent(ULONG cwcBuffer) {
    corvel::WalkOptions options;
    options.cwcBuffer = cwcBuffer;
    options.insistent = true;
    return options;
}

FileRecord WalkFile(const WString& path, const corvel::WalkOptions& options) {
    return WalkFresh(corvel::FilterBinding::File(path.c_str()), options);
}

FileRecord WalkStream(IStream* pStream, const corvel::WalkOptions& options) {
    return WalkFresh(corvel::FilterBinding::Stream(pStream), options);
}

// Does not go through WalkFresh, which makes its own object: the modes must be set on the very
// object that is then walked.
FileRecord WalkMetadata(const WString& path, bool fAll, bool byStream, corvel::FormatSet formats) {
    FileRecord record;
    FilterHandle h;
    IMetadataMode* pMode = nullptr;
    EXPECT_HR(S_OK, h->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&pMode)));
    // EXPECT_HR notes a failure but carries on, so a missing interface has to end the function
    // here, with an empty record.
    if (pMode == nullptr) return record;
    EXPECT_HR(S_OK, pMode->SetMetadataMode(fAll));
    pMode->Release();
    if (formats != corvel::FormatSet::None) {
        IFormatsMode* pFormats = nullptr;
        EXPECT_HR(S_OK, h->QueryInterface(IID_IFormatsMode, reinterpret_cast<void**>(&pFormats)));
        if (pFormats == nullptr) return record;
        EXPECT_HR(S_OK, pFormats->SetFormats(static_cast<DWORD>(formats)));
        pFormats->Release();
    }
    IStream* pStream = byStream ? OpenFileStream(path) : nullptr;
    corvel::WalkFilter(h.filter(),
                       byStream ? corvel::FilterBinding::Stream(pStream) : corvel::FilterBinding::File(path.c_str()),
                       corvel::WalkOptions(), record);
    if (pStream != nullptr) pStream->Release();
    return record;
}

// Puts nothing between chunks, so the line ends that WalkProblem looks for must come from the
// filter's own text.
WString Contents(const FileRecord& record) {
    WString contents;
    for (const corvel::ChunkRecord& c : record.chunks) {
        if (c.stat.flags & CHUNK_TEXT) contents += c.text;
    }
    return contents;
}

// The first value chunk with this id wins, whatever its property set; an empty result may also be
// an empty value.
WString Value(const FileRecord& record, PROPID propid) {
    for (const corvel::ChunkRecord& c : record.chunks) {
        if (c.hasValue && c.stat.attribute.psProperty.propid == propid) return c.text;
    }
    return WString();
}

std::string Texts(const FileRecord& record) {
    return Printable(Contents(record)) + " | " + Printable(Value(record, PIDSI_TITLE)) + " | " +
           Printable(Value(record, PIDSI_AUTHOR)) + " | " + Printable(Value(record, PIDSI_COMMENTS));
}

std::string WalkProblem(const FileRecord& record) {
    if (!record.misbehaviour.empty()) return "the walk was stopped: " + record.misbehaviour;
    const WString contents = Contents(record);
    for (const corvel::ChunkRecord& c : record.chunks) {
        if (c.text.find(WCHAR(0)) != WString::npos)
            return std::string(c.stat.flags & CHUNK_TEXT ? "contents" : "a value") + " holds a NUL";
    }
    // The length test comes first because size() - 2 would wrap for a single unit; such a text is
    // reported as not ending in CR LF.
    if (!contents.empty() && (contents.size() < 2 || contents.compare(contents.size() - 2, 2, kCrLf) != 0))
        return "contents do not end in CR LF";
    for (const corvel::ChunkRecord& c : record.chunks) {
        if (c.hasValue && !c.text.empty() && !IsLineOf(c.text, contents))
            return "value " + std::to_string(c.stat.attribute.psProperty.propid) + " \"" + Printable(c.text) +
                   "\" is no line of the contents";
    }
    return "";
}

}  // namespace testing_support
