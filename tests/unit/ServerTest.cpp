// The COM server as a host sees it: the module loaded at run time and used only through its
// exported functions, fresh for every test.
#include "filter/CorvelGuids.h"
#include "filter/IJpegFilter.h"
#include "platform/Win32.h"
#include "tests/support/ResultAssertions.h"
#include "tools/ModuleExports.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// IPersist is the base of both IPersistFile and IPersistStream. The tests ask for it to show that
// the object answers for the two derived interfaces but refuses their base.
const IID kIID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Derives from IClassFactory, so asking the factory for it shows that a more derived interface is
// refused and not answered with the plain factory pointer.
const IID kIID_IClassFactory2 = {0xB196B28F, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// A class id the module must not know. It stands beside GUID_NULL as a case for
// CLASS_E_CLASSNOTAVAILABLE.
const GUID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Gives each test its own load of the module. A test must release all it got before it ends,
// because TearDown closes the module and the code behind any interface pointer still held may go
// with it.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls through
        // exports that were not loaded.
        ASSERT_TRUE(module.Open(corvel::ModuleExports::BesideProgram(), error)) << error;
        ASSERT_HR(S_OK, module.CanUnloadNow()) << "a fresh load holds a lock";
    }
    void TearDown() override { module.Close(); }

    // Returns a counted reference that the caller must release. Repeated calls return the same
    // cached factory, each with one more reference. A failed call is reported here but does not
    // stop the caller.
    IClassFactory* Factory() {
        IClassFactory* pcf = nullptr;
        EXPECT_HR(S_OK, module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&pcf)));
        return pcf;
    }
    // The current count of an object, read through a balanced AddRef and Release.
    static ULONG CountOf(IUnknown* p) {
        // AddRef comes first so that the count cannot reach zero in between. The number is
        // meaningful only while no other thread touches the object.
        p->AddRef();
        return p->Release();
    }

    corvel::ModuleExports module;
};

// ---- DllCanUnloadNow ---------------------------------------------------------------------------

