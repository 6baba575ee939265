// The host walk's bounds on what a filter gives: the text of a chunk and of a file, named as
// misbehaviour past them, and memory that runs out ending that walk alone, with nothing thrown.
// Over a scripted filter of the test's own, with small bounds.
#include "tests/support/AllocationHooks.h"
#include "tests/support/ResultAssertions.h"
#include "tools/HostWalk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kEndless = static_cast<size_t>(-1);

// A chunk of the script: text given in pieces of at most the host's buffer, or one value.
struct ScriptChunk {
    bool text;
    size_t cwc;                  // the text's or the value's length; kEndless: text that never ends
    bool lastTextAgain = false;  // after its text, FILTER_S_LAST_TEXT with more text, forever
};

// Calls the walk's allocations would meet in the filter are made before the walk (the script)
// or with the task allocator (values), so that only the walk's own allocations fail.
class ScriptedFilter final : public IFilter, public IPersistFile {
public:
    explicit ScriptedFilter(std::vector<ScriptChunk> chunks) : m_chunks(std::move(chunks)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilter)) *ppv = static_cast<IFilter*>(this);
        else if (IsEqualGUID(riid, IID_IPersistFile)) *ppv = static_cast<IPersistFile*>(this);
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_cRef; }

    SCODE STDMETHODCALLTYPE Init(ULONG, ULONG, const FULLPROPSPEC*, ULONG* pFlags) override {
        *pFlags = 0;
        return S_OK;
    }
    SCODE STDMETHODCALLTYPE GetChunk(STAT_CHUNK* pStat) override {
        if (m_iChunk == m_chunks.size()) return FILTER_E_END_OF_CHUNKS;
        const ScriptChunk& c = m_chunks[m_iChunk++];
        std::memset(pStat, 0, sizeof *pStat);
        pStat->idChunk = static_cast<ULONG>(m_iChunk);
        pStat->flags = c.text ? CHUNK_TEXT : CHUNK_VALUE;
        m_cwcGiven = 0;
        m_fValueGiven = false;
        return S_OK;
    }
    SCODE STDMETHODCALLTYPE GetText(ULONG* pcwc, WCHAR* pBuffer) override {
        const ScriptChunk& c = m_chunks[m_iChunk - 1];
        size_t cwc = 1;
        if (m_cwcGiven < c.cwc) cwc = c.cwc - m_cwcGiven < *pcwc ? c.cwc - m_cwcGiven : *pcwc;
        else if (!c.lastTextAgain) return FILTER_E_NO_MORE_TEXT;
        for (size_t i = 0; i < cwc; ++i) pBuffer[i] = 'x';
        *pcwc = static_cast<ULONG>(cwc);
        if (c.cwc != kEndless && m_cwcGiven < c.cwc) m_cwcGiven += cwc;
        return m_cwcGiven >= c.cwc ? FILTER_S_LAST_TEXT : S_OK;
    }
    SCODE STDMETHODCALLTYPE GetValue(PROPVARIANT** ppValue) override {
        const ScriptChunk& c = m_chunks[m_iChunk - 1];
        if (c.text) return FILTER_E_NO_VALUES;
        if (m_fValueGiven) return FILTER_E_NO_MORE_VALUES;
        auto* pv = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT)));
        auto* psz = static_cast<WCHAR*>(CoTaskMemAlloc((c.cwc + 1) * sizeof(WCHAR)));
        std::memset(pv, 0, sizeof *pv);
        for (size_t i = 0; i < c.cwc; ++i) psz[i] = 'v';
        psz[c.cwc] = 0;
        pv->vt = VT_LPWSTR;
        pv->pwszVal = psz;
        *ppValue = pv;
        m_fValueGiven = true;
        return S_OK;
    }
    SCODE STDMETHODCALLTYPE BindRegion(FILTERREGION, REFIID, void**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

    ULONG References() const { return m_cRef; }

private:
    const std::vector<ScriptChunk> m_chunks;
    ULONG m_cRef = 1;
    size_t m_iChunk = 0;
    size_t m_cwcGiven = 0;
    bool m_fValueGiven = false;
};

constexpr size_t kChunkBound = 1000;
constexpr size_t kFileBound = 5000;

corvel::WalkOptions Bounded(bool insistent) {
    corvel::WalkOptions options;
    options.cwcBuffer = 64;
    options.cwcMaxChunkText = kChunkBound;
    options.cwcMaxFileText = kFileBound;
    options.insistent = insistent;
    return options;
}

const WCHAR kName[] = {'a', '.', 'j', 'p', 'g', 0};

