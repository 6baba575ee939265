// One file walked as an indexing host walks it, and the sanity rules every walk must meet.
#pragma once

#include "filter/JpegFilter.h"

#include <string>

namespace reliability {

struct HostWalk {
    HRESULT load = E_UNEXPECTED;
    HRESULT init = E_UNEXPECTED;
    WString contents;
    WString title, author, comments;
};

// A fresh object: Load, Init, then every chunk, all its text in pieces of `cwcBuffer`, and
// every value. Stops after Load or Init when they fail.
HostWalk WalkPath(const WString& path, ULONG cwcBuffer = 97);

// "" when the walk is sane: no NUL anywhere, the contents text empty or ending in CR LF, and
// each value empty or one whole line of the contents. Otherwise what is wrong.
std::string WalkProblem(const HostWalk& walk);

}  // namespace reliability