TEST_F(ServerTest, FactoryHeldAndReleased) {
    // The factory's count through this test: the cache holds 1, the first call makes 2, the second
    // 3, and the two releases bring it to 2 and then 1. The module may unload at 1, so the cache's
    // own reference does not count as a lock.
    IClassFactory* pcf = Factory();
    EXPECT_HR(S_FALSE, module.CanUnloadNow());
    IClassFactory* again = Factory();
    EXPECT_EQ(pcf, again);
    again->Release();
    EXPECT_HR(S_FALSE, module.CanUnloadNow()) << "one client reference left";
    EXPECT_EQ(1u, pcf->Release()) << "the cache keeps its reference";
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

TEST_F(ServerTest, LiveObjectKeepsTheModule) {
    IClassFactory* pcf = Factory();
    IFilter* pFilter = nullptr;
    ASSERT_HR(S_OK, pcf->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(&pFilter)));
    // The factory goes first, so the S_FALSE that follows can come only from the live filter
    // object.
    pcf->Release();
    EXPECT_HR(S_FALSE, module.CanUnloadNow());
    EXPECT_EQ(0u, pFilter->Release()) << "the creator holds the only reference";
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

TEST_F(ServerTest, LockServerCountsWithoutFloor) {
    IClassFactory* pcf = Factory();
    EXPECT_HR(S_OK, pcf->LockServer(TRUE));
    EXPECT_HR(S_OK, pcf->LockServer(TRUE));
    // The 2 is the cache's reference plus pcf. The two locks are kept in a count of their own.
    EXPECT_EQ(2u, CountOf(pcf)) << "LockServer moved the factory's count";
    // A held factory alone makes CanUnloadNow say S_FALSE. It is therefore released before each
    // check, which leaves the lock count as the only thing that can decide the answer.
    pcf->Release();
    EXPECT_HR(S_FALSE, module.CanUnloadNow());
    // The lock belongs to the module and not to the pointer it was taken through, so a factory
    // fetched later can undo it. From here the lock count goes 2, 1, 0, -1 and back to 0.
    pcf = Factory();
    EXPECT_HR(S_OK, pcf->LockServer(FALSE));
    pcf->Release();
    EXPECT_HR(S_FALSE, module.CanUnloadNow()) << "two locks need two unlocks";
    pcf = Factory();
    EXPECT_HR(S_OK, pcf->LockServer(FALSE));
    // An unmatched FALSE goes below zero, and the module says no until it is made good.
    EXPECT_HR(S_OK, pcf->LockServer(FALSE));
    pcf->Release();
    // The count is -1 here. If it were clamped at zero, this check would see S_OK, and the TRUE
    // below would leave a lock behind.
    EXPECT_HR(S_FALSE, module.CanUnloadNow());
    pcf = Factory();
    EXPECT_HR(S_OK, pcf->LockServer(TRUE));
    pcf->Release();
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

// ---- DllGetClassObject -------------------------------------------------------------------------

struct ClassObjectCase {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT hr;
};
// GoogleTest finds this overload by argument lookup and prints the case name in messages. Without
// it the struct would be shown as raw bytes.
void PrintTo(const ClassObjectCase& c, std::ostream* os) { *os << c.name; }

class ClassObjectTest : public ServerTest, public ::testing::WithParamInterface<ClassObjectCase> {};

TEST_P(ClassObjectTest, Answers) {
    const ClassObjectCase& c = GetParam();
    // Starts as a non-null junk value, so the null check after a failure passes only if the callee
    // itself cleared the out pointer.
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_HR(c.hr, module.GetClassObject(*c.clsid, *c.iid, &pv));
    if (c.hr == S_OK) {
        ASSERT_NE(nullptr, pv);
        // The cast holds for whichever interface was asked for, because each COM interface begins
        // with the three IUnknown methods. The release is needed for the unload check below, which
        // expects S_OK after both outcomes.
        static_cast<IUnknown*>(pv)->Release();
    } else {
        EXPECT_EQ(nullptr, pv);
    }
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

// The first four rows use the known class and vary the interface; the last three use ids that are
// not creatable classes, with interfaces the factory would otherwise answer. The refusal there
// must therefore come from the class id.
const ClassObjectCase kClassObjectCases[] = {
    {"FilterClassFactory", &CLSID_JpegFilter, &IID_IClassFactory, S_OK},
    {"FilterUnknown", &CLSID_JpegFilter, &IID_IUnknown, S_OK},
    {"FilterClassFactory2", &CLSID_JpegFilter, &kIID_IClassFactory2, E_NOINTERFACE},
    {"FilterIFilter", &CLSID_JpegFilter, &IID_IFilter, E_NOINTERFACE},
    {"PersistentHandlerIsNotAClass", &CLSID_JpegPersistentHandler, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    {"OtherClass", &kOther, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    {"NullClass", &GUID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
};

// The row name becomes part of the test name, so it must be unique within the table and hold only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, ClassObjectTest, ::testing::ValuesIn(kClassObjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, ClassObjectNullOutPointer) {
    EXPECT_HR(E_POINTER, module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, nullptr));
    // The null out pointer wins over the unknown class: the answer is E_POINTER and not
    // CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_HR(E_POINTER, module.GetClassObject(kOther, IID_IClassFactory, nullptr));
}

TEST_F(ServerTest, OneFactoryForEveryAnswer) {
    IUnknown* punk = nullptr;
    ASSERT_HR(S_OK, module.GetClassObject(CLSID_JpegFilter, IID_IUnknown, reinterpret_cast<void**>(&punk)));
    IClassFactory* pcf = Factory();
    // COM compares objects by their IUnknown pointers, so equality here means that both requests
    // reached one factory object.
    EXPECT_EQ(static_cast<IUnknown*>(pcf), punk);
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_HR(E_NOINTERFACE, pcf->QueryInterface(IID_IFilter, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_HR(E_POINTER, pcf->QueryInterface(IID_IUnknown, nullptr));
    punk->Release();
    pcf->Release();
}

// ---- CreateInstance ----------------------------------------------------------------------------

class Outer;

// One CreateInstance call: outer selects whether a controlling object is passed, nullOut whether
// the out pointer is null, and hr is the exact result expected.
struct CreateCase {
    const char* name;
    bool outer;
    const IID* iid;
    bool nullOut;
    HRESULT hr;
};
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

// A controlling object for aggregation, as a host writes one: it owns the inner unknown and
// hands out the inner's IFilter as its own.
class Outer : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // No AddRef here: the pointer the inner object returns sends its counts to this object, so
        // the inner's QueryInterface has already raised count. While inner is null, IFilter is
        // refused.
        if (IsEqualGUID(riid, IID_IFilter) && inner != nullptr) return inner->QueryInterface(riid, ppv);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    // Never deletes the object, since the tests keep it on the stack. The count is a plain
    // integer, so one Outer must stay on one thread.
    ULONG STDMETHODCALLTYPE Release() override { return --count; }

    // Starts at 1 for the test that owns the object, so a reading of 1 means that nobody else
    // holds a reference.
    ULONG count = 1;
    // Filled in directly by CreateInstance and not released by this class. The test must release
    // it.
    IUnknown* inner = nullptr;
};

class CreateInstanceTest : public ServerTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateInstanceTest, Answers) {
    const CreateCase& c = GetParam();
    Outer outer;
    IClassFactory* pcf = Factory();
    void* pv = reinterpret_cast<void*>(0x1);
    HRESULT hr = pcf->CreateInstance(c.outer ? &outer : nullptr, *c.iid, c.nullOut ? nullptr : &pv);
    EXPECT_HR(c.hr, hr);
    if (!c.nullOut) {
        if (c.hr == S_OK) {
            ASSERT_NE(nullptr, pv);
            // A result of 0 proves that creation left exactly one reference. In the aggregated
            // case pv is the inner object's own IUnknown, so this release ends the inner object
            // without touching outer.
            EXPECT_EQ(0u, static_cast<IUnknown*>(pv)->Release());
        } else {
            EXPECT_EQ(nullptr, pv);
        }
    }
    // An inner object must not hold a counted reference to its outer object. The outer owns the
    // inner, and a reference back would form a cycle that never ends.
    EXPECT_EQ(1u, outer.count) << "the outer object's count moved";
    pcf->Release();
    EXPECT_HR(S_OK, module.CanUnloadNow()) << "an object outlived its creation";
}

// With an outer object only IUnknown may be requested, because the outer needs the inner's own,
// non-delegating IUnknown to control its lifetime; IFilter is refused with CLASS_E_NOAGGREGATION.
// Both rows with a null out pointer expect E_POINTER, and the module must still be free to unload
// afterwards.
const CreateCase kCreateCases[] = {
    {"PlainIFilter", false, &IID_IFilter, false, S_OK},
    {"PlainIPersistFile", false, &IID_IPersistFile, false, S_OK},
    {"PlainIPersistStream", false, &IID_IPersistStream, false, S_OK},
    {"PlainIInitializeWithStream", false, &IID_IInitializeWithStream, false, S_OK},
    {"PlainIJpegFilter", false, &IID_IJpegFilter, false, S_OK},
    {"PlainIUnknown", false, &IID_IUnknown, false, S_OK},
    {"PlainIPersistIsNotAnswered", false, &kIID_IPersist, false, E_NOINTERFACE},
    {"PlainClassFactory", false, &IID_IClassFactory, false, E_NOINTERFACE},
    {"AggregatedIUnknown", true, &IID_IUnknown, false, S_OK},
    {"AggregatedIFilterRefused", true, &IID_IFilter, false, CLASS_E_NOAGGREGATION},
    {"PlainNullOut", false, &IID_IFilter, true, E_POINTER},
    {"AggregatedNullOut", true, &IID_IUnknown, true, E_POINTER},
};

INSTANTIATE_TEST_SUITE_P(Table, CreateInstanceTest, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- identity and counts -----------------------------------------------------------------------

TEST_F(ServerTest, OneIdentityThroughEveryInterface) {
    IClassFactory* pcf = Factory();
    IJpegFilter* pJpeg = nullptr;
    ASSERT_HR(S_OK, pcf->CreateInstance(nullptr, IID_IJpegFilter, reinterpret_cast<void**>(&pJpeg)));
    pcf->Release();
    IFilter* pFilter = nullptr;
    IPersistFile* pPersist = nullptr;
    IPersistStream* pPersistStream = nullptr;
    IInitializeWithStream* pInitialize = nullptr;
    // Each query starts from the interface the previous one returned, so the chain also shows that
    // the interfaces lead to one another and not just back to the first.
    ASSERT_HR(S_OK, pJpeg->QueryInterface(IID_IFilter, reinterpret_cast<void**>(&pFilter)));
    ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pPersist)));
    ASSERT_HR(S_OK, pPersist->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&pPersistStream)));
    ASSERT_HR(S_OK, pPersistStream->QueryInterface(IID_IInitializeWithStream, reinterpret_cast<void**>(&pInitialize)));
    // One reference from CreateInstance and four from the queries above. Separate counts per
    // interface would give 1 here.
    EXPECT_EQ(5u, CountOf(pPersist)) << "one count for all interfaces";
    IUnknown* units[5] = {};
    IUnknown* via[5] = {pJpeg, pFilter, pPersist, pPersistStream, pInitialize};
    for (int i = 0; i < 5; ++i) {
        ASSERT_HR(S_OK, via[i]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&units[i])));
        EXPECT_EQ(static_cast<IUnknown*>(pJpeg), units[i]) << "IUnknown is the IJpegFilter pointer";
    }
    // The casts give both list elements the same type, which a braced list in a range-for needs.
    // These refused queries must not add to the count, which the numbers below rely on.
    for (IUnknown* persist : {static_cast<IUnknown*>(pPersist), static_cast<IUnknown*>(pPersistStream)}) {
        void* pv = reinterpret_cast<void*>(0x1);
        EXPECT_HR(E_NOINTERFACE, persist->QueryInterface(kIID_IPersist, &pv));
        EXPECT_EQ(nullptr, pv);
    }
    EXPECT_HR(E_POINTER, pFilter->QueryInterface(IID_IFilter, nullptr));
    // The five references from before plus the five IUnknown pointers in units make 10, so this
    // AddRef gives 11. The Release through a different interface takes it back to 10.
    EXPECT_EQ(11u, pFilter->AddRef());
    EXPECT_EQ(10u, pPersist->Release());
    // Releasing units brings 10 down to 5, and the four releases after it leave 1, held by pJpeg.
    // That last reference must still keep the module loaded.
    for (IUnknown* u : units) u->Release();
    pInitialize->Release();
    pPersistStream->Release();
    pPersist->Release();
    pFilter->Release();
    EXPECT_HR(S_FALSE, module.CanUnloadNow());
    EXPECT_EQ(0u, pJpeg->Release());
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

