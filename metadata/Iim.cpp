// The IPTC IIM reader: Photoshop's image resources, resource 0x0404, and in it the IIM records
// (metadata/DescriptiveFields.h). The character set is 1:90's, else UTF-8 when the bytes are
// UTF-8, else the caller's legacy decoder.
#include "metadata/Iim.h"

#include "metadata/DescriptiveFields.h"

#include <algorithm>
#include <cstring>

namespace corvel {

namespace {

constexpr uint16_t kIptcResource = 0x0404;

uint32_t BigEndian(const uint8_t* p, size_t cb) {
    uint32_t v = 0;
    for (size_t i = 0; i < cb; ++i) v = (v << 8) | p[i];
    return v;
}

// Photoshop's own and the few other writers' resource signatures.
bool IsResourceSignature(const uint8_t* p, size_t cbLeft) {
    static constexpr const char* kSignatures[] = {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"};
    if (cbLeft < 4) return false;
    for (const char* s : kSignatures) {
        if (std::memcmp(p, s, 4) == 0) return true;
    }
    return false;
}

struct Layout {
    size_t dataAt;
    size_t cbData;
    size_t next;  // the next resource
};

// The end of the resources, or another resource.
bool Follows(const uint8_t* data, size_t cb, size_t at) {
    return at >= cb || IsResourceSignature(data + at, cb - at);
}

// Where the resource at `at` holds its data. Its name is a Pascal string padded to an even
// length, and its data is padded so too, but some writers leave either padding out: the first
// form whose data fits and is followed by the end or by another resource wins, else the first
// whose data fits (the walk then ends after it).
bool FindLayout(const uint8_t* data, size_t cb, size_t at, Layout& layout) {
    size_t nameAt = at + 6;
    if (nameAt >= cb) return false;
    size_t cbName = data[nameAt];
    size_t padded = nameAt + ((1 + cbName + 1) & ~size_t{1});
    size_t unpadded = nameAt + 1 + cbName;
    bool fFallback = false;
    Layout fallback = {};
    for (size_t sizeAt : {padded, unpadded}) {
        if (sizeAt + 4 > cb) continue;
        size_t cbData = BigEndian(data + sizeAt, 4);
        size_t dataAt = sizeAt + 4;
        if (cbData > cb - dataAt) continue;
        size_t end = dataAt + cbData;
        for (size_t next : {end + (cbData & 1), end}) {
            if (Follows(data, cb, next)) {
                layout = {dataAt, cbData, std::min(next, cb)};
                return true;
            }
        }
        if (!fFallback) {
            fallback = {dataAt, cbData, cb};
            fFallback = true;
        }
    }
    layout = fallback;
    return fFallback;
}

const IimRow* FindDataset(uint8_t dataset) {
    for (const IimRow& row : kIimDatasets) {
        if (row.dataset == dataset) return &row;
    }
    return nullptr;
}

// A byte of any ANSI code page below 0x80 is its ASCII character, as in UTF-8: such a value is
// widened as it is, without a conversion.
bool IsAscii(const uint8_t* p, size_t cb) {
    uint8_t any = 0;
    for (size_t i = 0; i < cb; ++i) any |= p[i];
    return any < 0x80;
}

Text16 Decode(const uint8_t* p, size_t cb, bool fUtf8, LegacyDecoder legacy) {
    const void* nul = std::memchr(p, 0, cb);
    if (nul != nullptr) cb = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
    while (cb != 0 && (p[cb - 1] == ' ' || p[cb - 1] == '\t' || p[cb - 1] == '\r' || p[cb - 1] == '\n')) --cb;
    while (cb != 0 && (p[0] == ' ' || p[0] == '\t' || p[0] == '\r' || p[0] == '\n')) ++p, --cb;
    Text16 text;
    if (cb == 0) return text;
    if (IsAscii(p, cb)) return Text16(p, p + cb);
    if (IsUtf8(p, cb)) AppendUtf8AsUtf16(p, cb, text);
    else legacy(p, cb, fUtf8, text);
    return text;
}

// ISO 2022's designations of UTF-8: ESC % G, and its levels 1 to 3, ESC % / G, H and I.
bool DeclaresUtf8(const uint8_t* p, size_t cb) {
    if (cb >= 3 && std::memcmp(p, "\x1B%G", 3) == 0) return true;
    return cb >= 4 && std::memcmp(p, "\x1B%/", 3) == 0 && p[3] >= 'G' && p[3] <= 'I';
}

struct Record {
    uint8_t record;
    uint8_t dataset;
    const uint8_t* value;
    size_t cb;
};

// The next record at `at`, or false at the end of the records or at damage.
bool NextRecord(const uint8_t* data, size_t cb, size_t& at, Record& record) {
    if (at + 5 > cb || data[at] != 0x1C) return false;
    record.record = data[at + 1];
    record.dataset = data[at + 2];
    size_t length = BigEndian(data + at + 3, 2);
    at += 5;
    if (length & 0x8000) {
        // An extended length: the low bits count the length's own bytes.
        size_t cbLength = length & 0x7FFF;
        if (cbLength == 0 || cbLength > 4 || cbLength > cb - at) return false;
        length = BigEndian(data + at, cbLength);
        at += cbLength;
    }
    if (length > cb - at) return false;
    record.value = data + at;
    record.cb = length;
    at += length;
    return true;
}

}  // namespace

namespace {

void ReadIimWithin(const uint8_t* data, size_t cb, LegacyDecoder legacy, DescriptiveTexts& out, DescriptiveRoom& room) {
    // 1:90 comes first in the envelope, but its meaning holds for the whole block.
    bool fUtf8 = false;
    Record record;
    for (size_t at = 0; NextRecord(data, cb, at, record);) {
        if (record.record == kIimEnvelopeRecord && record.dataset == kIimCharacterSet)
            fUtf8 = DeclaresUtf8(record.value, record.cb);
    }
    for (size_t at = 0; !room.Full() && NextRecord(data, cb, at, record);) {
        if (record.record != kIimApplicationRecord) continue;
        const IimRow* row = FindDataset(record.dataset);
        if (row == nullptr) continue;
        Text16 text = Decode(record.value, record.cb, fUtf8, legacy);
        if (!text.empty() && room.Take(text.size())) out.push_back(DescriptiveText{row->field, std::move(text)});
    }
}

}  // namespace

void ReadIim(const uint8_t* data, size_t cb, LegacyDecoder legacy, DescriptiveTexts& out) {
    DescriptiveRoom room(out);
    ReadIimWithin(data, cb, legacy, out, room);
}

void ReadPhotoshopIptc(std::string_view resources, LegacyDecoder legacy, DescriptiveTexts& out) {
    DescriptiveRoom room(out);  // one for all the 0x0404 resources
    auto data = reinterpret_cast<const uint8_t*>(resources.data());
    size_t cb = resources.size();
    for (size_t at = 0; IsResourceSignature(data + at, cb - at);) {
        Layout layout;
        if (!FindLayout(data, cb, at, layout)) return;
        if (std::memcmp(data + at, "8BIM", 4) == 0 && BigEndian(data + at + 4, 2) == kIptcResource) {
            ReadIimWithin(data + layout.dataAt, layout.cbData, legacy, out, room);
        }
        at = layout.next;
    }
}

}  // namespace corvel
