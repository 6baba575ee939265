// What people wrote, made into what the host gets with the administrator's setting on: the
// values' fallbacks, the Keywords value and the extra text chunk (filter/Fields.h has the
// tables). And IMetadataMode, through which one object is told which way to read.
#include "filter/JpegFilter.h"
#include "filter/MetadataSetting.h"

#include <algorithm>
#include <unordered_set>

namespace {

using TextSet = std::unordered_set<WString>;

constexpr WCHAR kLineEnd[] = {'\r', '\n', 0};

WString Trimmed(const WString& text, size_t begin, size_t end) {
    auto space = [](WCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The texts of the contents text, one per CR LF (a tag's text that holds a CR LF itself is
// found by ContentsHold's search instead).
TextSet ContentsLines(const WString& contents) {
    TextSet lines;
    for (size_t start = 0; start < contents.size();) {
        size_t end = contents.find(kLineEnd, start, 2);
        if (end == WString::npos) end = contents.size();
        lines.insert(contents.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool ContentsHold(const WString& contents, const TextSet& lines, const WString& text) {
    if (lines.count(text) != 0) return true;
    if (text.find(kLineEnd, 0, 2) == WString::npos) return false;
    WString line = text + kLineEnd;
    for (size_t at = contents.find(line); at != WString::npos; at = contents.find(line, at + 1)) {
        if (at == 0 || (at >= 2 && contents.compare(at - 2, 2, kLineEnd) == 0)) return true;
    }
    return false;
}

}  // namespace

void JpegFilter::ApplyWrittenTexts(const corvel::WrittenTexts& texts) {
    // The values' fallbacks: the first source in the row's order that people wrote.
    for (size_t i = 0; i < corvel::kValueCount; ++i) {
        const corvel::FallbackRow& row = corvel::kFallbacks[i];
        WString value;
        for (size_t k = 0; k < row.cSources && value.empty(); ++k) {
            for (const corvel::WrittenText& t : texts) {
                if (t.field != row.sources[k]) continue;
                if (!value.empty()) value += WIDE("; ");
                value += t.text;
                if (!row.fJoin) break;
            }
        }
        m_astrWrittenValues[i].swap(value);
    }

    // Keywords: XPKeywords' own list, then the rows' sources, each keyword once.
    std::vector<WString> keywords;
    TextSet seen;
    auto add = [&keywords, &seen](WString keyword) {
        if (!keyword.empty() && seen.insert(keyword).second) keywords.push_back(std::move(keyword));
    };
    for (size_t start = 0; start <= m_strXpKeywords.size();) {
        size_t end = m_strXpKeywords.find(WCHAR(';'), start);
        if (end == WString::npos) end = m_strXpKeywords.size();
        add(Trimmed(m_strXpKeywords, start, end));
        start = end + 1;
    }
    for (const corvel::KeywordRow& row : corvel::kKeywordSources) {
        for (const corvel::WrittenText& t : texts) {
            if (t.field != row.source) continue;
            size_t leaf = row.separator == 0 ? WString::npos : t.text.rfind(row.separator);
            add(Trimmed(t.text, leaf == WString::npos ? 0 : leaf + 1, t.text.size()));
        }
    }
    m_vecKeywords.swap(keywords);

    // The written text: every text in the order of corvel::Written (the packet's order within
    // one field), each once, none that the contents text already gives.
    std::vector<const corvel::WrittenText*> order;
    order.reserve(texts.size());
    for (const corvel::WrittenText& t : texts) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(),
                     [](const corvel::WrittenText* a, const corvel::WrittenText* b) { return a->field < b->field; });
    const TextSet lines = ContentsLines(m_strContents);
    TextSet written;
    WString text;
    for (const corvel::WrittenText* t : order) {
        if (t->text.empty() || ContentsHold(m_strContents, lines, t->text) || !written.insert(t->text).second) continue;
        text += t->text;
        text += kLineEnd;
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
