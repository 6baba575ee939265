// The item-walk fuzzer's input format, shared with the seed generator so that seeds are
// records the fuzzer reads back as written.
//
//   byte 0       GetText buffer size - 1 (1 to 256 characters)
//   then items:  selector (below 0xE0: the id of tag table row selector modulo the row count;
//                else a 16-bit id follows, little-endian), type (taken modulo 13), length (one
//                byte; 0xFF: a 16-bit length follows), then that many value bytes (fewer at the end).
#pragma once

#include "filter/Fields.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

struct Item {
    uint16_t id;
    uint16_t type;
    std::vector<uint8_t> value;
};

struct ItemInput {
    unsigned cwcBuffer = 1;
    std::vector<Item> items;
};

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool Empty() const { return m_p == m_end; }
    uint8_t Byte() { return m_p != m_end ? *m_p++ : 0; }
    uint16_t Word() {
        uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | Byte() << 8);
    }
    std::vector<uint8_t> Take(size_t n) {
        size_t left = static_cast<size_t>(m_end - m_p);
        if (n > left) n = left;
        std::vector<uint8_t> out(m_p, m_p + n);
        m_p += n;
        return out;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

inline ItemInput DecodeItems(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    ItemInput out;
    out.cwcBuffer = in.Byte() + 1u;
    while (!in.Empty()) {
        Item item;
        uint8_t selector = in.Byte();
        item.id = selector < 0xE0 ? static_cast<uint16_t>(corvel::kTags[selector % corvel::kTagCount].id)
                                  : in.Word();
        item.type = in.Byte() % 13;
        size_t length = in.Byte();
        if (length == 0xFF) length = in.Word();
        item.value = in.Take(length);
        out.items.push_back(std::move(item));
    }
    return out;
}

inline std::vector<uint8_t> EncodeItems(const ItemInput& input) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(input.cwcBuffer - 1)};
    for (const Item& item : input.items) {
        const corvel::TagRow* tag = corvel::FindTag(item.id);
        if (tag != nullptr) {
            out.push_back(static_cast<uint8_t>(tag - corvel::kTags));
        } else {
            out.push_back(0xE0);
            out.push_back(static_cast<uint8_t>(item.id));
            out.push_back(static_cast<uint8_t>(item.id >> 8));
        }
        out.push_back(static_cast<uint8_t>(item.type));
        if (item.value.size() < 0xFF) {
            out.push_back(static_cast<uint8_t>(item.value.size()));
        } else {
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(item.value.size()));
            out.push_back(static_cast<uint8_t>(item.value.size() >> 8));
        }
        out.insert(out.end(), item.value.begin(), item.value.end());
    }
    return out;
}

}  // namespace fuzzing
