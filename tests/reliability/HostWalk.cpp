/*
 * Walks one file through a filter object and judges what came out. WalkPath loads and initialises
 * the filter, gathers all chunk text into one string and keeps the title, author and comments
 * values; WalkProblem then checks that record alone, without touching the filter.
 */
#include "tests/reliability/HostWalk.h"
#include "tests/support/TestSupport.h"

#include <vector>

namespace reliability {

namespace {

const WString kCrLf = testing_support::W(u"\r\n");

WString ReadValue(IFilter* filter) {
    WString text;
    PROPVARIANT* pv = nullptr;
    while (filter->GetValue(&pv) == S_OK) {
        // A later string replaces an earlier one, so the last non-null VT_LPWSTR wins; none at all
        // leaves the text empty.
        if (pv->vt == VT_LPWSTR && pv->pwszVal != nullptr) text = pv->pwszVal;
        PropVariantClear(pv);
        CoTaskMemFree(pv);
    }
    return text;
}

bool IsLineOf(const WString& value, const WString& contents) {
    WString line = value + kCrLf;
    // A hit may be only the tail of a longer line, so the search goes on. For "Ann" in "Mary
    // Ann\r\nAnn\r\n" the hit at 5 follows "y " and is passed over; the one at 10 follows CR LF
    // and counts.
    for (size_t at = contents.find(line); at != WString::npos; at = contents.find(line, at + 1)) {
        if (at == 0 || contents.compare(at - 2, 2, kCrLf) == 0) return true;
    }
    return false;
}

}  // namespace

HostWalk WalkPath(const WString& path, ULONG cwcBuffer) {
    HostWalk walk;
    testing_support::FilterHandle h;
    walk.load = h.persist()->Load(path.c_str(), 0);
    if (walk.load != S_OK) return walk;
    ULONG flags = 0;
    walk.init = h->Init(0, 0, nullptr, &flags);
    if (walk.init != S_OK) return walk;
    STAT_CHUNK stat;
    std::vector<WCHAR> buffer(cwcBuffer);
    while (h->GetChunk(&stat) == S_OK) {
        if (stat.flags == CHUNK_TEXT) {
            for (;;) {
                // GetText overwrites the count with what it delivered, so the capacity is set anew
                // for each piece.
                ULONG cwc = cwcBuffer;
                HRESULT hr = h->GetText(&cwc, buffer.data());
                if (FAILED(hr)) break;
                // Appending by count keeps an embedded NUL, which WalkProblem can then find.
                walk.contents.append(buffer.data(), cwc);
            }
        } else if (stat.attribute.psProperty.propid == PIDSI_TITLE) {
            walk.title = ReadValue(h.filter());
        } else if (stat.attribute.psProperty.propid == PIDSI_AUTHOR) {
            walk.author = ReadValue(h.filter());
        } else if (stat.attribute.psProperty.propid == PIDSI_COMMENTS) {
            walk.comments = ReadValue(h.filter());
        }
    }
    return walk;
}

std::string WalkProblem(const HostWalk& walk) {
    const struct {
        const char* name;
        const WString* text;
    } texts[] = {{"contents", &walk.contents}, {"title", &walk.title}, {"author", &walk.author},
                 {"comments", &walk.comments}};
    for (const auto& t : texts) {
        if (t.text->find(WCHAR(0)) != WString::npos) return std::string(t.name) + " holds a NUL";
    }
    const WString& c = walk.contents;
    if (!c.empty() && (c.size() < 2 || c.compare(c.size() - 2, 2, kCrLf) != 0))
        return "contents do not end in CR LF";
    for (const auto& t : texts) {
        if (t.text != &walk.contents && !t.text->empty() && !IsLineOf(*t.text, c))
            return std::string(t.name) + " \"" + testing_support::Printable(*t.text) + "\" is no line of the contents";
    }
    return "";
}

}  // namespace reliability
