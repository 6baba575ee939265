// Kernel and COM runtime services of the stand-in: critical sections, ANSI conversion,
// the system locale and the task allocator.
#include "platform/posix/TestHooks.h"
#include "platform/posix/Win32.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include <unistd.h>  // environ

// ---- critical sections ---------------------------------------------------------------------
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage), "storage too small");

// The storage is raw bytes, so this holds only between InitializeCriticalSection, which builds the
// mutex in them, and DeleteCriticalSection, which destroys it.
static std::recursive_mutex& MutexOf(LPCRITICAL_SECTION cs) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage));
}

// Recursive, because the thread that owns a critical section may enter it again; each entry then
// needs its own leave.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) { new (cs->storage) std::recursive_mutex(); }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs).~recursive_mutex(); }
void EnterCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs).lock(); }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs).unlock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return MutexOf(cs).try_lock() ? TRUE : FALSE; }

// ---- MultiByteToWideChar ---------------------------------------------------------------------
// Windows-1252 bytes 0x80..0x9F; the five undefined ones map to the C1 control of the same value,
// as Windows does.
static const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One byte gives exactly one unit, so a size query (cap 0) is answered with n without reading the
// input. A buffer that is too small gets 0 before anything is written.
static int DecodeCp1252(const unsigned char* in, size_t n, LPWSTR out, int cap) {
    if (cap == 0) return static_cast<int>(n);
    if (n > static_cast<size_t>(cap)) return 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = in[i];
        // Only 0x80..0x9F needs the table: 0x80 takes entry 0, U+20AC, while 0xE9 is already
        // U+00E9.
        out[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return static_cast<int>(n);
}

// UTF-8 with invalid sequences replaced by U+FFFD, as Windows does without MB_ERR_INVALID_CHARS.
static int DecodeUtf8(const unsigned char* in, size_t n, LPWSTR out, int cap) {
    size_t count = 0;
    // Counts units whether or not there is a buffer, so a size query (cap 0) and the conversion
    // take the same path and agree. False means the buffer is full; the units before that stay
    // written.
    auto put = [&](char16_t u) -> bool {
        if (cap != 0) {
            if (count >= static_cast<size_t>(cap)) return false;
            out[count] = u;
        }
        ++count;
        return true;
    };
    for (size_t i = 0; i < n;) {
        unsigned char b = in[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            // The number of continuation bytes the lead byte calls for. Stray continuation bytes
            // and the leads 0xC0 and 0xC1, which could only start overlong forms, get 0 and become
            // one U+FFFD each.
            size_t need = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
            // The 0xE0 test above also takes in 0xF5..0xFF, which start no valid sequence.
            if (b >= 0xF5) need = 0;
            uint32_t v = need == 3 ? b & 0x07 : need == 2 ? b & 0x0F : b & 0x1F;
            size_t k = 0;
            while (k < need && i + 1 + k < n && (in[i + 1 + k] & 0xC0) == 0x80) {
                v = (v << 6) | (in[i + 1 + k] & 0x3F);
                ++k;
            }
            if (need != 0 && k == need) {
                // Two-byte overlongs are already excluded by their lead byte. A complete but
                // invalid sequence is consumed whole: E0 80 80 gives v = 0 and a single U+FFFD.
                bool overlong = (need == 2 && v < 0x800) || (need == 3 && v < 0x10000);
                bool surrogate = v >= 0xD800 && v < 0xE000;
                if (!overlong && !surrogate && v <= 0x10FFFF) cp = v;
                len = 1 + need;
            } else {
                // Only the lead and the continuation bytes that matched are skipped, so the byte
                // that broke the sequence is decoded by itself: E2 82 41 gives U+FFFD, then "A".
                len = 1 + k;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // A surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and lower
            // ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            if (!put(static_cast<char16_t>(0xD800 + (cp >> 10))) || !put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))))
                return 0;
        } else if (!put(static_cast<char16_t>(cp))) {
            return 0;
        }
    }
    return static_cast<int>(count);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    // Every rejected call returns 0, and so does any nonzero flag.
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || dwFlags != 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr))
        return 0;
    auto in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    // With -1 the terminator is converted and counted too: "de" gives 3. With an explicit length
    // the output gets no terminator of its own.
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    switch (CodePage) {
    case CP_ACP:
        return DecodeCp1252(in, n, lpWideCharStr, cchWideChar);
    case CP_UTF8:
        return DecodeUtf8(in, n, lpWideCharStr, cchWideChar);
    default:
        return 0;
    }
}

