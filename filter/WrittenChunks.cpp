// What people wrote, made into what the host gets with the administrator's setting on: the
// values' fallbacks, the Keywords value and the extra text chunk (filter/Fields.h has the
// tables). And IMetadataMode, through which one object is told which way to read.
#include "filter/JpegFilter.h"
#include "filter/MetadataSetting.h"

#include <functional>
#include <string_view>

namespace {

using TextView = std::basic_string_view<WCHAR>;

constexpr WCHAR kLineEnd[] = {'\r', '\n', 0};
constexpr size_t kWrittenCount = static_cast<size_t>(corvel::Written::IptcWriter) + 1;
constexpr size_t kNone = static_cast<size_t>(-1);

bool IsSpace(WCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

TextView Trimmed(TextView text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Texts seen, by view (the texts outlive the set): open addressing over their hashes in one
// block, sized for the most texts it will be given, so that no text is copied or allocated for.
class TextSet {
public:
    explicit TextSet(size_t cMax) {
        size_t cSlots = 16;
        while (cSlots < 2 * cMax) cSlots *= 2;
        m_slots.resize(cSlots);
    }

    // Adds the text; false when the set holds it already.
    bool Insert(TextView text) {
        size_t hash = std::hash<TextView>()(text);
        Slot* slot = Find(text, hash);
        if (slot->fUsed) return false;
        *slot = {text, hash, true};
        return true;
    }

    bool Contains(TextView text) { return Find(text, std::hash<TextView>()(text))->fUsed; }

private:
    struct Slot {
        TextView text;
        size_t hash = 0;
        bool fUsed = false;
    };

    // The slot that holds the text, else the free one where it belongs.
    Slot* Find(TextView text, size_t hash) {
        size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (!slot.fUsed || (slot.hash == hash && slot.text == text)) return &slot;
        }
    }

    std::vector<Slot> m_slots;
};

// The texts of one field in the packet's order: a chain through the list, one walk a field.
class ByField {
public:
    explicit ByField(const corvel::WrittenTexts& texts) : m_texts(texts), m_next(texts.size(), kNone) {
        size_t last[kWrittenCount];
        for (size_t f = 0; f < kWrittenCount; ++f) m_first[f] = last[f] = kNone;
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t f = static_cast<size_t>(texts[i].field);
            if (last[f] == kNone) m_first[f] = i;
            else m_next[last[f]] = i;
            last[f] = i;
        }
    }

    template <class Visit>
    void ForEach(corvel::Written field, Visit&& visit) const {
        for (size_t i = m_first[static_cast<size_t>(field)]; i != kNone; i = m_next[i]) {
            if (!visit(m_texts[i].text)) return;
        }
    }

private:
    const corvel::WrittenTexts& m_texts;
    std::vector<size_t> m_next;
    size_t m_first[kWrittenCount];
};

// Whether a text that holds a CR LF is whole lines of the contents text: after a line end (or
// at the start) and followed by one. A text without one is looked up among the lines instead.
bool ContentsHoldLines(const WString& contents, TextView text) {
    for (size_t at = contents.find(text.data(), 0, text.size()); at != WString::npos;
         at = contents.find(text.data(), at + 1, text.size())) {
        if ((at == 0 || (at >= 2 && contents.compare(at - 2, 2, kLineEnd) == 0)) &&
            contents.compare(at + text.size(), 2, kLineEnd) == 0)
            return true;
    }
    return false;
}

}  // namespace

