#include "filter/WrittenTexts.h"

namespace corvel {

HRESULT ReadWrittenTexts(IStream* pStream, WrittenTexts& out) {
    (void)pStream;
    (void)out;
    return S_OK;
}

}  // namespace corvel
