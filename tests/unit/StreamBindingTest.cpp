// Binding by stream beside binding by name: which binding wins, what the object holds of the
// host's stream and when it lets go (never under its lock), and Init on a stream: the same
// harvest as from the file, read from where the stream stood when it was bound through what
// GDI+ asks, a failing stream taken as an unreadable file, a faulting one caught, and a host
// that calls back into the object from inside its stream refused.
#include "filter/StreamView.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/TestStream.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

#include <initializer_list>
#include <string>
#include <vector>

using fixtures::Ascii;
using fixtures::Bytes;
using fixtures::ExifLayout;
using fixtures::Utf16;
using testing_support::FilterHandle;
using testing_support::ImageBytes;
using testing_support::LockIsFree;
using testing_support::Printable;
using testing_support::TestStream;
using testing_support::W;
using testing_support::WidePath;

namespace {

const HRESULT kAlreadyInitialized = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);

ExifLayout Titled(const std::u16string& title) {
    ExifLayout layout;
    layout.ifd0 = {Utf16(0x9C9B, title), Ascii(0x010F, "Make")};
    return layout;
}

std::string AllTexts(FilterHandle& h) {
    std::string all = Printable(h.peer().Contents());
    for (size_t i = 0; i < corvel::kFieldCount; ++i) all += "|" + Printable(h.peer().Text(static_cast<corvel::Field>(i)));
    return all;
}

const std::string kNoTexts = "||||||";

TEST(StreamBinding, FixedAnswers) {
    FilterHandle h;
    TestStream* stream = TestStream::Create(ImageBytes(Titled(u"T")));
    for (int state = 0; state < 2; ++state) {
        SCOPED_TRACE(state == 0 ? "unbound" : "bound to a stream");
        CLSID clsid = {};
        EXPECT_HR(S_OK, h.persistStream()->GetClassID(&clsid));
        EXPECT_TRUE(IsEqualGUID(CLSID_JpegFilter, clsid));
        EXPECT_HR(S_FALSE, h.persistStream()->IsDirty());
        EXPECT_HR(E_NOTIMPL, h.persistStream()->Save(stream, TRUE));
        EXPECT_HR(E_NOTIMPL, h.persistStream()->Save(nullptr, FALSE));
        ULARGE_INTEGER size;
        size.QuadPart = 77;
        EXPECT_HR(E_NOTIMPL, h.persistStream()->GetSizeMax(&size));
        EXPECT_HR(E_NOTIMPL, h.persistStream()->GetSizeMax(nullptr));
        // Bound to a stream, there is no name to give.
        LPOLESTR name = reinterpret_cast<LPOLESTR>(0x1);
        EXPECT_HR(E_FAIL, h.persist()->GetCurFile(&name));
        EXPECT_EQ(reinterpret_cast<LPOLESTR>(0x1), name);
        ASSERT_HR(S_OK, h.persistStream()->Load(stream));
    }
    // Binding asks the stream where it stands, and nothing else.
    EXPECT_EQ(std::vector<std::string>({"Seek(0,CUR)", "Seek(0,CUR)"}), stream->Log());
    stream->Release();
}

// ---- which binding wins ---------------------------------------------------------------------

// The Unseekable steps bind a stream whose Seek fails once, with E_NOTIMPL.
enum class Op { LoadFile, LoadFileNoMemory, LoadStream, Initialize, LoadUnseekable, InitializeUnseekable };
enum class Bound { None, File, Stream1, Stream2 };

struct Step {
    Op op;
    int stream;  // 0: NULL, else stream 1 or 2; for the file loads, not read
    HRESULT expected;
};

