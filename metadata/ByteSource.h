// What every reader reads: bytes by offset, from memory or from whatever the caller adapts
// (the filter adapts a host's stream). Plain C++: no platform type crosses this line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvel {

class ByteSource {
public:
    // Copies up to cb bytes from offset into pv and returns how many: fewer at the end of the
    // bytes, 0 past it or on a failure.
    virtual size_t ReadAt(uint64_t offset, void* pv, size_t cb) = 0;
    // False when the bytes come in order only: then a read anywhere but where the last one
    // ended gives 0.
    virtual bool CanSeek() const = 0;

protected:
    ~ByteSource() = default;
};

// Bytes already in memory, which outlive the source.
class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, size_t cb) : m_data(static_cast<const uint8_t*>(data)), m_cb(cb) {}
    size_t ReadAt(uint64_t offset, void* pv, size_t cb) override;
    bool CanSeek() const override { return true; }

private:
    const uint8_t* m_data;
    size_t m_cb;
};

}  // namespace corvel
