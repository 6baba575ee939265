// The stand-in's streams: read-only, over a file or over a copy of some bytes. The two share
// the COM object, the seek pointer and the refusals; they differ in where the bytes live.
#include "platform/posix/Files.h"
#include "platform/posix/Win32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Implements a reference-counted read-only IStream on top of three virtuals: ReadAt, Size and
// Name. Read and Seek keep the position here and hand it to ReadAt as an absolute offset, so the
// derived classes hold no seek state. Calls that would write are refused. The object starts with
// one reference that belongs to its creator and deletes itself when Release takes the count to 0.
// Only that count is changed atomically; the position is a plain field, so threads sharing a
// stream must take turns.
class ReadOnlyStream : public IStream {
public:
    // ---- IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
        *ppvObject = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local, as the member is gone once the object has deleted
        // itself.
        LONG cRef = InterlockedDecrement(&m_cRef);
        if (cRef == 0) delete this;
        return static_cast<ULONG>(cRef);
    }

    // ---- ISequentialStream
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        ULONG got = 0;
        HRESULT hr = ReadAt(m_position, static_cast<BYTE*>(pv), cb, got);
        // Moves on by what was really read, even when the read failed part way, so the position
        // agrees with the count given to the caller.
        m_position += got;
        if (pcbRead != nullptr) *pcbRead = got;
        if (FAILED(hr)) return hr;
        // A short read is a success with S_FALSE, the sign of the end of the stream. A request for
        // 0 bytes gives S_OK, even at the end.
        return got < cb ? S_FALSE : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* pcbWritten) override {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        return STG_E_ACCESSDENIED;
    }

    // ---- IStream
    // The position stays as it was when the seek fails.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        uint64_t base = 0;
        switch (dwOrigin) {
            case STREAM_SEEK_SET: break;
            case STREAM_SEEK_CUR: base = m_position; break;
            case STREAM_SEEK_END: {
                // The size is asked for at each seek from the end, so for a file it is the present
                // one.
                HRESULT hr = Size(base);
                if (FAILED(hr)) return hr;
                break;
            }
            default: return STG_E_INVALIDFUNCTION;
        }
        // Positions stay within LONGLONG, so that SEEK_CUR can always name the way back.
        LONGLONG to = 0;
        // From position 10 a move of -4 gives 6, while -11 gives a negative result and is refused.
        // Going past the end is allowed; a read there returns no bytes and S_FALSE.
        if (__builtin_add_overflow(static_cast<LONGLONG>(base), dlibMove.QuadPart, &to) || to < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        m_position = static_cast<uint64_t>(to);
        if (plibNewPosition != nullptr) plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override {
        // Both counts are set to 0 although nothing is copied, so a caller that looks at them
        // anyway finds a true value. Copying has to be done with Read.
        if (pcbRead != nullptr) pcbRead->QuadPart = 0;
        if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
        return E_NOTIMPL;
    }

    // Direct mode: nothing is ever pending.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    // No times are kept; a file stream names its file unless STATFLAG_NONAME.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
        // Clears the times and the name pointer, so on a later error or for an unnamed stream the
        // caller finds null and has nothing to free.
        std::memset(pstatstg, 0, sizeof *pstatstg);
        uint64_t size = 0;
        HRESULT hr = Size(size);
        if (FAILED(hr)) return hr;
        const std::u16string* name = Name();
        if ((grfStatFlag & STATFLAG_NONAME) == 0 && name != nullptr) {
            size_t bytes = (name->size() + 1) * sizeof(WCHAR);
            // The name, with its NUL, is a new block that belongs to the caller, who releases it
            // with CoTaskMemFree.
            pstatstg->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (pstatstg->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(pstatstg->pwcsName, name->c_str(), bytes);
        }
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = size;
        pstatstg->grfMode = m_grfMode;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
        if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        return E_NOTIMPL;
    }

protected:
    explicit ReadOnlyStream(DWORD grfMode) : m_grfMode(grfMode) {}
    // Protected, so that code outside can't delete a stream directly and must go through Release.
    virtual ~ReadOnlyStream() = default;

    // Reads up to cb bytes at `at`; fewer only at the end. `got` holds what was read, on failure too.
    virtual HRESULT ReadAt(uint64_t at, BYTE* to, ULONG cb, ULONG& got) = 0;
    // Returns a result because a file may fail to report its size; Seek and Stat pass that failure
    // on.
    virtual HRESULT Size(uint64_t& size) = 0;
    virtual const std::u16string* Name() const { return nullptr; }

private:
    volatile LONG m_cRef = 1;
    uint64_t m_position = 0;
    DWORD m_grfMode;
};

// A stream over an open descriptor, which it owns and closes when the last reference goes. It
// keeps its own copy of the file name for Stat.
class FileStream final : public ReadOnlyStream {
public:
    // Takes over the descriptor.
    FileStream(int fd, std::u16string&& name, DWORD grfMode)
        : ReadOnlyStream(grfMode), m_fd(fd), m_name(std::move(name)) {}

private:
    ~FileStream() override { close(m_fd); }