struct BindingCase {
    const char* name;
    std::vector<Step> steps;
    Bound bound;
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

const BindingCase kBindingCases[] = {
    {"StreamThenFile", {{Op::LoadStream, 1, S_OK}, {Op::LoadFile, 0, S_OK}}, Bound::File},
    {"FileThenStream", {{Op::LoadFile, 0, S_OK}, {Op::LoadStream, 1, S_OK}}, Bound::Stream1},
    {"StreamThenStream", {{Op::LoadStream, 1, S_OK}, {Op::LoadStream, 2, S_OK}}, Bound::Stream2},
    {"SameStreamTwice", {{Op::LoadStream, 1, S_OK}, {Op::LoadStream, 1, S_OK}}, Bound::Stream1},
    {"InitializeTwiceKeepsTheFirst", {{Op::Initialize, 1, S_OK}, {Op::Initialize, 2, kAlreadyInitialized}},
     Bound::Stream1},
    {"InitializeAfterAFileLoad", {{Op::LoadFile, 0, S_OK}, {Op::Initialize, 1, S_OK}}, Bound::Stream1},
    {"InitializeAfterAStreamLoad", {{Op::LoadStream, 1, S_OK}, {Op::Initialize, 2, S_OK}}, Bound::Stream2},
    {"LoadAfterInitializeWins",
     {{Op::Initialize, 1, S_OK}, {Op::LoadStream, 2, S_OK}, {Op::Initialize, 1, kAlreadyInitialized}},
     Bound::Stream2},
    {"FileLoadAfterInitializeWins",
     {{Op::Initialize, 1, S_OK}, {Op::LoadFile, 0, S_OK}, {Op::Initialize, 2, kAlreadyInitialized}}, Bound::File},
    {"NullLoadKeepsTheStream", {{Op::LoadStream, 1, S_OK}, {Op::LoadStream, 0, E_POINTER}}, Bound::Stream1},
    {"NullLoadKeepsTheFile", {{Op::LoadFile, 0, S_OK}, {Op::LoadStream, 0, E_POINTER}}, Bound::File},
    {"NullInitializeKeepsTheStream", {{Op::LoadStream, 1, S_OK}, {Op::Initialize, 0, E_POINTER}}, Bound::Stream1},
    {"NullInitializeUsesNoTurn", {{Op::Initialize, 0, E_POINTER}, {Op::Initialize, 1, S_OK}}, Bound::Stream1},
    // The name's copy fails after the stream has gone: the object is left unbound.
    {"FileLoadWithoutMemoryLetsTheStreamGo", {{Op::LoadStream, 1, S_OK}, {Op::LoadFileNoMemory, 0, E_OUTOFMEMORY}},
     Bound::None},
    // Where its data starts is unknown: nothing is bound.
    {"UnseekableLoadKeepsTheFile", {{Op::LoadFile, 0, S_OK}, {Op::LoadUnseekable, 1, E_NOTIMPL}}, Bound::File},
    {"UnseekableInitializeUsesNoTurn", {{Op::InitializeUnseekable, 1, E_NOTIMPL}, {Op::Initialize, 2, S_OK}},
     Bound::Stream2},
};

class BindingTest : public ::testing::TestWithParam<BindingCase> {
protected:
    fixtures::TempDir m_dir;
};

// After the steps, Init harvests what is bound and GetCurFile names only a file; the object
// holds one reference to the stream bound and none to any other, takes and gives them back
// with its lock free, and lets go of the last one when it is destroyed.
TEST_P(BindingTest, NewestBindingWins) {
    const BindingCase& c = GetParam();
    const WString file = WidePath(testing_support::WriteImage(m_dir, "a.jpg", Titled(u"File A")));
    TestStream* streams[] = {nullptr, TestStream::Create(ImageBytes(Titled(u"Stream 1"))),
                             TestStream::Create(ImageBytes(Titled(u"Stream 2")))};
    {
        FilterHandle h;
        // GDI+ may hold the stream while Init reads it, under the lock: that is Init's work.
        auto watch = [&](bool on) {
            for (int i : {1, 2}) streams[i]->WatchLock(on ? &h.peer().Lock() : nullptr);
        };
        watch(true);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            HRESULT hr = E_UNEXPECTED;
            switch (step.op) {
            case Op::LoadFile: hr = h.persist()->Load(file.c_str(), 0); break;
            case Op::LoadFileNoMemory:
                testing_support::FailNewAt(1);
                hr = h.persist()->Load(file.c_str(), 0);
                testing_support::FailNewAt(0);
                break;
            case Op::LoadStream: hr = h.persistStream()->Load(streams[step.stream]); break;
            case Op::Initialize: hr = h.initializeWithStream()->Initialize(streams[step.stream], STGM_READ); break;
            case Op::LoadUnseekable:
                streams[step.stream]->FailCall(1, E_NOTIMPL);
                hr = h.persistStream()->Load(streams[step.stream]);
                break;
            case Op::InitializeUnseekable:
                streams[step.stream]->FailCall(1, E_NOTIMPL);
                hr = h.initializeWithStream()->Initialize(streams[step.stream], STGM_READ);
                break;
            }
            EXPECT_HR(step.expected, hr);
        }

        ULONG flags = 7;
        watch(false);
        HRESULT hr = h->Init(0, 0, nullptr, &flags);
        watch(true);
        LPOLESTR name = nullptr;
        HRESULT hrName = h.persist()->GetCurFile(&name);
        const char* const titles[] = {"", "File A", "Stream 1", "Stream 2"};
        EXPECT_HR(c.bound == Bound::None ? E_FAIL : S_OK, hr);
        EXPECT_EQ(titles[static_cast<int>(c.bound)], Printable(h.peer().Text(corvel::Field::Title)));
        EXPECT_HR(c.bound == Bound::File ? S_OK : E_FAIL, hrName);
        if (hrName == S_OK) {
            EXPECT_EQ(Printable(file), Printable(name));
            CoTaskMemFree(name);
        }
        for (int i : {1, 2}) {
            bool bound = (i == 1 && c.bound == Bound::Stream1) || (i == 2 && c.bound == Bound::Stream2);
            EXPECT_EQ(bound ? 2u : 1u, streams[i]->References()) << "stream " << i;
        }
        EXPECT_TRUE(LockIsFree(h.peer().Lock()));
    }
    for (int i : {1, 2}) {
        streams[i]->WatchLock(nullptr);
        EXPECT_EQ(0, streams[i]->LockedCalls()) << "stream " << i << " was AddRef'd or released under the lock";
        EXPECT_EQ(1u, streams[i]->References()) << "stream " << i << " after the object's end";
        streams[i]->Release();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BindingTest, ::testing::ValuesIn(kBindingCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// A host may let go of its stream as soon as it has bound it: the object's reference keeps it.
TEST(StreamBinding, TheObjectKeepsAStreamTheHostLetGo) {
    for (bool initialize : {false, true}) {
        SCOPED_TRACE(initialize ? "Initialize" : "Load");
        const long live = TestStream::LiveCount();
        {
            FilterHandle h;
            TestStream* stream = TestStream::Create(ImageBytes(Titled(u"Kept")));
            ASSERT_HR(S_OK, initialize ? h.initializeWithStream()->Initialize(stream, STGM_READ)
                                       : h.persistStream()->Load(stream));
            stream->Release();
            ULONG flags = 7;
            ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
            EXPECT_EQ(0u, flags);
            EXPECT_EQ("Kept", Printable(h.peer().Text(corvel::Field::Title)));
            EXPECT_EQ(live + 1, TestStream::LiveCount());
        }
        EXPECT_EQ(live, TestStream::LiveCount()) << "the object did not let the stream go";
    }
}

// ---- Init on a stream ---------------------------------------------------------------------------

struct HarvestCase {
    const char* name;
    Bytes (*bytes)();
    bool hasTexts;
};

void PrintTo(const HarvestCase& c, std::ostream* os) { *os << c.name; }

ExifLayout CameraLayout() {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010F, "Camera maker"), Ascii(0x0110, "Model 5"), Ascii(0x010E, "Harbour at dawn"),
                   Ascii(0x013B, "Ann Artist"), Utf16(0x9C9B, u"Sunset \u00e9t\u00e9"), Utf16(0x9C9D, u"Author"),
                   Utf16(0x9C9C, u"A comment"), Ascii(0x0132, "2021:06:01 12:00:00")};
#if !defined(_WIN32)
    layout.exif = {Ascii(0x9286, "User comment")};
#endif
    return layout;
}

const HarvestCase kHarvestCases[] = {
    {"LittleEndian", [] { return ImageBytes(CameraLayout()); }, true},
    {"BigEndian",
     [] {
         ExifLayout layout = CameraLayout();
         layout.bigEndian = true;
         return ImageBytes(layout);
     },
     true},
    {"NoTags", [] { return ImageBytes(ExifLayout()); }, false},
    {"NotAnImage", [] { return fixtures::Latin1("Shopping list: bread, milk\n"); }, false},
    {"Empty", [] { return Bytes(); }, false},
};

std::string Harvested(const testing_support::FileRecord& record) {
    return corvel::ResultName(record.load) + " " + corvel::ResultName(record.init) + " " +
           std::to_string(record.chunks.size()) + " chunks: " + testing_support::Texts(record);
}

class StreamHarvestTest : public ::testing::TestWithParam<HarvestCase> {};

// The file by name, a stream over the file, and a stream over the same bytes in memory give
// one harvest.
TEST_P(StreamHarvestTest, AsTheFileGives) {
    const HarvestCase& c = GetParam();
    fixtures::TempDir dir;
    const Bytes bytes = c.bytes();
    const WString path = WidePath(dir.File("image.jpg", bytes));
    const testing_support::FileRecord byName = testing_support::WalkFile(path);
    ASSERT_HR(S_OK, byName.init);
    EXPECT_EQ(c.hasTexts, !testing_support::Contents(byName).empty()) << Harvested(byName);

    IStream* fileStream = testing_support::OpenFileStream(path);
    ASSERT_NE(nullptr, fileStream);
    EXPECT_EQ(Harvested(byName), Harvested(testing_support::WalkStream(fileStream))) << "over the file";
    fileStream->Release();
    IStream* memory = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_NE(nullptr, memory);
    EXPECT_EQ(Harvested(byName), Harvested(testing_support::WalkStream(memory))) << "in memory";
    memory->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, StreamHarvestTest, ::testing::ValuesIn(kHarvestCases),
                         [](const ::testing::TestParamInfo<HarvestCase>& info) { return info.param.name; });

std::string Joined(const std::vector<std::string>& log, size_t from = 0) {
    std::string all;
    for (size_t i = from; i < log.size(); ++i) all += log[i] + " ";
    return all;
}

// The photo starts where the stream stood when it was bound, not where it stands at Init: Init
// puts it back there every time, and asks nothing else of it: after that one Seek, every call
// is GDI+'s own, passed on as GDI+ made it.
TEST(StreamHarvest, ReadsFromWhereItWasBoundOnlyWhatGdiplusAsks) {
    TestStream* stream = TestStream::Create(ImageBytes(Titled(u"From the start")));
    {
        FilterHandle h;
        ASSERT_HR(S_OK, h.persistStream()->Load(stream));
        BYTE head[100];
        ASSERT_HR(S_OK, stream->Read(head, sizeof head, nullptr));  // the host reads on after binding
        ULONG flags = 7;
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        const std::string first = AllTexts(h);
        EXPECT_NE(std::string::npos, first.find("From the start")) << first;

        LARGE_INTEGER move;
        move.QuadPart = 0;
        ASSERT_HR(S_OK, stream->Seek(move, STREAM_SEEK_END, nullptr));
        stream->ClearLog();
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        EXPECT_EQ(first, AllTexts(h)) << "the second Init did not read the stream again";
        const std::vector<std::string> init = stream->Log();
        ASSERT_FALSE(init.empty());
        EXPECT_EQ("Seek(0,SET)", init[0]);

        // GDI+ alone, over the stream from its start, as Init calls it (the object's start-up
        // serves).
        ASSERT_HR(S_OK, stream->Seek(move, STREAM_SEEK_SET, nullptr));
        stream->ClearLog();
        GpImage* image = nullptr;
        GdipLoadImageFromStream(stream, &image);
        UINT cb = 0, count = 0;
        ASSERT_EQ(Ok, GdipGetPropertySize(image, &cb, &count));
        std::vector<BYTE> block(cb);
        ASSERT_EQ(Ok, GdipGetAllPropertyItems(image, cb, count, reinterpret_cast<PropertyItem*>(block.data())));
        GdipDisposeImage(image);
        EXPECT_EQ(Joined(stream->Log()), Joined(init, 1));
    }
    EXPECT_EQ(0u, stream->Release());
}

struct PlacedCase {
    const char* name;
    Bytes (*before)();  // what the stream holds before the photo
    bool initialize;    // bound by IInitializeWithStream, else by IPersistStream
};

void PrintTo(const PlacedCase& c, std::ostream* os) { *os << c.name; }

const PlacedCase kPlacedCases[] = {
    {"AfterOneByte", [] { return Bytes(1, 0xFF); }, false},
    {"AfterAPageAndABit", [] { return Bytes(4096 + 3, 0x00); }, false},
    // Read from 0, the stream would give the other photo's texts.
    {"AfterAnotherPhoto", [] { return ImageBytes(Titled(u"The photo before")); }, false},
    {"AfterAnotherPhotoByInitialize", [] { return ImageBytes(Titled(u"The photo before")); }, true},
};

class PlacedTest : public ::testing::TestWithParam<PlacedCase> {};

// A photo after other bytes in the host's stream, bound where it starts, gives what the photo
// alone gives, on every Init wherever the host has left the stream; GDI+ sees a stream that
// starts there whatever it seeks to (Wine's seeks to 0 first).
TEST_P(PlacedTest, GivesThePhotoFromWhereItStarts) {
    const PlacedCase& c = GetParam();
    const Bytes photo = ImageBytes(CameraLayout());
    Bytes bytes = c.before();
    const size_t start = bytes.size();
    bytes.insert(bytes.end(), photo.begin(), photo.end());

    FilterHandle alone;
    TestStream* photoAlone = TestStream::Create(photo);
    ASSERT_HR(S_OK, alone.persistStream()->Load(photoAlone));
    photoAlone->Release();
    ULONG flags = 7;
    ASSERT_HR(S_OK, alone->Init(0, 0, nullptr, &flags));
    const std::string expected = AllTexts(alone);
    ASSERT_NE(std::string::npos, expected.find("Harbour at dawn")) << expected;

    TestStream* stream = TestStream::Create(bytes);
    LARGE_INTEGER move;
    move.QuadPart = static_cast<LONGLONG>(start);
    ASSERT_HR(S_OK, stream->Seek(move, STREAM_SEEK_SET, nullptr));
    FilterHandle h;
    ASSERT_HR(S_OK, c.initialize ? h.initializeWithStream()->Initialize(stream, STGM_READ)
                                 : h.persistStream()->Load(stream));
    for (DWORD origin : {STREAM_SEEK_CUR, STREAM_SEEK_END, STREAM_SEEK_SET}) {
        SCOPED_TRACE(std::string("the host left the stream at ") + (origin == STREAM_SEEK_CUR   ? "the start"
                                                                    : origin == STREAM_SEEK_END ? "the end"
                                                                                                : "0"));
        move.QuadPart = 0;
        ASSERT_HR(S_OK, stream->Seek(move, origin, nullptr));
        flags = 7;
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        EXPECT_EQ(0u, flags);
        EXPECT_EQ(expected, AllTexts(h));
    }
    stream->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, PlacedTest, ::testing::ValuesIn(kPlacedCases),
                         [](const ::testing::TestParamInfo<PlacedCase>& info) { return info.param.name; });

// The view GDI+ is handed, over bytes 0, 1, 2, ... from 10 on: positions relative to 10, a
// seek before it refused with the position kept, the size less 10, writes refused.
TEST(StreamView, IsTheHostStreamFromItsBase) {
    Bytes bytes(30);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i);
    TestStream* host = TestStream::Create(bytes);
    IStream* view = StreamView::Create(host, 10);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(2u, host->References());

