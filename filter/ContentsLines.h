// The contents text's lines, for the extra text chunk's rule that a text the contents already
// gives as whole lines is left out: a text holding CR LF is looked up line by line, and its
// lines must stand side by side in the contents, with no search of the contents text.
#pragma once

#include "filter/TextSet.h"

#include <cstdint>
#include <vector>

namespace corvel {

class ContentsLines {
public:
    // Adds each line of contents (the text before each CR LF; any rest after the last one too,
    // though no line end follows it) to set, which must be empty: the lines are its first
    // entries, and their indexes the lines' ids.
    ContentsLines(TextView contents, TextSet& set);

    // Whether the text, split at its CR LFs, is lines of the contents that follow one another
    // (each followed by CR LF). Cost: the text's length, then O(k log n) for a text of k lines
    // among n, once an order of the contents' suffixes is built (O(n log n), on the first text
    // whose lines are all lines of the contents).
    bool HoldsLines(TextView text);

private:
    void BuildSuffixOrder();
    // <0, 0 or >0 as the lines from `at` come before, start with, or come after the run.
    int CompareAt(size_t at, const std::vector<uint32_t>& run) const;

    TextSet& m_set;
    size_t m_cLineIds;               // the set's entries that are lines
    std::vector<uint32_t> m_lines;   // the id of each line followed by CR LF, in order
    std::vector<uint32_t> m_suffixes;  // line indexes, their runs to the end in order
    std::vector<uint32_t> m_run;     // the text's ids, kept between calls
};

}  // namespace corvel
