// Read once per process, as the Metadata setting is: a crawl's answers never change half-way.
#include "filter/FormatsSetting.h"

namespace corvel {

FormatSet ProcessFormats() {
    static const FormatSet s_formats = ReadFormatsSetting(0).formats;
    return s_formats;
}

}  // namespace corvel