struct BoundCase {
    const char* name;
    std::vector<ScriptChunk> chunks;
    bool insistent;
    std::string misbehaviour;  // empty: a sound walk, every chunk kept whole
    size_t cChunks;            // the chunks in the record
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

const BoundCase kBoundCases[] = {
    {"ChunkAtItsBound", {{true, kChunkBound}}, false, "", 1},
    {"FileAtItsBound", std::vector<ScriptChunk>(5, {true, kChunkBound}), false, "", 5},
    {"EndlessText", {{true, kEndless}}, false,
     "GetText gave more than 1000 characters in chunk 1 and never FILTER_E_NO_MORE_TEXT", 1},
    {"ChunkOneOverItsBound", {{true, 10}, {true, kChunkBound + 1}}, false,
     "GetText gave more than 1000 characters in chunk 2 and never FILTER_E_NO_MORE_TEXT", 2},
    // The walk that takes no answer as final asks again after FILTER_S_LAST_TEXT.
    {"LastTextAgainAndAgain", {{true, 10, true}}, true,
     "GetText gave more than 1000 characters in chunk 1 and never FILTER_E_NO_MORE_TEXT", 1},
    {"LastTextAgainOnceIsAsked", {{true, 10, true}, {false, 3}}, false, "", 2},
    {"FileOverItsBound", std::vector<ScriptChunk>(9, {true, 900}), false,
     "GetText gave more than 5000 characters in the file's first 6 chunks", 6},
    {"ValueOverTheChunkBound", {{false, kChunkBound + 1}}, false,
     "GetValue gave a string of more than 1000 characters in chunk 1", 1},
    {"ValuesCountInTheFile", {{true, kChunkBound}, {true, kChunkBound}, {true, kChunkBound}, {true, kChunkBound},
                              {false, kChunkBound}, {false, 1}},
     false, "GetValue gave a string of more than 5000 characters in the file's first 6 chunks", 6},
};

class WalkBoundsTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(WalkBoundsTest, StopsAFilterPastTheBoundAndKeepsWhatFitted) {
    const BoundCase& c = GetParam();
    ScriptedFilter filter(c.chunks);
    corvel::FileRecord record;
    corvel::WalkFilter(&filter, corvel::FilterBinding::File(kName), Bounded(c.insistent), record);
    EXPECT_EQ(c.misbehaviour, record.misbehaviour);
    EXPECT_EQ("", record.failure);
    ASSERT_EQ(c.cChunks, record.chunks.size());
    size_t cwcFile = 0;
    for (size_t i = 0; i < record.chunks.size(); ++i) {
        const corvel::ChunkRecord& chunk = record.chunks[i];
        EXPECT_LE(chunk.text.size(), kChunkBound) << "chunk " << i + 1;
        cwcFile += chunk.text.size();
        if (c.misbehaviour.empty()) {
            EXPECT_EQ(c.chunks[i].cwc, chunk.text.size()) << "chunk " << i + 1;
        }
    }
    EXPECT_LE(cwcFile, kFileBound);
}

INSTANTIATE_TEST_SUITE_P(Texts, WalkBoundsTest, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

// Each allocation of a walk failing in turn, and a walk after it: nothing thrown, the filter's
// value freed (ASan sees a leak), the record let go, and the next walk whole.
TEST(WalkOutOfMemory, EndsThatWalkAloneWhereverItStrikes) {
    const std::vector<ScriptChunk> script = {{true, 300}, {false, 20}, {true, 500}, {false, 0}};
    for (const bool insistent : {false, true}) {
        bool reachedTheEnd = false;
        for (long n = 1; !reachedTheEnd; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << (insistent ? ", insistent" : ""));
            ScriptedFilter filter(script);
            corvel::FileRecord record;
            testing_support::FailNewAt(n);
            ASSERT_NO_THROW(corvel::WalkFilter(&filter, corvel::FilterBinding::File(kName), Bounded(insistent),
                                               record));
            reachedTheEnd = record.outOfMemoryChunk == 0;
            testing_support::FailNewAt(0);
            EXPECT_EQ(1u, filter.References());
            if (!reachedTheEnd) {
                EXPECT_TRUE(record.chunks.empty());
                EXPECT_GE(record.outOfMemoryChunk, 1u);
                EXPECT_LE(record.outOfMemoryChunk, script.size());
            }
            // The same record walks the next file whole.
            ScriptedFilter next(script);
            corvel::WalkFilter(&next, corvel::FilterBinding::File(kName), Bounded(insistent), record);
            EXPECT_EQ(0u, record.outOfMemoryChunk);
            ASSERT_EQ(script.size(), record.chunks.size());
            EXPECT_EQ(500u, record.chunks[2].text.size());
            EXPECT_EQ(20u, record.chunks[1].text.size());
        }
    }
}

}  // namespace
