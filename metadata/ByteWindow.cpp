#include "metadata/ByteWindow.h"

#include <algorithm>
#include <cstring>

namespace corvel {

size_t MemorySource::ReadAt(uint64_t offset, void* pv, size_t cb) {
    if (offset >= m_cb) return 0;
    size_t n = std::min(cb, static_cast<size_t>(m_cb - offset));
    std::memcpy(pv, m_data + offset, n);
    return n;
}

ByteWindow::ByteWindow(ByteSource& source, size_t cbReadAhead, size_t cbBlock)
    : m_source(source), m_cbReadAhead(cbReadAhead), m_cbBlock(cbBlock), m_fSeekable(source.CanSeek()) {}

const uint8_t* ByteWindow::Get(uint64_t offset, size_t cb) {
    if (offset < m_start || offset - m_start > m_cbHeld || cb > m_cbHeld - (offset - m_start)) {
        if (!Fill(offset, cb)) return nullptr;
    }
    return m_buffer.get() + (offset - m_start);
}

// Makes the window start at offset and hold at least cb bytes, keeping what it already holds
// from there on, so that a payload that runs past the last read costs one read of its rest.
// The buffer is not cleared: only bytes read into it are ever handed out.
bool ByteWindow::Fill(uint64_t offset, size_t cb) {
    size_t cbWant = m_fSeekable ? (cb / m_cbReadAhead + 1) * m_cbReadAhead : std::max(cb, m_cbBlock);
    if (cbWant < cb) return false;  // cb near SIZE_MAX
    size_t cbKept = 0;
    const uint64_t heldEnd = m_start + m_cbHeld;
    if (offset >= m_start && offset <= heldEnd && heldEnd == m_next) {
        cbKept = static_cast<size_t>(heldEnd - offset);
    } else if (offset != m_next && !m_fSeekable) {
        m_cbHeld = 0;
        return false;
    }
    const uint8_t* kept = cbKept != 0 ? m_buffer.get() + (offset - m_start) : nullptr;
    if (cbWant > m_cbCapacity) {
        std::unique_ptr<uint8_t[]> larger(new uint8_t[cbWant]);
        if (cbKept != 0) std::memcpy(larger.get(), kept, cbKept);
        m_buffer = std::move(larger);
        m_cbCapacity = cbWant;
    } else if (cbKept != 0) {
        std::memmove(m_buffer.get(), kept, cbKept);
    }
    m_start = offset;
    m_cbHeld = cbKept;
    m_next = offset + cbKept;
    // A source may give less than asked before its end.
    while (m_cbHeld < cbWant) {
        size_t cbRead = m_source.ReadAt(m_next, m_buffer.get() + m_cbHeld, cbWant - m_cbHeld);
        if (cbRead == 0) break;
        m_cbHeld += cbRead;
        m_next += cbRead;
    }
    return cb <= m_cbHeld;
}

}  // namespace corvel
