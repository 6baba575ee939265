// A host's stream as the readers' byte source: offset 0 is where the stream stood when the
// source was made, and the stream is put back there when the source goes. A stream that cannot
// tell its position cannot seek either, and is read in order. Its calls are the host's code:
// the caller runs the readers inside the fault guard.
#pragma once

#include "metadata/ByteSource.h"
#include "platform/Win32.h"

class StreamBytes final : public corvel::ByteSource {
public:
    explicit StreamBytes(IStream* pStream);
    ~StreamBytes();
    StreamBytes(const StreamBytes&) = delete;
    StreamBytes& operator=(const StreamBytes&) = delete;

    size_t ReadAt(uint64_t offset, void* pv, size_t cb) override;
    bool CanSeek() const override { return m_fSeekable; }

private:
    IStream* m_pStream;
    bool m_fSeekable;
    bool m_fMoved = false;
    bool m_fEnded = false;  // the last read reached the end, or failed, where m_ullNext is
    ULONGLONG m_ullBase = 0;
    uint64_t m_ullNext = 0;  // the stream's position, relative to m_ullBase
};
