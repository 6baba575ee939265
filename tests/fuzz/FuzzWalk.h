// The whole filter's walk as the filter targets check it: bound to the file or the stream, read
// whole, and sane whatever the bytes: Load and Init succeed, the host walk finds no broken rule,
// and the contents text holds no NUL and ends with its line's end.
#pragma once

#include "tests/fuzz/FuzzCheck.h"
#include "tools/HostWalk.h"

inline corvel::FileRecord CheckedWalk(IFilter* filter, IStream* stream, const WString& path) {
    corvel::FileRecord record;
    corvel::WalkFilter(filter, stream != nullptr ? corvel::FilterBinding::Stream(stream)
                                                 : corvel::FilterBinding::File(path.c_str()),
                       corvel::WalkOptions(), record);
    FUZZ_CHECK(record.load == S_OK);
    FUZZ_CHECK(record.init == S_OK && record.initFlags == 0);
    FUZZ_CHECK(record.misbehaviour.empty() && record.failure.empty());
    FUZZ_CHECK(!record.chunks.empty() && record.chunks[0].stat.flags == CHUNK_TEXT);
    const WString& contents = record.chunks[0].text;
    FUZZ_CHECK(contents.find(WCHAR(0)) == WString::npos);
    FUZZ_CHECK(contents.empty() || (contents.size() >= 2 && contents[contents.size() - 2] == '\r' &&
                                    contents.back() == '\n'));
    return record;
}