    auto seek = [view](LONGLONG by, DWORD origin) {
        LARGE_INTEGER move;
        move.QuadPart = by;
        ULARGE_INTEGER at;
        at.QuadPart = 999;
        HRESULT hr = view->Seek(move, origin, &at);
        return corvel::ResultName(hr) + (SUCCEEDED(hr) ? " at " + std::to_string(at.QuadPart) : "");
    };
    auto next = [view]() {
        BYTE b = 0;
        ULONG got = 0;
        HRESULT hr = view->Read(&b, 1, &got);
        return SUCCEEDED(hr) && got == 1 ? static_cast<int>(b) : -1;
    };
    EXPECT_EQ("S_OK at 0", seek(0, STREAM_SEEK_SET));
    EXPECT_EQ(10, next());
    EXPECT_EQ("S_OK at 4", seek(3, STREAM_SEEK_CUR));
    EXPECT_EQ(14, next());
    EXPECT_EQ("S_OK at 15", seek(-5, STREAM_SEEK_END));
    EXPECT_EQ(25, next());
    const std::string refused = corvel::ResultName(STG_E_INVALIDFUNCTION);
    EXPECT_EQ(refused, seek(-1, STREAM_SEEK_SET));
    EXPECT_EQ(refused, seek(-17, STREAM_SEEK_CUR));  // to 9 of the host's: before the base
    EXPECT_EQ(refused, seek(-21, STREAM_SEEK_END));
    EXPECT_EQ(26, next()) << "a refused seek moved the stream";
    EXPECT_EQ("S_OK at 0", seek(-20, STREAM_SEEK_END));

