// Threads on the filter: many objects on many threads at once, bound by name and by stream;
// several threads on one object, whose calls must interleave whole, also while it is rebound;
// objects whose GDI+ start-ups and shut-downs overlap another object's harvest. Run under
// ThreadSanitizer too (the native-tsan preset).
#include "tests/reliability/HostileFiles.h"
#include "tests/support/TestStream.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testing_support::FileRecord;
using testing_support::FilterHandle;
using testing_support::Insistent;
using testing_support::Printable;
using testing_support::Value;
using testing_support::W;
using testing_support::WalkFile;
using testing_support::WidePath;

std::string Describe(const FileRecord& w) { return corvel::ResultName(w.init) + " " + testing_support::Texts(w); }

// Files with texts of their own, their bytes, and what a walk of each gives.
struct Files {
    fixtures::TempDir dir;
    std::vector<WString> paths;
    std::vector<fixtures::Bytes> bytes;
    std::vector<std::string> expected;

    explicit Files(int count) {
        for (int i = 0; i < count; ++i) {
            fixtures::ExifLayout layout = hostile::BaseLayout();
            layout.ifd0.push_back(fixtures::Ascii(0x0110, "Model " + std::to_string(i)));
            bytes.push_back(fixtures::BuildJpeg(layout));
            paths.push_back(WidePath(dir.File("f" + std::to_string(i) + ".jpg", bytes.back())));
            expected.push_back(Describe(WalkFile(paths.back(), Insistent())));
        }
    }
};

TEST(FilterThreads, ManyObjectsOnManyThreads) {
    Files files(5);
    const LONG locks = corvel::ModuleLockCount();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                size_t f = static_cast<size_t>(t + i) % files.paths.size();
                // A host may give the text any buffer; vary it so walks differ in their calls.
                corvel::WalkOptions options = Insistent(1 + static_cast<ULONG>((t * 7 + i) % 40));
                FileRecord walk;
                if (i % 2 == 0) {
                    walk = WalkFile(files.paths[f], options);
                } else {
                    // Every other walk through a stream over the file, as a host that opens it.
                    IStream* stream = testing_support::OpenFileStream(files.paths[f]);
                    if (stream == nullptr) continue;
                    walk = testing_support::WalkStream(stream, options);
                    stream->Release();
                }
                if (Describe(walk) != files.expected[f]) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(locks, corvel::ModuleLockCount());
}

// Several threads on one object. One thread re-runs Init, marking an epoch counter odd while
// it runs and letting the others make a few calls between two Inits; the others call
// GetChunk, GetText, GetValue and GetCurFile. A GetChunk with the same even epoch before and
// after it overlapped no Init, so within one epoch the chunk ids handed out must be distinct,
// and rise on each thread. Every text piece must be a piece of the contents, every value one
// of the file's three.
TEST(FilterThreads, CallsOnOneObjectInterleaveWhole) {
    Files files(1);
    const WString& path = files.paths[0];
    FileRecord walk = WalkFile(path, Insistent());
    const WString contents = testing_support::Contents(walk), title = Value(walk, PIDSI_TITLE),
                  author = Value(walk, PIDSI_AUTHOR), comments = Value(walk, PIDSI_COMMENTS);
    ASSERT_FALSE(title.empty() || author.empty() || comments.empty());

    FilterHandle h;
    ASSERT_HR(S_OK, h.persist()->Load(path.c_str(), 0));
    ULONG flags;
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));

    std::atomic<unsigned> epoch{0};
    std::atomic<unsigned> calls{0};  // GetChunk calls made, so that each epoch sees some
    std::atomic<bool> stop{false};
    std::atomic<int> badText{0}, badValue{0}, badName{0}, badResult{0};
    struct Seen {
        unsigned epoch;
        ULONG id;
    };
    constexpr int kWalkers = 3;
    std::vector<std::vector<Seen>> seen(kWalkers);

    std::thread initializer([&] {
        for (int i = 0; i < 300; ++i) {
            epoch.fetch_add(1);
            ULONG f;
            if (h->Init(0, 0, nullptr, &f) != S_OK) ++badResult;
            epoch.fetch_add(1);
            for (unsigned start = calls.load(); calls.load() - start < 12;) std::this_thread::yield();
        }
        stop = true;
    });
    std::vector<std::thread> walkers;
    for (int t = 0; t < kWalkers; ++t) {
        walkers.emplace_back([&, t] {
            while (!stop) {
                STAT_CHUNK stat;
                unsigned before = epoch.load();
                HRESULT hr = h->GetChunk(&stat);
                unsigned after = epoch.load();
                ++calls;
                if (hr != S_OK) {
                    if (hr != FILTER_E_END_OF_CHUNKS) ++badResult;
                    continue;
                }
                if (before == after && before % 2 == 0) seen[t].push_back(Seen{before, stat.idChunk});
                if (stat.idChunk == 1) {
                    WCHAR buffer[5];
                    ULONG cwc = 5;
                    hr = h->GetText(&cwc, buffer);
                    if (SUCCEEDED(hr) && contents.find(WString(buffer, cwc)) == WString::npos) ++badText;
                    if (FAILED(hr) && hr != FILTER_E_NO_MORE_TEXT) ++badResult;
                } else {
                    PROPVARIANT* pv = nullptr;
                    hr = h->GetValue(&pv);
                    if (hr == S_OK) {
                        WString value = pv->vt == VT_LPWSTR ? WString(pv->pwszVal) : WString();
                        if (value != title && value != author && value != comments) ++badValue;
                        PropVariantClear(pv);
                        CoTaskMemFree(pv);
                    } else if (hr != FILTER_E_NO_MORE_VALUES && hr != FILTER_E_NO_VALUES) {
                        ++badResult;
                    }
                }
                LPOLESTR name = nullptr;
                if (h.persist()->GetCurFile(&name) != S_OK || WString(name) != path) ++badName;
                CoTaskMemFree(name);
            }
        });
    }
    initializer.join();
    for (auto& th : walkers) th.join();

    EXPECT_EQ(0, badResult.load());
    EXPECT_EQ(0, badText.load());
    EXPECT_EQ(0, badValue.load());
    EXPECT_EQ(0, badName.load());
    std::set<std::pair<unsigned, ULONG>> handedOut;
    size_t stable = 0;
    for (const auto& thread : seen) {
        for (size_t i = 0; i < thread.size(); ++i) {
            EXPECT_TRUE(handedOut.insert({thread[i].epoch, thread[i].id}).second)
                << "chunk " << thread[i].id << " handed out twice in epoch " << thread[i].epoch;
            if (i > 0 && thread[i - 1].epoch == thread[i].epoch) {
                EXPECT_LT(thread[i - 1].id, thread[i].id) << "in epoch " << thread[i].epoch;
            }
            ++stable;
        }
    }
    EXPECT_GT(stable, 0u) << "no GetChunk ran clear of an Init";
    std::printf("%zu GetChunk calls clear of an Init, in %zu epochs\n", stable, [&] {
        std::set<unsigned> epochs;
        for (const auto& e : handedOut) epochs.insert(e.first);
        return epochs.size();
    }());
    EXPECT_TRUE(testing_support::LockIsFree(h.peer().Lock()));
    // The object still walks whole afterwards.
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    EXPECT_EQ(Printable(contents), Printable(h.peer().Contents()));
}

