// Allocation failures injected at every point of a host's walk, one point per run, each run on
// a new thread: the module loaded afresh (so that its class factory is made again), the
// object created, then the walk of a host that goes on whatever it is answered (Load by name
// or of a stream over the file, Init, every chunk with its text or value, text and a value
// asked for after the last chunk), GetCurFile. Every method answers one of its documented results, the lock is free
// afterwards, the same object gives the full walk once memory returns, and after Release
// nothing is left: no module lock, no task memory, no heap (the heap figure is exact without
// sanitizers; ASan's leak check covers its build). The sweep ends at the first run that
// reaches no failure.
#include "filter/CorvelGuids.h"
#include "platform/posix/TestHooks.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"
#include "tools/ModuleExports.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using corvel::WalkCall;
using testing_support::Contents;
using testing_support::FileRecord;
using testing_support::Printable;
using testing_support::Texts;
using testing_support::Value;
using testing_support::WidePath;

// One way of making allocations fail: operator new on this thread, or the task allocator.
struct Injector {
    const char* name;
    void (*arm)(long n);
    long (*count)();
};

// How the host binds the object: by the file's name, or to a stream it opens over the file.
enum class Bind { File, Stream };

void PrintTo(const Injector& injector, std::ostream* os) { *os << injector.name; }
void PrintTo(Bind bind, std::ostream* os) { *os << (bind == Bind::Stream ? "stream" : "name"); }

void ExpectOneOf(const char* step, HRESULT hr, std::initializer_list<HRESULT> allowed) {
    for (HRESULT a : allowed) {
        if (hr == a) return;
    }
    ADD_FAILURE() << step << " answered " << corvel::ResultName(hr);
}

// Each call of the walk answers one of its method's documented results.
void ExpectDocumented(WalkCall call, HRESULT hr) {
    const char* step = corvel::WalkCallName(call);
    switch (call) {
    case WalkCall::Load: return ExpectOneOf(step, hr, {S_OK, E_OUTOFMEMORY});
    case WalkCall::Init: return ExpectOneOf(step, hr, {S_OK, FILTER_E_ACCESS, E_FAIL});
    case WalkCall::GetChunk: return ExpectOneOf(step, hr, {S_OK, FILTER_E_END_OF_CHUNKS});
    case WalkCall::GetText: return ExpectOneOf(step, hr, {S_OK, FILTER_S_LAST_TEXT, FILTER_E_NO_MORE_TEXT});
    case WalkCall::GetValue:
        return ExpectOneOf(step, hr, {S_OK, E_OUTOFMEMORY, FILTER_E_NO_VALUES, FILTER_E_NO_MORE_VALUES});
    }
}

// The n-th allocation made inside the filter's calls fails; the host's own allocations
// between the calls (strings, messages, the module's path, the walk's record) are not
// counted. Every answer the walk is given is checked against the method's results.
class Injection : public corvel::WalkObserver {
public:
    Injection(const Injector* injector, long n) : m_injector(injector), m_left(n) {}

    template <class Call>
    auto operator()(const char* step, Call call) {
        Arm();
        auto result = call();
        Disarm(step);
        return result;
    }

    void Before(WalkCall) override { Arm(); }
    void After(WalkCall call, HRESULT hr) override {
        Disarm(corvel::WalkCallName(call));
        ExpectDocumented(call, hr);
    }

    // The call in which the failure came; null when none came.
    const char* where() const { return m_where; }

private:
    void Arm() {
        m_armed = m_injector != nullptr && m_left != 0;
        if (!m_armed) return;
        m_injector->arm(m_left);
        m_before = m_injector->count();
    }
    void Disarm(const char* step) {
        if (!m_armed) return;
        long used = m_injector->count() - m_before;
        m_injector->arm(0);
        m_armed = false;
        if (used >= m_left) m_where = step;
        m_left = used >= m_left ? 0 : m_left - used;
    }

    const Injector* m_injector;
    long m_left;
    bool m_armed = false;
    long m_before = 0;
    const char* m_where = nullptr;
};