// ---- GetSystemDefaultLCID ----------------------------------------------------------------------
namespace {

struct Locale {
    const char* name;
    LCID lcid;
};

// Full names first, so that "pt_BR" wins over the bare language "pt".
const Locale kLocales[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"de_DE", 0x0407},
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C}, {"fr_BE", 0x080C},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"it_IT", 0x0410}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"nl_NL", 0x0413}, {"sv_SE", 0x041D}, {"da_DK", 0x0406}, {"nb_NO", 0x0414}, {"fi_FI", 0x040B},
    {"pl_PL", 0x0415}, {"cs_CZ", 0x0405}, {"hu_HU", 0x040E}, {"ru_RU", 0x0419}, {"uk_UA", 0x0422},
    {"tr_TR", 0x041F}, {"el_GR", 0x0408}, {"he_IL", 0x040D}, {"ar_SA", 0x0401}, {"ja_JP", 0x0411},
    {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"en", 0x0409}, {"de", 0x0407},
    {"fr", 0x040C}, {"es", 0x0C0A}, {"it", 0x0410}, {"pt", 0x0816}, {"nl", 0x0413},
    {"sv", 0x041D}, {"pl", 0x0415}, {"ru", 0x0419}, {"ja", 0x0411}, {"ko", 0x0412},
    {"zh", 0x0804}};

// The first match in table order wins. "de_LU.UTF-8" matches no full name, then "de" followed by
// an underscore, and gives 0x0407; "C" matches nothing and gets the en_US value.
LCID LookUpLocale(const char* env) {
    for (const Locale& l : kLocales) {
        size_t n = std::strlen(l.name);
        // "de_DE", "de_DE.UTF-8", "de_DE@euro" and, for bare languages, "de" itself.
        if (std::strncmp(env, l.name, n) == 0 && (env[n] == '\0' || env[n] == '.' || env[n] == '@' ||
                                                 (n == 2 && env[n] == '_')))
            return l.lcid;
    }
    return 0x0409;
}

}  // namespace

LCID GetSystemDefaultLCID() {
    // One pass over the environment for both names, as getenv would make two.
    const char* lcAll = nullptr;
    const char* lang = nullptr;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* entry = *e;
        if (entry[0] != 'L') continue;
        if (lcAll == nullptr && std::strncmp(entry, "LC_ALL=", 7) == 0) lcAll = entry + 7;
        else if (lang == nullptr && std::strncmp(entry, "LANG=", 5) == 0) lang = entry + 5;
    }
    // An empty LC_ALL counts as unset and lets LANG decide.
    const char* env = lcAll != nullptr && *lcAll != '\0' ? lcAll : lang;
    if (env == nullptr) return 0x0409;
    // The environment is read on every call; only the lookup of an unchanged name is saved.
    __attribute__((tls_model("initial-exec"))) thread_local char t_name[64] = {};
    __attribute__((tls_model("initial-exec"))) thread_local LCID t_lcid = 0;
    // Zero marks an empty cache, as no locale in the table has that value. The cache is per
    // thread, so it needs no lock.
    if (t_lcid != 0 && std::strncmp(env, t_name, sizeof t_name) == 0) return t_lcid;
    LCID lcid = LookUpLocale(env);
    // Only a name that fits with its terminator is cached; a longer one is looked up on each call
    // and leaves the earlier entry in place.
    if (std::strlen(env) < sizeof t_name) {
        std::strcpy(t_name, env);
        t_lcid = lcid;
    }
    return lcid;
}

// ---- task allocator ----------------------------------------------------------------------------
static std::atomic<long> g_failAt{0};
static std::atomic<long> g_allocations{0};
static std::atomic<long> g_live{0};

void PalFailTaskAllocation(long n) { g_failAt.store(n); }
long PalTaskAllocationCount() { return g_allocations.load(); }
long PalTaskAllocationsLive() { return g_live.load(); }

// Requests are counted before the outcome is known, so g_allocations includes failed ones while
// g_live does not.
LPVOID CoTaskMemAlloc(size_t cb) {
    g_allocations.fetch_add(1);
    long at = g_failAt.load();
    if (at > 0) {
        // Counts down to the failing call: set to 3, two calls pass and the third takes the 1 and
        // fails, leaving 0, which is off. The value fetch_sub returns decides, so among concurrent
        // callers just one sees the 1.
        long left = g_failAt.fetch_sub(1);
        if (left == 1) return nullptr;
    }
    // malloc(0) may return null, which a caller would take for a failure.
    void* pv = std::malloc(cb != 0 ? cb : 1);
    if (pv != nullptr) g_live.fetch_add(1);
    return pv;
}

void CoTaskMemFree(LPVOID pv) {
    // Freeing null is allowed and must not lower the live count.
    if (pv != nullptr) g_live.fetch_sub(1);
    std::free(pv);
}

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) return S_OK;
    switch (pvar->vt) {
    case VT_EMPTY:
    case VT_I4:
        break;
    case VT_LPSTR:
        CoTaskMemFree(pvar->pszVal);
        break;
    case VT_LPWSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_VECTOR | VT_LPWSTR:
        // The strings go before the array that holds their pointers.
        for (ULONG i = 0; i < pvar->calpwstr.cElems; ++i) CoTaskMemFree(pvar->calpwstr.pElems[i]);
        CoTaskMemFree(pvar->calpwstr.pElems);
        break;
    default:
        // An unsupported type is left as it was, with nothing freed.
        return E_INVALIDARG;
    }
    // Zeroing makes the type VT_EMPTY and drops the freed pointers, so clearing again frees
    // nothing twice.
    std::memset(pvar, 0, sizeof(*pvar));
    return S_OK;
}