    STATSTG stat;
    ASSERT_HR(S_OK, view->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(20u, stat.cbSize.QuadPart);
    host->ClearLog();
    ULONG written = 7;
    EXPECT_HR(STG_E_ACCESSDENIED, view->Write(bytes.data(), 1, &written));
    EXPECT_EQ(0u, written);
    ULARGE_INTEGER size;
    size.QuadPart = 0;
    EXPECT_HR(STG_E_ACCESSDENIED, view->SetSize(size));
    EXPECT_TRUE(host->Log().empty()) << host->Log()[0];

    EXPECT_EQ(0u, view->Release());
    EXPECT_EQ(1u, host->References());
    host->Release();
}

// An image whose tags GDI+ reaches over more than one call: natively, a JPEG whose APP1 comes
// after a segment longer than the stand-in's first read, which it seeks past.
Bytes ImageReadInSeveralCalls() {
    Bytes bytes = ImageBytes(CameraLayout());
#if !defined(_WIN32)
    Bytes app2 = {0xFF, 0xE2, 0x30, 0x00};
    app2.resize(2 + 0x3000, 0x5A);
    bytes.insert(bytes.begin() + 2, app2.begin(), app2.end());
#endif
    return bytes;
}

// Binds h to a test stream over an image that GDI+ reads in several calls (the object holds
// the only reference, so stream lives as long as h), harvests it, and gives the texts and the
// stream calls of one whole Init: what the sweeps below fail or fault one at a time.
void HarvestOnce(FilterHandle& h, TestStream*& stream, std::string& full, std::vector<std::string>& calls) {
    stream = TestStream::Create(ImageReadInSeveralCalls());
    ASSERT_HR(S_OK, h.persistStream()->Load(stream));
    stream->Release();
    ULONG flags = 7;
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    full = AllTexts(h);
    stream->ClearLog();
    ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
    calls = stream->Log();
}

// A stream whose Seek or Read fails at any one call of an Init gives what an unreadable file
// gives: S_OK and no texts. The next Init, with the stream mended, harvests it whole. (Wine's
// GDI+ takes some failed reads of its own in its stride and gives all the items all the same;
// the filter's Seek, the first call, fails the load there too.)
TEST(StreamHarvest, AFailureAtAnyCallIsAnUnreadableFile) {
    FilterHandle h;
    TestStream* stream = nullptr;
    std::string full;
    std::vector<std::string> calls;
    ASSERT_NO_FATAL_FAILURE(HarvestOnce(h, stream, full, calls));
    ASSERT_GT(calls.size(), 1u);
    ULONG flags = 7;
    for (size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE("failing at " + calls[n - 1] + ", call " + std::to_string(n));
        stream->FailCall(static_cast<long>(n), STG_E_READFAULT);
        flags = 7;
        HRESULT hr = h->Init(0, 0, nullptr, &flags);
        stream->FailCall(0, S_OK);
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(0u, flags);
#if defined(_WIN32)
        if (n > 1 && AllTexts(h) == full) continue;
#endif
        EXPECT_EQ(kNoTexts, AllTexts(h));
        EXPECT_TRUE(LockIsFree(h.peer().Lock()));
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        EXPECT_EQ(full, AllTexts(h));
    }
}

#if !defined(_WIN32)
// A stream that throws at any one call of an Init is caught by the fault guard, as a fault
// inside GDI+ is: FILTER_E_ACCESS, the flags unwritten, the lock free, the walk at its start.
// (Under Windows the faults are structured exceptions: tests/windows.)
TEST(StreamHarvest, AFaultAtAnyCallIsCaught) {
    FilterHandle h;
    TestStream* stream = nullptr;
    std::string full;
    std::vector<std::string> calls;
    ASSERT_NO_FATAL_FAILURE(HarvestOnce(h, stream, full, calls));
    ULONG flags = 7;
    for (size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE("throwing at " + calls[n - 1] + ", call " + std::to_string(n));
        STAT_CHUNK stat;
        h->GetChunk(&stat);
        stream->FaultCall(static_cast<long>(n));
        flags = 7;
        HRESULT hr = h->Init(0, 0, nullptr, &flags);
        stream->FaultCall(0);
        EXPECT_HR(FILTER_E_ACCESS, hr);
        EXPECT_EQ(7u, flags);
        EXPECT_EQ(0u, h.peer().Chunk());
        EXPECT_TRUE(LockIsFree(h.peer().Lock()));
        ASSERT_HR(S_OK, h->Init(0, 0, nullptr, &flags));
        EXPECT_EQ(full, AllTexts(h));
    }
}
#endif

// A host whose stream pumps messages or calls back reaches the object from inside Init, on
// Init's thread, where the re-entrant lock lets it in. Whatever call Init is making of the
// stream, the calls that would change the binding or the walk are refused with E_UNEXPECTED
// and change nothing: the stream being read stays alive (the host has let go of it: the
// object's reference and the harvest's hold it), and the harvest goes on as if nothing came.
// GetText changes nothing before the first chunk, and answers as it does there.
TEST(StreamHarvest, CallsBackFromInsideTheStreamAreRefused) {
    FilterHandle h;
    TestStream* stream = nullptr;
    std::string full;
    std::vector<std::string> calls;
    ASSERT_NO_FATAL_FAILURE(HarvestOnce(h, stream, full, calls));
    fixtures::TempDir dir;
    const WString file = WidePath(testing_support::WriteImage(dir, "other.jpg", Titled(u"Other file")));
    TestStream* other = TestStream::Create(ImageBytes(Titled(u"Other stream")));
    const std::string refused = corvel::ResultName(E_UNEXPECTED);
    for (size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE("calling back from " + calls[n - 1] + ", call " + std::to_string(n));
        std::string answers;
        stream->CallBack(static_cast<long>(n), [&] {
            const long live = TestStream::LiveCount();
            ULONG flags = 7;
            STAT_CHUNK stat;
            PROPVARIANT* value = nullptr;
            answers = corvel::ResultName(h.persistStream()->Load(other)) + " " +
                      corvel::ResultName(h.initializeWithStream()->Initialize(other, STGM_READ)) + " " +
                      corvel::ResultName(h.persist()->Load(file.c_str(), 0)) + " " +
                      corvel::ResultName(h->Init(0, 0, nullptr, &flags)) + " " +
                      corvel::ResultName(h->GetChunk(&stat)) + " " + corvel::ResultName(h->GetValue(&value)) + " ";
            WCHAR text[8];
            ULONG cwc = 8;
            answers += corvel::ResultName(h->GetText(&cwc, text));
            answers += " " + std::to_string(cwc);
            EXPECT_EQ(live, TestStream::LiveCount()) << "a stream was let go inside the harvest";
            EXPECT_EQ(7u, flags);
            EXPECT_EQ(nullptr, value);
        });
        ULONG flags = 7;
        HRESULT hr = h->Init(0, 0, nullptr, &flags);
        stream->CallBack(0, nullptr);
        std::string expected;
        for (int i = 0; i < 6; ++i) expected += refused + " ";
        EXPECT_EQ(expected + "FILTER_E_NO_MORE_TEXT 0", answers);
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(0u, flags);
        EXPECT_EQ(full, AllTexts(h));
        EXPECT_EQ(0u, h.peer().Chunk());
        EXPECT_FALSE(h.peer().ValueReturned());
        EXPECT_EQ(1u, stream->References()) << "the object's own";
        EXPECT_EQ(1u, other->References()) << "the refused bindings kept a reference";
        EXPECT_TRUE(LockIsFree(h.peer().Lock()));
    }
    // Still bound to the stream, and the refused Initialize calls used up no turn.
    LPOLESTR name = nullptr;
    EXPECT_HR(E_FAIL, h.persist()->GetCurFile(&name));
    EXPECT_HR(S_OK, h.initializeWithStream()->Initialize(other, STGM_READ));
    other->Release();
}

}  // namespace