void JpegFilter::ApplyWrittenTexts(const corvel::WrittenTexts& texts) {
    const ByField byField(texts);

    // The values' fallbacks: the first source in the row's order that people wrote.
    for (size_t i = 0; i < corvel::kValueCount; ++i) {
        const corvel::FallbackRow& row = corvel::kFallbacks[i];
        WString value;
        for (size_t k = 0; k < row.cSources && value.empty(); ++k) {
            byField.ForEach(row.sources[k], [&value, &row](const WString& text) {
                if (!value.empty()) value += WIDE("; ");
                value += text;
                return row.fJoin;
            });
        }
        m_astrWrittenValues[i].swap(value);
    }

    // Keywords: XPKeywords' own list, then the rows' sources, each keyword once.
    if (texts.empty() && m_strXpKeywords.empty()) {
        m_vecKeywords.clear();
        m_strWritten.clear();
        return;
    }
    size_t cMaxKeywords = texts.size() + 1;
    for (WCHAR c : m_strXpKeywords) cMaxKeywords += c == ';';
    TextSet seenKeywords(cMaxKeywords);
    std::vector<TextView> keywordViews;
    keywordViews.reserve(cMaxKeywords);
    auto add = [&keywordViews, &seenKeywords](TextView keyword) {
        if (!keyword.empty() && seenKeywords.Insert(keyword)) keywordViews.push_back(keyword);
    };
    const TextView xpKeywords(m_strXpKeywords);
    for (size_t start = 0; start <= xpKeywords.size();) {
        size_t end = xpKeywords.find(WCHAR(';'), start);
        if (end == TextView::npos) end = xpKeywords.size();
        add(Trimmed(xpKeywords.substr(start, end - start)));
        start = end + 1;
    }
    for (const corvel::KeywordRow& row : corvel::kKeywordSources) {
        byField.ForEach(row.source, [&add, &row](const WString& text) {
            size_t leaf = row.separator == 0 ? WString::npos : text.rfind(row.separator);
            add(Trimmed(TextView(text).substr(leaf == WString::npos ? 0 : leaf + 1)));
            return true;
        });
    }
    std::vector<WString> keywords;
    keywords.reserve(keywordViews.size());
    for (TextView keyword : keywordViews) keywords.emplace_back(keyword);
    m_vecKeywords.swap(keywords);

    // The written text: every text in the order of corvel::Written (the packet's order within
    // one field), each once, none that the contents text already gives. One set holds the
    // contents' lines and the texts taken; a line never holds a CR LF, so a text that does is
    // searched for in the contents instead.
    WString text;
    if (!texts.empty()) {
        size_t cMax = texts.size() + 1;
        size_t cwcMax = 0;
        for (size_t at = m_strContents.find(kLineEnd, 0, 2); at != WString::npos;
             at = m_strContents.find(kLineEnd, at + 2, 2))
            ++cMax;
        for (const corvel::WrittenText& t : texts) cwcMax += t.text.size() + 2;
        TextSet seen(cMax);
        const TextView contents(m_strContents);
        for (size_t start = 0; start < contents.size();) {
            size_t end = contents.find(kLineEnd, start, 2);
            if (end == TextView::npos) end = contents.size();
            seen.Insert(contents.substr(start, end - start));
            start = end + 2;
        }
        text.reserve(cwcMax);
        for (size_t f = 0; f < kWrittenCount; ++f) {
            byField.ForEach(static_cast<corvel::Written>(f), [&](const WString& t) {
                if (t.empty() || seen.Contains(t)) return true;
                if (t.find(kLineEnd, 0, 2) != WString::npos && ContentsHoldLines(m_strContents, t)) return true;
                seen.Insert(t);
                text += t;
                text += kLineEnd;
                return true;
            });
        }
    }
    m_strWritten.swap(text);
}

HRESULT JpegFilter::SetMetadataMode(BOOL fAll) {
    CriticalSectionLock lock(m_csFilter);
    if (m_fHarvesting) return E_UNEXPECTED;
    m_nMetadataMode = static_cast<signed char>(fAll ? corvel::MetadataMode::All : corvel::MetadataMode::Tags);
    return S_OK;
}

HRESULT JpegFilter::GetMetadataMode(BOOL* pfAll) {
    if (pfAll == nullptr) return E_POINTER;
    CriticalSectionLock lock(m_csFilter);
    *pfAll = ReadsPeople() ? TRUE : FALSE;
    return S_OK;
}
