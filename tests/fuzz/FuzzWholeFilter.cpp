// The whole filter with the Metadata setting on and every format the Formats setting names, on
// arbitrary file bytes: GDI+'s items and the item walk with the setting's decodings (UTF-8 in
// ASCII tags, the standard UserComment and the TIFF block's byte order it may need), the
// segment walk or the container walkers and the readers, then the Keywords value and the extra
// text chunk with their dedupe. Inputs of even length are bound
// by name (a memfd file opened by its /proc path), those of odd length by a memory stream.
// Checked: Init gives S_OK; the walk breaks none of IFilter's rules; the contents text has no
// NUL and is empty or ends in CR LF, and so does the extra text chunk; the Keywords value holds
// each keyword once; both stay within the texts' bounds.
//
// The stand-in's budget for values is 1 MiB here, not 16 MiB: enough for the longest contents
// text one APP1 segment gives (ten XP tags sharing one 64 KB value), at a few ms a load.
#include "filter/FormatsSetting.h"
#include "filter/IMetadataMode.h"
#include "filter/JpegFilter.h"
#include "metadata/Descriptive.h"
#include "platform/posix/GdiplusHooks.h"
#include "server/Module.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzWalk.h"
#include "tools/HostWalk.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

int g_fd = -1;
WString g_path;

bool EndsInLineEnd(const WString& text) {
    return text.size() >= 2 && text[text.size() - 2] == '\r' && text.back() == '\n';
}

void Harvest(IStream* stream) {
    void* pv = nullptr;
    FUZZ_CHECK(corvel::CreateFilterInstance(nullptr, IID_IFilter, &pv) == S_OK);
    auto* filter = static_cast<IFilter*>(pv);
    IMetadataMode* mode = nullptr;
    FUZZ_CHECK(filter->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&mode)) == S_OK);
    FUZZ_CHECK(mode->SetMetadataMode(TRUE) == S_OK);
    mode->Release();
    IFormatsMode* formats = nullptr;
    FUZZ_CHECK(filter->QueryInterface(IID_IFormatsMode, reinterpret_cast<void**>(&formats)) == S_OK);
    FUZZ_CHECK(formats->SetFormats(static_cast<DWORD>(corvel::FormatSet::All)) == S_OK);
    formats->Release();
    const corvel::FileRecord record = CheckedWalk(filter, stream, g_path);
    const WString& contents = record.chunks[0].text;
    for (size_t i = 1; i < record.chunks.size(); ++i) {
        const corvel::ChunkRecord& c = record.chunks[i];
        if (c.hasStrings) {
            // Keywords: each once, within the bounds (and XPKeywords' own list, one value).
            FUZZ_CHECK(c.strings.size() <= corvel::kMaxDescriptiveTexts + contents.size());
            FUZZ_CHECK(std::set<WString>(c.strings.begin(), c.strings.end()).size() == c.strings.size());
        }
        if (c.stat.flags != CHUNK_TEXT) continue;
        // The extra text chunk: at most every text kept, each followed by CR LF.
        FUZZ_CHECK(c.text.size() <= corvel::kMaxDescriptiveUnits + 2 * corvel::kMaxDescriptiveTexts);
        FUZZ_CHECK(c.text.find(WCHAR(0)) == WString::npos);
        FUZZ_CHECK(c.text.empty() || EndsInLineEnd(c.text));
    }
    FUZZ_CHECK(filter->Release() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fd = memfd_create("corvel-fuzz-whole", MFD_CLOEXEC);
    if (g_fd < 0) std::abort();
    std::string path = "/proc/self/fd/" + std::to_string(g_fd);
    g_path.assign(path.begin(), path.end());
    PalGdiplusSetValueBudget(1 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    if (size % 2 == 1) {
        IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
        FUZZ_CHECK(stream != nullptr);
        Harvest(stream);
        FUZZ_CHECK(stream->Release() == 0);
    } else {
        if (ftruncate(g_fd, 0) != 0) std::abort();
        for (size_t done = 0; done < size;) {
            ssize_t n = pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        Harvest(nullptr);
    }
    return 0;
}
