// Allocation failures injected at every point of a host's walk, one point per run, each run on
// a new thread: the module loaded afresh (so that its class factory is made again), the
// object created, Load, Init, GetChunk x5 with GetText and GetValue x3 between them,
// GetCurFile. Every method answers one of its documented results, the lock is free
// afterwards, the same object gives the full walk once memory returns, and after Release
// nothing is left: no module lock, no task memory, no heap (the heap figure is exact without
// sanitizers; ASan's leak check covers its build). The sweep ends at the first run that
// reaches no failure.
#include "filter/CorvelGuids.h"
#include "platform/DynamicLibrary.h"
#include "platform/posix/TestHooks.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/TestSupport.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <thread>
#include <vector>

namespace {

using testing_support::Printable;
using testing_support::WidePath;

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

struct Texts {
    WString contents, title, author, comments;
};

std::string Describe(const Texts& t) {
    return Printable(t.contents) + " | " + Printable(t.title) + " | " + Printable(t.author) + " | " +
           Printable(t.comments);
}

// One way of making allocations fail: operator new on this thread, or the task allocator.
struct Injector {
    const char* name;
    void (*arm)(long n);
    long (*count)();
};

// The n-th allocation made inside the filter's calls fails; the host's own allocations
// between the calls (strings, messages, the module's path) are not counted.
class Injection {
public:
    Injection(const Injector* injector, long n) : m_injector(injector), m_left(n) {}

    template <class Call>
    auto operator()(const char* step, Call call) {
        if (m_injector == nullptr || m_left == 0) return call();
        m_injector->arm(m_left);
        long before = m_injector->count();
        auto result = call();
        long used = m_injector->count() - before;
        m_injector->arm(0);
        if (used >= m_left) m_where = step;
        m_left = used >= m_left ? 0 : m_left - used;
        return result;
    }

    // The call in which the failure came; null when none came.
    const char* where() const { return m_where; }

private:
    const Injector* m_injector;
    long m_left;
    const char* m_where = nullptr;
};

void ExpectOneOf(const char* step, HRESULT hr, std::initializer_list<HRESULT> allowed) {
    for (HRESULT a : allowed) {
        if (hr == a) return;
    }
    ADD_FAILURE() << step << " answered " << corvel::ResultName(hr);
}

// Load to GetCurFile on a made object, checking each answer against the method's results.
Texts Walk(IFilter* filter, const WString& path, Injection* injection = nullptr) {
    Injection none(nullptr, 0);
    Injection& inject = injection != nullptr ? *injection : none;
    auto call = [&inject](const char* step, std::initializer_list<HRESULT> allowed, auto method) {
        HRESULT hr = inject(step, method);
        ExpectOneOf(step, hr, allowed);
        return hr;
    };
    Texts texts;
    IPersistFile* persist = nullptr;
    if (filter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)) != S_OK) {
        ADD_FAILURE() << "no IPersistFile";
        return texts;
    }
    call("Load", {S_OK, E_OUTOFMEMORY}, [&] { return persist->Load(path.c_str(), 0); });
    ULONG flags = 0;
    call("Init", {S_OK, FILTER_E_ACCESS, E_FAIL}, [&] { return filter->Init(0, 0, nullptr, &flags); });
    STAT_CHUNK stat;
    WString* values[] = {&texts.title, &texts.author, &texts.comments};
    for (int chunk = 1; chunk <= 5; ++chunk) {
        call("GetChunk", {S_OK, FILTER_E_END_OF_CHUNKS}, [&] { return filter->GetChunk(&stat); });
        if (chunk == 1) {
            WCHAR buffer[512];
            ULONG cwc = 512;
            HRESULT hr = call("GetText", {S_OK, FILTER_S_LAST_TEXT, FILTER_E_NO_MORE_TEXT},
                              [&] { return filter->GetText(&cwc, buffer); });
            if (SUCCEEDED(hr)) texts.contents.assign(buffer, cwc);
        } else if (chunk <= 4) {
            PROPVARIANT* pv = nullptr;
            HRESULT hr = call("GetValue", {S_OK, E_OUTOFMEMORY, FILTER_E_NO_VALUES, FILTER_E_NO_MORE_VALUES},
                              [&] { return filter->GetValue(&pv); });
            if (hr == S_OK) {
                if (pv->vt == VT_LPWSTR) *values[chunk - 2] = pv->pwszVal;
                PropVariantClear(pv);
                CoTaskMemFree(pv);
            }
        }
    }
    LPOLESTR name = nullptr;
    if (call("GetCurFile", {S_OK, E_OUTOFMEMORY, E_FAIL}, [&] { return persist->GetCurFile(&name); }) == S_OK) {
        EXPECT_EQ(Printable(path), Printable(name));
        CoTaskMemFree(name);
    }
    persist->Release();
    return texts;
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

