#include "filter/ContentsLines.h"

#include <algorithm>

namespace corvel {

namespace {

constexpr WCHAR kLineEnd[] = {'\r', '\n'};

}  // namespace

ContentsLines::ContentsLines(TextView contents, TextSet& set) : m_set(set) {
    size_t start = 0;
    for (size_t i = 1; i < contents.size(); ++i) {
        if (contents[i] == '\n' && contents[i - 1] == '\r') {
            m_lines.push_back(static_cast<uint32_t>(set.Add(contents.substr(start, i - 1 - start))));
            start = i + 1;
        }
    }
    if (start < contents.size()) set.Add(contents.substr(start));
    m_cLineIds = set.size();
}

// Prefix doubling with counting sorts: after the round for k, the suffixes are in the order of
// their first k lines (a run cut short by the end comes first), and rank[i] is i's class.
void ContentsLines::BuildSuffixOrder() {
    const size_t n = m_lines.size();
    std::vector<uint32_t>& sa = m_suffixes;
    sa.resize(n);
    std::vector<uint32_t> rank(n), next(n), count(std::max(n, m_cLineIds) + 1);
    for (uint32_t id : m_lines) ++count[id];
    for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
    for (size_t i = n; i-- > 0;) sa[--count[m_lines[i]]] = static_cast<uint32_t>(i);
    size_t cClasses = 0;
    for (size_t j = 0; j < n; ++j) {
        if (j != 0 && m_lines[sa[j]] != m_lines[sa[j - 1]]) ++cClasses;
        rank[sa[j]] = static_cast<uint32_t>(cClasses);
    }
    ++cClasses;
    for (size_t k = 1; cClasses < n; k *= 2) {
        // By the second key: those with nothing k lines on first, then the others in the
        // order of the lines k on; then stably by the first key.
        size_t p = 0;
        for (size_t i = n > k ? n - k : 0; i < n; ++i) next[p++] = static_cast<uint32_t>(i);
        for (size_t j = 0; j < n; ++j) {
            if (sa[j] >= k) next[p++] = static_cast<uint32_t>(sa[j] - k);
        }
        std::fill(count.begin(), count.begin() + static_cast<ptrdiff_t>(cClasses) + 1, 0);
        for (size_t i = 0; i < n; ++i) ++count[rank[i]];
        for (size_t c = 1; c <= cClasses; ++c) count[c] += count[c - 1];
        for (size_t j = n; j-- > 0;) sa[--count[rank[next[j]]]] = next[j];
        auto second = [&](size_t i) -> int64_t { return i + k < n ? rank[i + k] : -1; };
        next[sa[0]] = 0;
        cClasses = 0;
        for (size_t j = 1; j < n; ++j) {
            if (rank[sa[j]] != rank[sa[j - 1]] || second(sa[j]) != second(sa[j - 1])) ++cClasses;
            next[sa[j]] = static_cast<uint32_t>(cClasses);
        }
        ++cClasses;
        rank.swap(next);
    }
}

int ContentsLines::CompareAt(size_t at, const std::vector<uint32_t>& run) const {
    for (size_t t = 0; t < run.size(); ++t) {
        if (at + t == m_lines.size()) return -1;
        if (m_lines[at + t] != run[t]) return m_lines[at + t] < run[t] ? -1 : 1;
    }
    return 0;
}

bool ContentsLines::HoldsLines(TextView text) {
    m_run.clear();
    for (size_t start = 0;;) {
        size_t end = text.find(TextView(kLineEnd, 2), start);
        size_t id = m_set.Find(text.substr(start, end == TextView::npos ? TextView::npos : end - start));
        if (id == TextSet::kNotFound || id >= m_cLineIds) return false;
        m_run.push_back(static_cast<uint32_t>(id));
        if (end == TextView::npos) break;
        start = end + 2;
    }
    if (m_run.size() > m_lines.size()) return false;
    if (m_suffixes.size() != m_lines.size()) BuildSuffixOrder();
    auto first = std::partition_point(m_suffixes.begin(), m_suffixes.end(),
                                      [this](uint32_t at) { return CompareAt(at, m_run) < 0; });
    return first != m_suffixes.end() && CompareAt(*first, m_run) == 0;
}

}  // namespace corvel
