#include "tools/FolderWalk.h"

namespace corvel {

namespace {
FormatSet g_imageFormats = FormatSet::None;
}  // namespace

void SetImageFormats(FormatSet formats) { g_imageFormats = formats; }

bool IsImageName(const NativeChar* name, size_t length) {
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif"};
    // The extension is what follows the last dot, as std::filesystem takes it: a name that is
    // only a dot and an extension (".jpg") has none.
    size_t dot = length;
    while (dot > 0 && name[dot - 1] != '.') --dot;
    if (dot <= 1) return false;
    --dot;
    for (const char* ext : kExtensions) {
        size_t i = 0;
        for (; dot + i < length && ext[i] != '\0'; ++i) {
            NativeChar c = name[dot + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<NativeChar>(c - 'A' + 'a');
            if (c != static_cast<NativeChar>(ext[i])) break;
        }
        if (dot + i == length && ext[i] == '\0') return true;
    }
    const FormatSet format = FormatOfExtension(name + dot, length - dot);
    return format != FormatSet::None && Contains(g_imageFormats, format);
}

}  // namespace corvel
