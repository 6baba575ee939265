/*
 * Turns reads by offset into stream calls: one that continues the last goes straight to Read, so
 * in-order reading needs no seek, and another offset seeks first.
 */
#include "filter/StreamBytes.h"

#include <algorithm>
#include <climits>
#include <cstdint>

StreamBytes::StreamBytes(IStream* pStream) : m_pStream(pStream) {
    ULARGE_INTEGER pos = {};
    LARGE_INTEGER zero = {};
    m_fSeekable = SUCCEEDED(m_pStream->Seek(zero, STREAM_SEEK_CUR, &pos));
    m_ullBase = pos.QuadPart;
}

StreamBytes::~StreamBytes() {
    if (m_fSeekable && m_fMoved) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(m_ullBase);
        m_pStream->Seek(to, STREAM_SEEK_SET, nullptr);
    }
}

size_t StreamBytes::ReadAt(uint64_t offset, void* pv, size_t cb) {
    if (offset != m_ullNext) {
        // Subtracting keeps the sum below from overflowing: with a base of 100, the largest offset
        // accepted is INT64_MAX - 100.
        if (!m_fSeekable || offset > static_cast<uint64_t>(INT64_MAX) - m_ullBase) return 0;
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(m_ullBase + offset);
        // Set before the seek, so the destructor restores the position even if the seek fails.
        m_fMoved = true;
        if (FAILED(m_pStream->Seek(to, STREAM_SEEK_SET, nullptr))) return 0;
        m_ullNext = offset;
        m_fEnded = false;
    } else if (m_fEnded) {
        return 0;
    }
    ULONG cbAsked = static_cast<ULONG>(std::min<size_t>(cb, ULONG_MAX));
    ULONG cbRead = 0;
    HRESULT hr = m_pStream->Read(pv, cbAsked, &cbRead);
    // A host may report more than was asked; the count returned must not exceed the caller's
    // buffer.
    cbRead = std::min(cbRead, cbAsked);
    m_fMoved = true;
    m_ullNext += cbRead;
    // A stream may give less than asked before its end; S_FALSE, a failure or nothing is the end.
    m_fEnded = FAILED(hr) || hr == S_FALSE || cbRead == 0;
    return cbRead;
}