// The walk on a made object, then GetCurFile, every answer checked. The host's stream is
// opened outside the filter's calls, so no failure is injected into its opening.
FileRecord Walk(IFilter* filter, const WString& path, Bind bind, Injection& inject) {
    corvel::WalkOptions options = testing_support::Insistent(512);
    options.observer = &inject;
    FileRecord record;
    IStream* stream = bind == Bind::Stream ? testing_support::OpenFileStream(path) : nullptr;
    if (bind == Bind::Stream && stream == nullptr) return record;
    corvel::WalkFilter(filter, stream != nullptr ? corvel::FilterBinding::Stream(stream)
                                                 : corvel::FilterBinding::File(path.c_str()),
                       options, record);
    if (stream != nullptr) stream->Release();  // the object keeps its own reference
    IPersistFile* persist = nullptr;
    if (filter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)) != S_OK) {
        ADD_FAILURE() << "no IPersistFile";
        return record;
    }
    LPOLESTR name = nullptr;
    HRESULT hr = inject("GetCurFile", [&] { return persist->GetCurFile(&name); });
    // Bound to a stream, there is no name, whatever memory there is.
    if (bind == Bind::Stream) ExpectOneOf("GetCurFile of a stream-bound object", hr, {E_FAIL});
    ExpectOneOf("GetCurFile", hr, {S_OK, E_OUTOFMEMORY, E_FAIL});
    if (hr == S_OK) {
        EXPECT_EQ(Printable(path), Printable(name));
        CoTaskMemFree(name);
    }
    persist->Release();
    return record;
}

// A walk whose answers are checked, with no failure injected.
FileRecord Walk(IFilter* filter, const WString& path, Bind bind) {
    Injection none(nullptr, 0);
    return Walk(filter, path, bind, none);
}

// The heap's in-use bytes, when that figure is exact: the allocator's per-thread cache counts
// as in use, so only with it off (ctest turns it off); 0 otherwise.
size_t HeapInUse() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    bool exact = tunables != nullptr && std::strstr(tunables, "glibc.malloc.tcache_count=0") != nullptr;
    return exact ? mallinfo2().uordblks : 0;
}

const Injector kInjectors[] = {
    {"OperatorNew", testing_support::FailNewAt, testing_support::NewCount},
    {"TaskAllocator", PalFailTaskAllocation, PalTaskAllocationCount},
};

