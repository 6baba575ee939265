#include "filter/TextSet.h"

#include <chrono>
#include <cstring>
#include <random>

namespace corvel {

namespace {

uint64_t Rotl(uint64_t v, int b) { return (v << b) | (v >> ((64 - b) & 63)); }  // b in [0, 64)

uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Key {
    uint64_t k0, k1;
};

// Drawn once per process: the system's random source where the C runtime has one (rand_s in
// msvcrt, the ucrt, /dev/urandom natively), mixed with the clock and addresses that differ
// from process to process, so that no new import is needed and a source that fails leaves a
// key all the same.
Key DrawKey() {
    uint64_t state = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    int local = 0;
    state ^= Rotl(reinterpret_cast<uintptr_t>(&local), 17) ^ reinterpret_cast<uintptr_t>(&DrawKey);
    try {
        std::random_device device;
        for (int i = 0; i < 4; ++i) state ^= Rotl(static_cast<uint64_t>(device()), 16 * i);
    } catch (...) {
        // the clock and the addresses alone
    }
    Key key;
    key.k0 = SplitMix(state);
    key.k1 = SplitMix(state);
    return key;
}

const Key& ProcessKey() {
    static const Key key = DrawKey();
    return key;
}

void Round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
}

}  // namespace

uint64_t TextSet::ProcessHash(TextView text) {
    const Key& key = ProcessKey();
    uint64_t v0 = key.k0 ^ 0x736F6D6570736575ull;
    uint64_t v1 = key.k1 ^ 0x646F72616E646F6Dull;
    uint64_t v2 = key.k0 ^ 0x6C7967656E657261ull;
    uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t cb = text.size() * sizeof(WCHAR);
    const unsigned char* end = p + (cb & ~size_t{7});
    for (; p != end; p += 8) {
        uint64_t m;
        std::memcpy(&m, p, 8);
        v3 ^= m;
        Round(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(cb) << 56;
    for (size_t i = 0; i < (cb & 7); ++i) last |= static_cast<uint64_t>(p[i]) << (8 * i);
    v3 ^= last;
    Round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    Round(v0, v1, v2, v3);
    Round(v0, v1, v2, v3);
    Round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

TextSet::TextSet(size_t cExpected, Hasher hash) : m_hash(hash), m_ordered(Less{&m_cComparisons}) {
    m_entries.reserve(cExpected);
    size_t cSlots = 16;
    while (cSlots < 2 * cExpected) cSlots *= 2;
    m_slots.assign(cSlots, 0);
}

size_t TextSet::Probe(TextView text, uint64_t hash, bool& fFound) const {
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    for (size_t n = 0; n < kMaxProbe; ++n, i = (i + 1) & mask) {
        uint32_t slot = m_slots[i];
        if (slot == 0) {
            fFound = false;
            return i;
        }
        const Entry& e = m_entries[slot - 1];
        if (e.hash == hash && e.text.size() == text.size()) {
            ++m_cComparisons;
            if (std::memcmp(e.text.data(), text.data(), text.size() * sizeof(WCHAR)) == 0) {
                fFound = true;
                return i;
            }
        }
    }
    return kNotFound;
}

// False when an entry's probe sequence passes kMaxProbe in the new table.
bool TextSet::Rehash(size_t cSlots) {
    m_slots.assign(cSlots, 0);
    const size_t mask = cSlots - 1;
    for (size_t k = 0; k < m_entries.size(); ++k) {
        size_t i = static_cast<size_t>(m_entries[k].hash) & mask;
        size_t n = 0;
        for (; m_slots[i] != 0 && n < kMaxProbe; ++n) i = (i + 1) & mask;
        if (n == kMaxProbe) return false;
        m_slots[i] = static_cast<uint32_t>(k + 1);
    }
    return true;
}

void TextSet::TurnOrdered() {
    m_fOrdered = true;
    m_slots.clear();
    m_slots.shrink_to_fit();
    for (size_t k = 0; k < m_entries.size(); ++k) m_ordered.emplace(m_entries[k].text, static_cast<uint32_t>(k));
}

size_t TextSet::Add(TextView text) {
    if (!m_fOrdered) {
        const uint64_t hash = m_hash(text);
        bool fFound = false;
        size_t i = Probe(text, hash, fFound);
        if (i != kNotFound && fFound) return m_slots[i] - 1;
        if (i != kNotFound && 2 * (m_entries.size() + 1) > m_slots.size()) {
            if (Rehash(2 * m_slots.size())) i = Probe(text, hash, fFound);
            else i = kNotFound;
        }
        if (i != kNotFound) {
            m_entries.push_back({text, hash});
            m_slots[i] = static_cast<uint32_t>(m_entries.size());
            return m_entries.size() - 1;
        }
        TurnOrdered();
    }
    auto inserted = m_ordered.emplace(text, static_cast<uint32_t>(m_entries.size()));
    if (inserted.second) m_entries.push_back({text, 0});
    return inserted.first->second;
}

size_t TextSet::Find(TextView text) const {
    if (m_fOrdered) {
        auto it = m_ordered.find(text);
        return it == m_ordered.end() ? kNotFound : it->second;
    }
    bool fFound = false;
    size_t i = Probe(text, m_hash(text), fFound);
    // A sequence past kMaxProbe: the text is in none of its slots, nor further on, as an
    // insert that would have gone there turned the set ordered.
    return i != kNotFound && fFound ? m_slots[i] - 1 : kNotFound;
}

}  // namespace corvel