TEST_F(ServerTest, AggregationDelegatesToTheOuterObject) {
    Outer outer;
    IClassFactory* pcf = Factory();
    // Stores the inner IUnknown straight into outer.inner. From here on outer can answer for
    // IFilter.
    ASSERT_HR(S_OK, pcf->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    pcf->Release();
    IUnknown* inner = outer.inner;
    EXPECT_EQ(1u, outer.count);
    EXPECT_EQ(1u, CountOf(inner));

    IUnknown* innerAgain = nullptr;
    ASSERT_HR(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerAgain)));
    EXPECT_EQ(inner, innerAgain);
    // The inner IUnknown answers for itself and keeps its own count, so the second reference made
    // it 2 and this release returns 1. The outer count plays no part.
    EXPECT_EQ(1u, innerAgain->Release());

    // The outer object hands out the inner's IFilter; its counts go to the outer object.
    IFilter* pFilter = nullptr;
    ASSERT_HR(S_OK, outer.QueryInterface(IID_IFilter, reinterpret_cast<void**>(&pFilter)));
    EXPECT_EQ(2u, outer.count);
    EXPECT_EQ(3u, pFilter->AddRef());
    EXPECT_EQ(3u, outer.count);
    EXPECT_EQ(1u, CountOf(inner)) << "the inner count moved";
    EXPECT_EQ(2u, pFilter->Release());

    // The contained interfaces ask the outer object first: IUnknown is the outer's identity.
    IUnknown* identity = nullptr;
    ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // The query went in through the inner's IFilter but came back with the outer's pointer. A
    // client therefore sees the aggregate as one object.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    // What the outer object does not answer comes from the inner object's own table.
    IPersistFile* pPersist = nullptr;
    ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pPersist)));
    // The test's own reference, pFilter and now pPersist. The identity reference was released
    // above, and the query counted on the outer object although the inner one supplied the
    // pointer.
    EXPECT_EQ(3u, outer.count);
    pPersist->Release();
    // The aggregate works as a filter.
    STAT_CHUNK stat;
    // No Init or Load comes before this call, and S_OK is still expected for the first chunk.
    EXPECT_HR(S_OK, pFilter->GetChunk(&stat));
    // Must come before the inner object is released. This reference is counted on outer only, so
    // it would not keep the inner object, where the pointer leads, alive.
    pFilter->Release();
    EXPECT_EQ(1u, outer.count);

    EXPECT_HR(S_FALSE, module.CanUnloadNow());
    EXPECT_EQ(0u, inner->Release());
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

