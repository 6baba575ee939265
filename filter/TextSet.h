// A set of texts by view (the texts outlive the set), in the order they came, whose cost per
// text no input can raise: the extra chunks' dedupe puts every text a file holds through one.
#pragma once

#include "platform/Win32.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace corvel {

using TextView = std::basic_string_view<WCHAR>;

// Open addressing over a keyed hash (SipHash-1-3, its key drawn once per process), so that
// no text is copied or allocated for. Worst case: an insert or a lookup hashes the text once
// and looks at no more than kMaxProbe slots; where a probe sequence would run longer (texts
// made to collide, which a key the file cannot know makes a matter of chance), the set turns
// into an ordered one over the same views, where each costs O(log n) comparisons of texts.
class TextSet {
public:
    using Hasher = uint64_t (*)(TextView);
    // At a load of at most one half, a run this long comes of chance about never: the ordered
    // set is for texts made to collide.
    static constexpr size_t kMaxProbe = 64;
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    // hash: ProcessHash, but for tests that need texts to collide.
    explicit TextSet(size_t cExpected, Hasher hash = ProcessHash);
    TextSet(const TextSet&) = delete;
    TextSet& operator=(const TextSet&) = delete;

    // Adds the text if it is new; the index of its entry either way.
    size_t Add(TextView text);
    // Adds the text; false when the set holds it already.
    bool Insert(TextView text) {
        size_t before = size();
        return Add(text) == before;
    }
    size_t Find(TextView text) const;
    bool Contains(TextView text) const { return Find(text) != kNotFound; }

    size_t size() const { return m_entries.size(); }
    TextView operator[](size_t i) const { return m_entries[i].text; }
    bool IsOrdered() const { return m_fOrdered; }
    // Texts compared whole so far: what a probe sequence or the ordered set cost.
    size_t Comparisons() const { return m_cComparisons; }

    // SipHash-1-3 of the text's bytes under the process's key.
    static uint64_t ProcessHash(TextView text);

private:
    struct Entry {
        TextView text;
        uint64_t hash;
    };
    struct Less {
        size_t* pcComparisons;
        bool operator()(TextView a, TextView b) const {
            ++*pcComparisons;
            return a < b;
        }
    };

    // The slot that holds the text's entry (fFound), else the free one where it belongs;
    // kNotFound when the probe sequence passes kMaxProbe.
    size_t Probe(TextView text, uint64_t hash, bool& fFound) const;
    bool Rehash(size_t cSlots);
    void TurnOrdered();

    Hasher m_hash;
    bool m_fOrdered = false;
    mutable size_t m_cComparisons = 0;
    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_slots;  // entry index + 1; 0: free
    std::map<TextView, uint32_t, Less> m_ordered;
};

}  // namespace corvel