class FailureInjectionTest : public ::testing::TestWithParam<Injector> {
protected:
    // Loads the module afresh and makes an object as a host does; null when that fails.
    IFilter* Create(HRESULT& hr, Injection& inject) {
        std::string error;
        if (!module.Open(corvel::DynamicLibrary::ProgramDirectory() + corvel::kModuleFileName, error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        auto getClassObject = module.Find<GetClassObjectFn>("DllGetClassObject");
        IClassFactory* factory = nullptr;
        hr = inject("DllGetClassObject", [&] {
            return getClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory));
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
            EXPECT_HR(S_OK, module.Find<CanUnloadNowFn>("DllCanUnloadNow")());
        }
        module.Close();
    }

    const char* RunFailing(const Injector* injector, long n, const WString& path, const Texts& full);

    corvel::DynamicLibrary module;
};

// One walk with the n-th allocation failing, then the same object's walk with memory back.
// Returns the call in which the n-th allocation came, null when the walk made fewer.
const char* FailureInjectionTest::RunFailing(const Injector* injector, long n, const WString& path,
                                             const Texts& full) {
    SCOPED_TRACE(std::string(injector != nullptr ? injector->name : "nothing") + " failing at allocation " +
                 std::to_string(n));
    Injection inject(injector, n);
    HRESULT hr = E_FAIL;
    IFilter* filter = Create(hr, inject);
    Texts texts;
    if (filter != nullptr) texts = Walk(filter, path, &inject);
    ExpectOneOf("creation", hr, {S_OK, E_OUTOFMEMORY});
    if (filter != nullptr) {
        JpegFilterPeer peer{*static_cast<JpegFilter*>(filter)};
        EXPECT_TRUE(testing_support::LockIsFree(peer.Lock()));
        // A GDI+ start-up that failed at creation is for the object's life: its harvests stay empty.
        Texts again = Walk(filter, path);
        EXPECT_EQ(Describe(peer.GdiplusToken() != 0 ? full : Texts{}), Describe(again));
    }
    Finish(filter);
    if (inject.where() == nullptr) {
        EXPECT_EQ(Describe(full), Describe(texts)) << "the walk that met no failure";
    }
    return inject.where();
}

TEST_P(FailureInjectionTest, EveryPointOfTheWalk) {
    const Injector& injector = GetParam();
    fixtures::TempDir dir;
    WString path = WidePath(dir.File("p.jpg", fixtures::BuildJpeg(hostile::BaseSpec())));

    Texts full;
    {
        HRESULT hr = E_FAIL;
        Injection none(nullptr, 0);
        IFilter* filter = Create(hr, none);
        ASSERT_NE(nullptr, filter);
        full = Walk(filter, path);
        Finish(filter);
    }
    ASSERT_FALSE(full.contents.empty() || full.title.empty() || full.author.empty() || full.comments.empty())
        << Describe(full);
    // Each run on a thread of its own, as a host's fresh worker thread: what the stand-in makes
    // once per thread is among the points, and must be gone when the thread ends.
    auto runOnThread = [&](const Injector* injector, long n) {
        const char* where = nullptr;
        std::thread([&] { where = RunFailing(injector, n, path, full); }).join();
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
    std::printf("%s: %ld injection points swept:%s\n", injector.name, n - 1, summary.c_str());
    EXPECT_GT(n, 1) << "no allocation of the walk was reached";
}

INSTANTIATE_TEST_SUITE_P(Allocators, FailureInjectionTest, ::testing::ValuesIn(kInjectors),
                         [](const ::testing::TestParamInfo<Injector>& info) { return info.param.name; });

}  // namespace