// One object rebound over and over, to streams (which the host lets go of at once) and to
// names, while other threads Init it and read its text: every Init finds a whole binding, every
// piece of text is a piece of one file's contents, and no stream outlives the object.
TEST(FilterThreads, RebindingWhileHarvesting) {
    Files files(2);
    std::vector<WString> contents;
    for (const WString& path : files.paths) contents.push_back(testing_support::Contents(WalkFile(path)));
    const long live = testing_support::TestStream::LiveCount();
    std::atomic<int> badResult{0}, badText{0};
    {
        FilterHandle h;
        ASSERT_HR(S_OK, h.persist()->Load(files.paths[0].c_str(), 0));
        std::atomic<bool> stop{false};
        std::atomic<unsigned> inits{0};
        std::thread rebinder([&] {
            for (int i = 0; i < 200; ++i) {
                // Some Init between two bindings, so that they overlap.
                for (unsigned start = inits.load(); inits.load() == start;) std::this_thread::yield();
                size_t f = static_cast<size_t>(i / 3) % files.paths.size();
                HRESULT hr = S_OK;
                if (i % 3 == 0) {
                    hr = h.persist()->Load(files.paths[f].c_str(), 0);
                } else {
                    auto* stream = testing_support::TestStream::Create(files.bytes[f]);
                    hr = i % 3 == 1 ? h.persistStream()->Load(stream)
                                    : h.initializeWithStream()->Initialize(stream, STGM_READ);
                    stream->Release();
                }
                // Initialize binds once in the object's life; it is refused after that.
                if (hr != S_OK && hr != HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED)) ++badResult;
            }
            stop = true;
        });
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&] {
                while (!stop) {
                    ULONG flags;
                    if (h->Init(0, 0, nullptr, &flags) != S_OK) ++badResult;
                    ++inits;
                    STAT_CHUNK stat;
                    if (h->GetChunk(&stat) != S_OK || stat.idChunk != 1) continue;  // another Init moved the walk
                    WCHAR buffer[7];
                    ULONG cwc = 7;
                    if (FAILED(h->GetText(&cwc, buffer))) continue;
                    WString piece(buffer, cwc);
                    if (contents[0].find(piece) == WString::npos && contents[1].find(piece) == WString::npos) ++badText;
                }
            });
        }
        rebinder.join();
        for (auto& th : readers) th.join();
        EXPECT_TRUE(testing_support::LockIsFree(h.peer().Lock()));
    }
    EXPECT_EQ(0, badResult.load());
    EXPECT_EQ(0, badText.load());
    EXPECT_EQ(live, testing_support::TestStream::LiveCount()) << "a stream outlived its object";
}

// One object harvests over and over while other threads start objects up and release them:
// each of their GDI+ shut-downs must end only their own start-up, never the harvesting one's.
TEST(FilterThreads, StartupsAndShutdownsDuringAHarvest) {
    Files files(1);
    const std::string expected = files.expected[0];
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, harvests{0};

    std::vector<std::thread> churners;
    for (int t = 0; t < 4; ++t) {
        churners.emplace_back([&] {
            while (!stop) {
                FilterHandle other;  // start-up now, shut-down at the end of the block
                std::this_thread::yield();
            }
        });
    }
    std::vector<std::thread> harvesters;
    for (int t = 0; t < 2; ++t) {
        harvesters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // A fresh object each time too, so that its start-up overlaps the others'.
                if (Describe(WalkFile(files.paths[0], Insistent())) != expected) ++wrong;
                ++harvests;
            }
        });
    }
    {
        // And one long-lived object re-harvested while the others come and go.
        FilterHandle keeper;
        ASSERT_HR(S_OK, keeper.persist()->Load(files.paths[0].c_str(), 0));
        for (int i = 0; i < 200; ++i) {
            ULONG flags;
            if (keeper->Init(0, 0, nullptr, &flags) != S_OK ||
                keeper.peer().Text(corvel::Field::Title) != W(u"Hostile title"))
                ++wrong;
        }
    }
    for (auto& th : harvesters) th.join();
    stop = true;
    for (auto& th : churners) th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(400, harvests.load());
}

}  // namespace
