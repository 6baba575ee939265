// The stand-in's streams: reading in pieces and at the end, seeking, Stat, references and the
// refusals of a read-only stream, for the file stream and the memory stream alike; which files
// and modes a file stream opens with.
#include "platform/posix/Win32.h"
#include "tests/fixtures/FixtureBuilder.h"
#include "tests/support/ResultAssertions.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

using fixtures::Bytes;
using fixtures::TempDir;

namespace {

// ASCII paths only: the GDI+ tests cover names beyond ASCII.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Each byte is its offset plus 10, so a byte read back tells where it came from: offset 3 holds
// 13.
const Bytes kTen = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// The caller owns the one reference returned. A failed open is only recorded here, since a
// function returning a value can't use ASSERT; SetUp's null check then stops the test.
IStream* OpenFile(const std::string& path) {
    IStream* stream = nullptr;
    EXPECT_HR(S_OK, SHCreateStreamOnFileEx(Wide(path).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE,
                                           FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream));
    return stream;
}

// One row of the suite's parameter. make is a plain function pointer, so the lambdas below must
// capture nothing; it hands over a stream at offset 0 with one reference.
struct Kind {
    const char* name;
    IStream* (*make)(const TempDir& dir, const Bytes& bytes);
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// The names become part of the test names, so they must be unique and free of spaces;
// StatGivesTheSize also compares against "FileStream".
const Kind kKinds[] = {
    {"FileStream", [](const TempDir& dir, const Bytes& bytes) { return OpenFile(dir.File("ten.bin", bytes)); }},
    {"MemoryStream",
     [](const TempDir&, const Bytes& bytes) { return SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())); }},
};

class StreamTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        m_stream = GetParam().make(m_dir, kTen);
        ASSERT_NE(nullptr, m_stream);
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp has failed, so the stream may still be
        // null here.
        if (m_stream != nullptr) {
            // Zero holds only if the test gave back each reference it took, so a leaked or surplus
            // one shows up here.
            EXPECT_EQ(0u, m_stream->Release());
        }
    }

    // Asks for the offset by seeking zero bytes from the current one, which leaves the stream
    // where it is. The all-ones start value is no offset used here, so a Seek that reports nothing
    // is noticed.
    uint64_t Position() {
        ULARGE_INTEGER at;
        at.QuadPart = ~0ull;
        LARGE_INTEGER none;
        none.QuadPart = 0;
        EXPECT_HR(S_OK, m_stream->Seek(none, STREAM_SEEK_CUR, &at));
        return at.QuadPart;
    }

    // Destroyed with the fixture, after TearDown has released the stream, so the folder object
    // outlives the open file.
    TempDir m_dir;
    IStream* m_stream = nullptr;
};

TEST_P(StreamTest, ReadsInPiecesAndShortAtTheEnd) {
    // The rows share one stream and start at offsets 0, 4, 4, 8, 10 and 10. S_FALSE means fewer
    // bytes than asked for, so a read of zero bytes is S_OK even at the end.
    const struct {
        ULONG cb;
        HRESULT hr;
        Bytes bytes;
    } reads[] = {
        {4, S_OK, {10, 11, 12, 13}},
        {0, S_OK, {}},
        {4, S_OK, {14, 15, 16, 17}},
        {4, S_FALSE, {18, 19}},  // short: the end
        {4, S_FALSE, {}},
        {0, S_OK, {}},
    };
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        // Reads ask for at most 4 of the 8 bytes, so buffer[got] exists for a correct count, and
        // 0xEE is not among the stream's values.
        Bytes buffer(8, 0xEE);
        ULONG got = 99;
        EXPECT_HR(reads[i].hr, m_stream->Read(buffer.data(), reads[i].cb, &got));
        EXPECT_EQ(reads[i].bytes, Bytes(buffer.begin(), buffer.begin() + got));
        EXPECT_EQ(0xEE, buffer[got]) << "wrote past what it read";
    }
    EXPECT_EQ(10u, Position());
    ULONG got = 99;
    // A null buffer with a nonzero count is refused, and the count must still be set to 0 rather
    // than left at 99.
    EXPECT_HR(STG_E_INVALIDPOINTER, m_stream->Read(nullptr, 1, &got));
    EXPECT_EQ(0u, got);
}