    HRESULT ReadAt(uint64_t at, BYTE* to, ULONG cb, ULONG& got) override {
        // Far past the end the offset would overflow off_t; there is nothing there to read.
        cb = static_cast<ULONG>(std::min<uint64_t>(cb, INT64_MAX - at));
        // The limit above can't wrap, since Seek keeps the position at or below INT64_MAX. Two
        // bytes short of that limit, a request for 10 is cut to 2.
        size_t cbRead = 0;
        bool ok = ReadFileAt(m_fd, to, cb, at, cbRead);
        // Set before the result is judged, so that bytes read ahead of an error still count.
        got = static_cast<ULONG>(cbRead);
        return ok ? S_OK : STG_E_READFAULT;
    }

    HRESULT Size(uint64_t& size) override {
        struct stat st;
        if (fstat(m_fd, &st) != 0) return STG_E_READFAULT;
        size = static_cast<uint64_t>(st.st_size);
        return S_OK;
    }

    const std::u16string* Name() const override { return &m_name; }

    int m_fd;
    std::u16string m_name;
};

// A stream over a block of bytes that it owns and that never changes, so neither reading nor
// asking for the size can fail.
class MemoryStream final : public ReadOnlyStream {
public:
    // Takes over the bytes (new[]).
    MemoryStream(BYTE* data, UINT size) : ReadOnlyStream(STGM_READ), m_data(data), m_size(size) {}

private:
    ~MemoryStream() override { delete[] m_data; }

    HRESULT ReadAt(uint64_t at, BYTE* to, ULONG cb, ULONG& got) override {
        // The first test guards the subtraction, which is unsigned and would wrap past the end.
        // With 10 bytes, a request for 5 at offset 8 gets 2.
        got = at >= m_size ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, m_size - at));
        if (got != 0) std::memcpy(to, m_data + at, got);
        return S_OK;
    }

    HRESULT Size(uint64_t& size) override {
        size = m_size;
        return S_OK;
    }

    BYTE* m_data;
    UINT m_size;
};

// Windows tells a missing folder from a missing file; ENOENT says either.
HRESULT MissingFileError(const std::string& path) {
    // Tells the two cases apart by whether the containing folder exists: for "a/b.txt" it looks at
    // "a", for "/b.txt" at the root. A bare name lies in the current folder, so only the file can
    // be missing.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    struct stat st;
    std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    bool found = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return HRESULT_FROM_WIN32(found ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

// Takes the error number as an argument, since the stat in MissingFileError may overwrite errno.
HRESULT OpenError(int error, const std::string& path) {
    switch (error) {
        case ENOENT: return MissingFileError(path);
        case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES: case EPERM: case EISDIR: return E_ACCESSDENIED;
        case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        case EMFILE: case ENFILE: return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
        case ENOMEM: return E_OUTOFMEMORY;
        default: return E_FAIL;
    }
}

// Sharing modes are accepted but not enforced: POSIX open has no counterpart to them.
constexpr DWORD kShareFlags = STGM_SHARE_DENY_NONE | STGM_SHARE_DENY_READ | STGM_SHARE_DENY_WRITE |
                              STGM_SHARE_EXCLUSIVE;

}  // namespace

HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD /*dwAttributes: for new files*/,
                               BOOL fCreate, IStream* pstmTemplate, IStream** ppstm) {
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    if (pszFile == nullptr || pstmTemplate != nullptr) return E_INVALIDARG;
    // Any wish to write is refused as access denied, ahead of the check for unknown flags, which
    // is an argument error.
    if ((grfMode & (STGM_WRITE | STGM_READWRITE | STGM_CREATE)) != 0 || fCreate) return E_ACCESSDENIED;
    if ((grfMode & ~kShareFlags) != 0) return E_INVALIDARG;  // transacted, delete on release, ...

    std::string path;
    std::u16string name;
    // Running out of memory must come back as an HRESULT; an exception must not leave a COM-style
    // function.
    try {
        if (!FileNameToUtf8(pszFile, path)) return E_INVALIDARG;
        name = pszFile;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Non-blocking, so that a FIFO cannot stall the open; a regular file ignores the flag.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return OpenError(errno, path);
    struct stat st;
    // Opening a folder for reading succeeds on POSIX, so the type has to be checked afterwards.
    // Checking the open descriptor rather than the path makes sure it is the same file.
    HRESULT hr = fstat(fd, &st) != 0 ? E_FAIL : S_ISREG(st.st_mode) ? S_OK : E_ACCESSDENIED;
    FileStream* stream = SUCCEEDED(hr) ? new (std::nothrow) FileStream(fd, std::move(name), grfMode) : nullptr;
    if (SUCCEEDED(hr) && stream == nullptr) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // On this path no stream was made, so the descriptor still belongs to this function. Once
        // a FileStream exists, its destructor does the closing.
        close(fd);
        return hr;
    }
    *ppstm = stream;  // the caller owns the one reference
    return S_OK;
}

IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit) {
    // A null pointer gives an empty stream, whatever cbInit says.
    UINT size = pInit != nullptr ? cbInit : 0;
    BYTE* data = new (std::nothrow) BYTE[size != 0 ? size : 1];
    if (data == nullptr) return nullptr;
    if (size != 0) std::memcpy(data, pInit, size);
    MemoryStream* stream = new (std::nothrow) MemoryStream(data, size);
    // The stream takes over the bytes only if it was constructed; otherwise they are freed here.
    if (stream == nullptr) delete[] data;
    return stream;  // the caller owns the one reference
}
