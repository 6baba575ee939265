// The item walk on arbitrary property item records, laid out in one block as GDI+ hands
// them over (records, then their values; the block allocated to the byte, so ASan sees any
// read past a value). The object is then read as a host reads it. Checked: the contents text
// is the concatenation of every harvested item's text, each followed by CR LF (of a
// first-only tag, only the first item counts), read whole through GetText in pieces of the
// given size; it holds no NUL; each value is empty or one of its lines.
#include "filter/JpegFilter.h"
#include "server/Module.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/ItemRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

const WCHAR kCrLf[] = {'\r', '\n', 0};

// The tag table's row for an id, read down the rows rather than through the filter's lookup.
const corvel::TagRow* RowOf(PROPID id) {
    for (const corvel::TagRow& row : corvel::kTags) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

WString ExpectedContents(const PropertyItem* items, size_t count) {
    WString out;
    bool taken[corvel::kTagCount] = {};
    for (size_t i = 0; i < count; ++i) {
        const PropertyItem& item = items[i];
        if (item.type != PropertyTagTypeByte && item.type != PropertyTagTypeASCII) continue;
        const corvel::TagRow* tag = RowOf(item.id);
        if (tag == nullptr) continue;
        if (tag->fFirstOnly) {
            if (taken[tag - corvel::kTags]) continue;
            taken[tag - corvel::kTags] = true;
        }
        WString text = JpegFilter::PropertyItemText(item.type, item.value, item.length);
        if (!text.empty()) out += text + kCrLf;
    }
    return out;
}

// A value must be empty or a whole line of the contents.
bool IsLineOf(const WString& value, const WString& contents) {
    if (value.empty()) return true;
    WString line = value + kCrLf;
    for (size_t at = contents.find(line); at != WString::npos; at = contents.find(line, at + 1)) {
        if (at == 0 || (at >= 2 && contents[at - 2] == '\r' && contents[at - 1] == '\n')) return true;
    }
    return false;
}

WString ReadValue(IFilter* filter) {
    PROPVARIANT* pv = nullptr;
    FUZZ_CHECK(filter->GetValue(&pv) == S_OK);
    FUZZ_CHECK(pv->vt == VT_LPWSTR && pv->pwszVal != nullptr);
    WString text = pv->pwszVal;
    PropVariantClear(pv);
    CoTaskMemFree(pv);
    FUZZ_CHECK(filter->GetValue(&pv) == FILTER_E_NO_MORE_VALUES);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ItemInput input = fuzzing::DecodeItems(data, size);
    size_t count = input.items.size();
    size_t cbValues = 0;
    for (const fuzzing::Item& item : input.items) cbValues += item.value.size();
    size_t cbBlock = count * sizeof(PropertyItem) + cbValues;
    auto* block = static_cast<PropertyItem*>(std::malloc(cbBlock != 0 ? cbBlock : 1));
    FUZZ_CHECK(block != nullptr);
    auto* value = reinterpret_cast<uint8_t*>(block + count);
    for (size_t i = 0; i < count; ++i) {
        const fuzzing::Item& item = input.items[i];
        block[i].id = item.id;
        block[i].type = item.type;
        block[i].length = static_cast<ULONG>(item.value.size());
        block[i].value = item.value.empty() ? nullptr : value;
        if (!item.value.empty()) std::memcpy(value, item.value.data(), item.value.size());
        value += item.value.size();
    }

    void* pv = nullptr;
    FUZZ_CHECK(corvel::CreateFilterInstance(nullptr, IID_IFilter, &pv) == S_OK);
    auto* filter = static_cast<IFilter*>(pv);
    try {
        static_cast<JpegFilter*>(filter)->WalkItems(block, static_cast<UINT>(count));
    } catch (const std::bad_alloc&) {
        filter->Release();
        std::free(block);
        return 0;
    }
    WString expected = ExpectedContents(block, count);
    std::free(block);

    STAT_CHUNK stat;
    FUZZ_CHECK(filter->GetChunk(&stat) == S_OK && stat.idChunk == 1);
    WString contents;
    std::vector<WCHAR> buffer(input.cwcBuffer);
    for (;;) {
        ULONG cwc = input.cwcBuffer;
        HRESULT hr = filter->GetText(&cwc, buffer.data());
        if (hr == FILTER_E_NO_MORE_TEXT) {
            FUZZ_CHECK(cwc == 0 && contents.empty());
            break;
        }
        FUZZ_CHECK(hr == S_OK || hr == FILTER_S_LAST_TEXT);
        FUZZ_CHECK(cwc <= input.cwcBuffer && (cwc != 0 || hr == FILTER_S_LAST_TEXT));
        contents.append(buffer.data(), cwc);
        if (hr == FILTER_S_LAST_TEXT) break;
        FUZZ_CHECK(cwc == input.cwcBuffer);
    }
    FUZZ_CHECK(contents == expected);
    FUZZ_CHECK(contents.find(WCHAR(0)) == WString::npos);
    FUZZ_CHECK(contents.empty() || (contents.size() >= 2 && contents.compare(contents.size() - 2, 2, kCrLf) == 0));

    for (ULONG id = 2; id <= 1 + corvel::kValueCount; ++id) {
        FUZZ_CHECK(filter->GetChunk(&stat) == S_OK && stat.idChunk == id);
        FUZZ_CHECK(IsLineOf(ReadValue(filter), contents));
    }
    FUZZ_CHECK(filter->GetChunk(&stat) == FILTER_E_END_OF_CHUNKS);
    FUZZ_CHECK(filter->Release() == 0);
    return 0;
}