// Each seek from where the one before left the stream; a failed one leaves it there.
TEST_P(StreamTest, SeeksFromEachOriginWithinBounds) {
    // The order of rows matters, as at is the absolute offset after each: 3, 3+4=7, 7-5=2, 10-1=9,
    // 10, then 25, which is allowed though past the end. From 25, moving -26 would give -1, and
    // adding LLONG_MAX would overflow a signed 64-bit offset; both are refused.
    const struct {
        const char* name;
        DWORD origin;
        LONGLONG move;
        HRESULT hr;
        uint64_t at;
    } seeks[] = {
        {"set", STREAM_SEEK_SET, 3, S_OK, 3},
        {"on", STREAM_SEEK_CUR, 4, S_OK, 7},
        {"back", STREAM_SEEK_CUR, -5, S_OK, 2},
        {"from the end", STREAM_SEEK_END, -1, S_OK, 9},
        {"to the end", STREAM_SEEK_END, 0, S_OK, 10},
        {"past the end", STREAM_SEEK_SET, 25, S_OK, 25},
        {"before the start", STREAM_SEEK_SET, -1, STG_E_INVALIDFUNCTION, 25},
        {"back past the start", STREAM_SEEK_CUR, -26, STG_E_INVALIDFUNCTION, 25},
        {"beyond any offset", STREAM_SEEK_CUR, LLONG_MAX, STG_E_INVALIDFUNCTION, 25},
        {"no such origin", 3, 0, STG_E_INVALIDFUNCTION, 25},
        {"to the start", STREAM_SEEK_SET, 0, S_OK, 0},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.name);
        LARGE_INTEGER move;
        move.QuadPart = s.move;
        ULARGE_INTEGER reported;
        reported.QuadPart = 77;
        EXPECT_HR(s.hr, m_stream->Seek(move, s.origin, &reported));
        // After a failure the reported value is left unchecked; only the stream's real position,
        // asked for next, is held to the table.
        if (SUCCEEDED(s.hr)) {
            EXPECT_EQ(s.at, reported.QuadPart);
        }
        EXPECT_EQ(s.at, Position());
        // What a read finds there: the byte at that offset, or the end.
        BYTE b = 0;
        ULONG got = 99;
        HRESULT hr = m_stream->Read(&b, 1, &got);
        if (s.at < kTen.size()) {
            EXPECT_HR(S_OK, hr);
            EXPECT_EQ(kTen[s.at], b);
            // The read moved the stream on by one, so step back or the next relative seek would
            // start a byte late: at offset 2 it reads 12, stands at 3 and returns to 2.
            move.QuadPart = -1;
            EXPECT_HR(S_OK, m_stream->Seek(move, STREAM_SEEK_CUR, nullptr));
        } else {
            // No step back is needed here: a read that gives nothing must leave the offset alone,
            // which the later rows expecting 25 rely on.
            EXPECT_HR(S_FALSE, hr);
            EXPECT_EQ(0u, got);
        }
    }
}

TEST_P(StreamTest, StatGivesTheSize) {
    const bool named = std::string(GetParam().name) == "FileStream";
    LARGE_INTEGER move;
    // Starting from offset 4 rather than 0 lets the last check notice a Stat that measures by
    // seeking and then rewinds to the start.
    move.QuadPart = 4;
    ASSERT_HR(S_OK, m_stream->Seek(move, STREAM_SEEK_SET, nullptr));
    for (DWORD flag : {STATFLAG_NONAME, STATFLAG_DEFAULT}) {
        SCOPED_TRACE(flag == STATFLAG_NONAME ? "no name" : "with name");
        STATSTG stat;
        // Filled with junk so that a field Stat fails to set can't pass by happening to be zero,
        // pwcsName above all.
        std::memset(&stat, 0xCD, sizeof stat);
        ASSERT_HR(S_OK, m_stream->Stat(&stat, flag));
        EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), stat.type);
        EXPECT_EQ(kTen.size(), stat.cbSize.QuadPart);
        EXPECT_EQ(0u, stat.grfLocksSupported);
        if (flag == STATFLAG_DEFAULT && named) {
            ASSERT_NE(nullptr, stat.pwcsName);
            EXPECT_EQ(Wide(m_dir.path() + "/ten.bin"), std::u16string(stat.pwcsName));
        } else {
            EXPECT_EQ(nullptr, stat.pwcsName);
        }
        // The name belongs to the caller and comes from the COM task allocator; freeing null does
        // nothing, so both flags can share this line.
        CoTaskMemFree(stat.pwcsName);
    }
    EXPECT_EQ(4u, Position()) << "Stat moved the stream";
    EXPECT_HR(STG_E_INVALIDPOINTER, m_stream->Stat(nullptr, STATFLAG_NONAME));
}

