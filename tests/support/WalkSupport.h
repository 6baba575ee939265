// The host walk (tools/HostWalk.h) as tests use it: over a filter object of the test's own, the
// texts read back out of its record, and the sanity rules every walk must meet.
#pragma once

#include "filter/JpegFilter.h"
#include "tools/HostWalk.h"

#include <string>

namespace testing_support {

using corvel::FileRecord;

// The walk of a host that takes no answer as final (WalkOptions::insistent), its text read in
// pieces of cwcBuffer units.
corvel::WalkOptions Insistent(ULONG cwcBuffer = 97);

// A fresh object: bound to the file, Init, then every chunk; by default as corvel-dump walks.
FileRecord WalkFile(const WString& path, const corvel::WalkOptions& options = corvel::WalkOptions());
// The same, bound to the stream (which the caller keeps).
FileRecord WalkStream(IStream* pStream, const corvel::WalkOptions& options = corvel::WalkOptions());

// A fresh object told through IMetadataMode to read what people wrote (fAll) or the tags
// alone, and, where formats is not None, through IFormatsMode which formats it takes, before
// Init; bound to the file, or to a stream over it.
FileRecord WalkMetadata(const WString& path, bool fAll, bool byStream,
                        corvel::FormatSet formats = corvel::FormatSet::None);

// The contents text: every text chunk's text, in order.
WString Contents(const FileRecord& record);
// The string the property's value chunk gave; empty when it gave none.
WString Value(const FileRecord& record, PROPID propid);
// The contents, title, author and comments, printable: what tests compare of two walks.
std::string Texts(const FileRecord& record);

// "" when the walk is sane: no NUL anywhere, the contents text empty or ending in CR LF, and
// each value empty or one whole line of the contents. Otherwise what is wrong.
std::string WalkProblem(const FileRecord& record);

}  // namespace testing_support
