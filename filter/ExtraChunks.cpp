// What people wrote, made into what the host gets with the administrator's setting on: the
// values' fallbacks, the Keywords value and the extra text chunk (filter/Fields.h has the
// tables). And IMetadataMode and IFormatsMode, through which one object is told which way to read.
#include "filter/ContentsLines.h"
#include "filter/JpegFilter.h"
#include "filter/MetadataSetting.h"
#include "filter/TextSet.h"

#include <cstring>
#include <string_view>

namespace {

using corvel::TextSet;
using corvel::TextView;

constexpr WCHAR kLineEnd[] = {'\r', '\n', 0};
constexpr size_t kNone = static_cast<size_t>(-1);

bool IsSpace(WCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

TextView Trimmed(TextView text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The first unit c in text at or after from, else npos: memchr over the bytes for c's low byte,
// as a text holds few of them and a unit-by-unit loop costs more than the search.
size_t FindUnit(TextView text, size_t from, WCHAR c) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t cb = text.size() * sizeof(WCHAR);
    for (size_t at = from * sizeof(WCHAR); at < cb;) {
        const void* hit = std::memchr(bytes + at, c & 0xFF, cb - at);
        if (hit == nullptr) break;
        size_t b = static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes);
        if (text[b / sizeof(WCHAR)] == c) return b / sizeof(WCHAR);
        at = b + 1;
    }
    return TextView::npos;
}

bool HoldsLineEnd(TextView text) {
    for (size_t at = FindUnit(text, 0, '\r'); at != TextView::npos; at = FindUnit(text, at + 1, '\r')) {
        if (at + 1 < text.size() && text[at + 1] == '\n') return true;
    }
    return false;
}

// The texts of one field in the packet's order: a chain through the list, one walk a field.
class ByField {
public:
    explicit ByField(const corvel::WideTexts& texts) : m_texts(texts), m_next(texts.size(), kNone) {
        size_t last[corvel::kDescriptiveCount];
        for (size_t f = 0; f < corvel::kDescriptiveCount; ++f) m_first[f] = last[f] = kNone;
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t f = static_cast<size_t>(texts[i].field);
            if (last[f] == kNone) m_first[f] = i;
            else m_next[last[f]] = i;
            last[f] = i;
        }
    }

    template <class Visit>
    void ForEach(corvel::Descriptive field, Visit&& visit) const {
        for (size_t i = m_first[static_cast<size_t>(field)]; i != kNone; i = m_next[i]) {
            if (!visit(m_texts[i].text)) return;
        }
    }

private:
    const corvel::WideTexts& m_texts;
    std::vector<size_t> m_next;
    size_t m_first[corvel::kDescriptiveCount];
};

}  // namespace

void JpegFilter::ApplyDescriptiveTexts(const corvel::WideTexts& texts) {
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
        m_astrDescriptiveValues[i].swap(value);
    }

    if (texts.empty() && m_strXpKeywords.empty()) {
        m_vecKeywords.clear();
        m_strExtra.clear();
        return;
    }

    // Keywords: XPKeywords' own list, then the rows' sources, each keyword once.
    TextSet keywordSet(texts.size() + 8);
    auto add = [&keywordSet](TextView keyword) {
        if (!keyword.empty()) keywordSet.Insert(keyword);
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
    keywords.reserve(keywordSet.size());
    for (size_t i = 0; i < keywordSet.size(); ++i) keywords.emplace_back(keywordSet[i]);
    m_vecKeywords.swap(keywords);

    // The extra text: every text in the order of corvel::Descriptive (the packet's order within
    // one field), each once, none that the contents text already gives. One set holds the
    // contents' lines and the texts taken; a line never holds a CR LF, so a text that does is
    // looked up line by line instead.
    WString text;
    if (!texts.empty()) {
        TextSet seen(texts.size() + 16);
        corvel::ContentsLines lines(m_strContents, seen);
        size_t cwcMax = 0;
        for (const corvel::WideText& t : texts) cwcMax += t.text.size() + 2;
        text.reserve(cwcMax);
        for (size_t f = 0; f < corvel::kDescriptiveCount; ++f) {
            byField.ForEach(static_cast<corvel::Descriptive>(f), [&](const WString& t) {
                if (t.empty()) return true;
                if (HoldsLineEnd(t) && (seen.Contains(t) || lines.HoldsLines(t))) return true;
                if (!seen.Insert(t)) return true;
                text += t;
                text += kLineEnd;
                return true;
            });
        }
    }
    m_strExtra.swap(text);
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

bool JpegFilter::ReadsFormat(corvel::FormatSet format) const {
    const corvel::FormatSet formats =
        m_nFormats >= 0 ? static_cast<corvel::FormatSet>(m_nFormats) : corvel::ProcessFormats();
    return format != corvel::FormatSet::None && corvel::Contains(formats, format);
}

HRESULT JpegFilter::SetFormats(DWORD dwFormats) {
    if ((dwFormats & ~static_cast<DWORD>(corvel::FormatSet::All)) != 0) return E_INVALIDARG;
    CriticalSectionLock lock(m_csFilter);
    if (m_fHarvesting) return E_UNEXPECTED;
    m_nFormats = static_cast<int>(dwFormats);
    return S_OK;
}

HRESULT JpegFilter::GetFormats(DWORD* pdwFormats) {
    if (pdwFormats == nullptr) return E_POINTER;
    CriticalSectionLock lock(m_csFilter);
    *pdwFormats = m_nFormats >= 0 ? static_cast<DWORD>(m_nFormats) : static_cast<DWORD>(corvel::ProcessFormats());
    return S_OK;
}