TEST_P(StreamTest, CountsReferencesOverItsInterfaces) {
    // The three interfaces must share one pointer, and each query adds one reference, so Release
    // goes from 2 back to 1.
    for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
        void* p = nullptr;
        ASSERT_HR(S_OK, m_stream->QueryInterface(*iid, &p));
        EXPECT_EQ(static_cast<void*>(m_stream), p);
        EXPECT_EQ(1u, static_cast<IUnknown*>(p)->Release());
    }
    // Starts non-null so that the null afterwards proves the failed query cleared it.
    void* p = m_stream;
    EXPECT_HR(E_NOINTERFACE, m_stream->QueryInterface(IID_IPersistStream, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_HR(E_POINTER, m_stream->QueryInterface(IID_IStream, nullptr));
    EXPECT_EQ(2u, m_stream->AddRef());
    EXPECT_EQ(1u, m_stream->Release());
    // TearDown's Release gives 0 and frees it (ASan: nothing leaks, nothing is used after).
}

TEST_P(StreamTest, RefusesToChange) {
    ULONG written = 99;
    EXPECT_HR(STG_E_ACCESSDENIED, m_stream->Write(kTen.data(), 2, &written));
    EXPECT_EQ(0u, written);
    ULARGE_INTEGER size;
    size.QuadPart = 2;
    EXPECT_HR(STG_E_ACCESSDENIED, m_stream->SetSize(size));
    // A copy of the pointer, non-null so that clearing it is visible; m_stream itself is
    // untouched.
    IStream* clone = m_stream;
    EXPECT_HR(E_NOTIMPL, m_stream->Clone(&clone));
    EXPECT_EQ(nullptr, clone);
    EXPECT_EQ(0u, Position());
    // Asking for 12 bytes gives all 10 and S_FALSE, which shows that neither the write nor the
    // resize to 2 took effect.
    Bytes buffer(12, 0);
    ULONG got = 0;
    EXPECT_HR(S_FALSE, m_stream->Read(buffer.data(), 12, &got));
    EXPECT_EQ(kTen, Bytes(buffer.begin(), buffer.begin() + got));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// ---- SHCreateStreamOnFileEx ---------------------------------------------------------------

TEST(FileStreamTest, OpensExistingFilesToReadOnly) {
    TempDir dir;
    const std::string file = dir.File("photo.jpg", kTen);
    const std::string fifo = dir.path() + "/pipe.jpg";
    // Nobody opens the other end, so a plain blocking open for reading would wait forever and hang
    // the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Serves as the template in one row and as the non-null start value of the output pointer in
    // all of them.
    IStream* other = SHCreateMemStream(kTen.data(), 1);
    // A high surrogate with no low one after it is not valid UTF-16, so the path has no exact
    // UTF-8 form.
    const std::u16string lone = Wide(file) + u"\xD800";
    const struct {
        const char* name;
        std::u16string path;
        DWORD mode;
        BOOL create;
        IStream* pattern;
        HRESULT hr;
    } cases[] = {
        {"read", Wide(file), STGM_READ, FALSE, nullptr, S_OK},
        {"read, sharing nothing", Wide(file), STGM_READ | STGM_SHARE_EXCLUSIVE, FALSE, nullptr, S_OK},
        {"read, sharing all", Wide(file), STGM_READ | STGM_SHARE_DENY_NONE, FALSE, nullptr, S_OK},
        {"missing file", Wide(dir.path() + "/missing.jpg"), STGM_READ, FALSE, nullptr,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"missing folder", Wide(dir.path() + "/none/photo.jpg"), STGM_READ, FALSE, nullptr,
         HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"file as a folder", Wide(file + "/photo.jpg"), STGM_READ, FALSE, nullptr,
         HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"folder", Wide(dir.path()), STGM_READ, FALSE, nullptr, E_ACCESSDENIED},
        {"FIFO, which must not block", Wide(fifo), STGM_READ, FALSE, nullptr, E_ACCESSDENIED},
        {"write", Wide(file), STGM_WRITE, FALSE, nullptr, E_ACCESSDENIED},
        {"read and write", Wide(file), STGM_READWRITE | STGM_SHARE_DENY_WRITE, FALSE, nullptr, E_ACCESSDENIED},
        {"create", Wide(dir.path() + "/new.jpg"), STGM_READ | STGM_CREATE, FALSE, nullptr, E_ACCESSDENIED},
        {"create if missing", Wide(dir.path() + "/new.jpg"), STGM_READ, TRUE, nullptr, E_ACCESSDENIED},
        {"transacted", Wide(file), STGM_READ | 0x00010000L, FALSE, nullptr, E_INVALIDARG},
        {"a template", Wide(file), STGM_READ, FALSE, other, E_INVALIDARG},
        {"lone surrogate", lone, STGM_READ, FALSE, nullptr, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so a refused open must itself write null.
        IStream* stream = other;
        EXPECT_HR(c.hr, SHCreateStreamOnFileEx(c.path.c_str(), c.mode, FILE_ATTRIBUTE_NORMAL, c.create, c.pattern,
                                               &stream));
        if (SUCCEEDED(c.hr)) {
            ASSERT_NE(nullptr, stream);
            EXPECT_EQ(0u, stream->Release());
        } else {
            EXPECT_EQ(nullptr, stream);
        }
    }
    // The struct keyword is needed because the function stat hides the type's name. The unchanged
    // size below shows that the refused write modes did not truncate the file.
    struct stat st;
    EXPECT_NE(0, stat((dir.path() + "/new.jpg").c_str(), &st)) << "a refused creation made the file";
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(kTen.size(), static_cast<size_t>(st.st_size));
    IStream* stream = other;
    EXPECT_HR(E_INVALIDARG, SHCreateStreamOnFileEx(nullptr, STGM_READ, 0, FALSE, nullptr, &stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_HR(E_INVALIDARG, SHCreateStreamOnFileEx(Wide(file).c_str(), STGM_READ, 0, FALSE, nullptr, nullptr));
    // Zero shows that the refused template row kept no reference to it.
    EXPECT_EQ(0u, other->Release());
}

// ---- SHCreateMemStream --------------------------------------------------------------------

TEST(MemoryStreamTest, HoldsACopyOfTheBytes) {
    Bytes bytes = kTen;
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_NE(nullptr, stream);
    // Overwrites the source after creation; a stream that only kept the pointer would now read
    // zeros.
    bytes.assign(bytes.size(), 0);
    Bytes buffer(10, 0);
    ULONG got = 0;
    // Exactly the 10 bytes that exist, so the result is S_OK; the end shows only when a read falls
    // short.
    EXPECT_HR(S_OK, stream->Read(buffer.data(), 10, &got));
    EXPECT_EQ(kTen, buffer);
    EXPECT_EQ(0u, stream->Release());

    // No bytes to copy: an empty stream, whatever the count says.
    for (const BYTE* init : {static_cast<const BYTE*>(nullptr), kTen.data()}) {
        // First null with a count of 5, then a valid pointer with a count of 0.
        stream = SHCreateMemStream(init, init == nullptr ? 5 : 0);
        ASSERT_NE(nullptr, stream);
        STATSTG stat;
        ASSERT_HR(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
        EXPECT_EQ(0u, stat.cbSize.QuadPart);
        got = 99;
        EXPECT_HR(S_FALSE, stream->Read(buffer.data(), 1, &got));
        EXPECT_EQ(0u, got);
        EXPECT_EQ(0u, stream->Release());
    }
}

}  // namespace