// ---- threads ------------------------------------------------------------------------------------

TEST_F(ServerTest, RacingFirstCallsGetOneFactory) {
    const int kThreads = 16;
    std::atomic<int> ready{0};
    // Sized before the threads start and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<IClassFactory*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A start gate: each thread checks in and then yields until all 16 have done so, which
            // makes the calls overlap. SetUp asked only CanUnloadNow, so these are the first
            // requests for the factory.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&got[t]));
        });
    }
    for (auto& th : threads) th.join();
    std::set<IClassFactory*> distinct(got.begin(), got.end());
    EXPECT_EQ(1u, distinct.size());
    // Needed beside the size check, since sixteen null pointers would also form a set of one.
    EXPECT_NE(nullptr, *distinct.begin());
    // Each of the 16 calls added a reference, even though the pointers are equal, so each slot is
    // released once.
    for (IClassFactory* p : got) p->Release();
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

TEST_F(ServerTest, ManyThreadsCreatingAndReleasing) {
    std::vector<std::thread> threads;
    // The threads count failures here, and the main thread checks the total once after joining.
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                IClassFactory* pcf = nullptr;
                HRESULT hr = module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&pcf));
                if (hr != S_OK) {
                    ++failures;
                    continue;
                }
                IFilter* pFilter = nullptr;
                if (pcf->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(&pFilter)) == S_OK) {
                    // The lock is taken before the factory is let go. After the release below, the
                    // lock and the filter are this round's hold on the module.
                    pcf->LockServer(TRUE);
                    pcf->Release();
                    STAT_CHUNK stat;
                    // Drains the filter until it returns something other than S_OK. The body is
                    // empty because only the calls matter.
                    while (pFilter->GetChunk(&stat) == S_OK) {
                    }
                    IPersistFile* pPersist = nullptr;
                    pFilter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pPersist));
                    // pPersist keeps the same object alive after this release, so the object's
                    // last reference goes through a different interface from the one it was
                    // created with.
                    pFilter->Release();
                    pPersist->Load(WIDE("none.jpg"), 0);
                    pPersist->Release();
                    IClassFactory* again = nullptr;
                    // The lock from above is undone through a newly fetched factory pointer, so
                    // taking and dropping it both race with the other threads.
                    module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&again));
                    again->LockServer(FALSE);
                    again->Release();
                } else {
                    ++failures;
                    pcf->Release();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    // Eight threads of 200 rounds make 1600 balanced rounds. A count lost in an unsynchronised
    // update would leave the total off zero and show up as S_FALSE.
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

}  // namespace