class FailureInjectionTest : public ::testing::TestWithParam<std::tuple<Injector, Bind>> {
protected:
    // Loads the module afresh and makes an object as a host does; null when that fails.
    IFilter* Create(HRESULT& hr, Injection& inject) {
        std::string error;
        if (!module.Open(corvel::ModuleExports::BesideProgram(), error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        IClassFactory* factory = nullptr;
        hr = inject("DllGetClassObject", [&] {
            return module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        });
        if (FAILED(hr)) return nullptr;
        IFilter* filter = nullptr;
        hr = inject("CreateInstance", [&] {
            return factory->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(&filter));
        });
        factory->Release();
        return filter;
    }

    // Releases the object and unloads the module, which must then have nothing left.
    void Finish(IFilter* filter) {
        if (filter != nullptr) {
            EXPECT_EQ(0u, filter->Release());
        }
        if (module.IsOpen()) {
            EXPECT_HR(S_OK, module.CanUnloadNow());
        }
        module.Close();
    }

    const char* RunFailing(const Injector* injector, long n, const WString& path, Bind bind, const FileRecord& full);

    corvel::ModuleExports module;
};

// One walk with the n-th allocation failing, then the same object's walk with memory back.
// Returns the call in which the n-th allocation came, null when the walk made fewer.
const char* FailureInjectionTest::RunFailing(const Injector* injector, long n, const WString& path, Bind bind,
                                             const FileRecord& full) {
    SCOPED_TRACE(std::string(injector != nullptr ? injector->name : "nothing") + " failing at allocation " +
                 std::to_string(n));
    Injection inject(injector, n);
    HRESULT hr = E_FAIL;
    IFilter* filter = Create(hr, inject);
    FileRecord walk;
    if (filter != nullptr) walk = Walk(filter, path, bind, inject);
    ExpectOneOf("creation", hr, {S_OK, E_OUTOFMEMORY});
    if (filter != nullptr) {
        JpegFilterPeer peer{*static_cast<JpegFilter*>(filter)};
        EXPECT_TRUE(testing_support::LockIsFree(peer.Lock()));
        // A GDI+ start-up that failed at creation is for the object's life: its harvests stay empty.
        FileRecord again = Walk(filter, path, bind);
        EXPECT_EQ(Texts(peer.GdiplusToken() != 0 ? full : FileRecord()), Texts(again));
    }
    Finish(filter);
    if (inject.where() == nullptr) {
        EXPECT_EQ(Texts(full), Texts(walk)) << "the walk that met no failure";
    }
    return inject.where();
}

TEST_P(FailureInjectionTest, EveryPointOfTheWalk) {
    const Injector& injector = std::get<0>(GetParam());
    const Bind bind = std::get<1>(GetParam());
    fixtures::TempDir dir;
    WString path = WidePath(dir.File("p.jpg", fixtures::BuildJpeg(hostile::BaseLayout())));

    FileRecord full;
    {
        HRESULT hr = E_FAIL;
        Injection none(nullptr, 0);
        IFilter* filter = Create(hr, none);
        ASSERT_NE(nullptr, filter);
        full = Walk(filter, path, bind);
        Finish(filter);
    }
    const WString texts[] = {Contents(full), Value(full, PIDSI_TITLE), Value(full, PIDSI_AUTHOR),
                             Value(full, PIDSI_COMMENTS)};
    for (const WString& text : texts) ASSERT_FALSE(text.empty()) << Texts(full);
    // Each run on a thread of its own, as a host's fresh worker thread: what the stand-in makes
    // once per thread is among the points, and must be gone when the thread ends.
    auto runOnThread = [&](const Injector* injector, long n) {
        const char* where = nullptr;
        std::thread([&] { where = RunFailing(injector, n, path, bind, full); }).join();
        return where;
    };
    // Runs without a failure first: the first module loads and the first threads leave the
    // loader's and the thread library's own bookkeeping behind.
    for (int i = 0; i < 2; ++i) runOnThread(nullptr, 0);

    std::vector<const char*> met;  // the call each failure came in; reserved, so not in the heap figure
    met.reserve(10000);
    const long liveTasks = PalTaskAllocationsLive();
    const size_t heap = HeapInUse();
    long n = 1;
    while (const char* where = runOnThread(&injector, n)) {
        met.push_back(where);
        if (HasFailure()) break;
        EXPECT_EQ(liveTasks, PalTaskAllocationsLive()) << "task memory left after failing at allocation " << n;
        EXPECT_EQ(heap, HeapInUse()) << "heap left after failing at allocation " << n;
        ASSERT_LT(++n, 10000) << "the walk never ends";
    }
    EXPECT_EQ(liveTasks, PalTaskAllocationsLive());
    EXPECT_EQ(heap, HeapInUse());
    std::map<std::string, int> points;
    for (const char* where : met) ++points[where];
    std::string summary;
    for (const auto& p : points) summary += " " + p.first + " " + std::to_string(p.second);
    RecordProperty("InjectionPoints", static_cast<int>(n - 1));
    std::printf("%s, bound by %s: %ld injection points swept:%s\n", injector.name,
                bind == Bind::Stream ? "stream" : "name", n - 1, summary.c_str());
    EXPECT_GT(n, 1) << "no allocation of the walk was reached";
}

INSTANTIATE_TEST_SUITE_P(Allocators, FailureInjectionTest,
                         ::testing::Combine(::testing::ValuesIn(kInjectors), ::testing::Values(Bind::File, Bind::Stream)),
                         [](const ::testing::TestParamInfo<std::tuple<Injector, Bind>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Bind::Stream ? "ByStream" : "ByName");
                         });

}  // namespace
