// An XMP sidecar (.xmp beside a raw file): the whole file is one packet.
#pragma once

#include "metadata/Containers.h"

namespace corvel {

// Keeps the whole file as xmp when it holds at most kMaxContainerXmp bytes; a larger one gives
// nothing (a cut packet would not be well formed). The packet is not checked here: the XMP
// reader does that. Read in pieces as the file goes, never past the bound and a piece.
void ReadXmpSidecar(ByteSource& source, ContainerPayloads& out);

}  // namespace corvel
