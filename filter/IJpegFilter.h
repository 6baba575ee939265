// The filter's primary interface: IUnknown's three methods and nothing more. It gives the
// object an identity of its own, declared in the type library.
#pragma once

#include "platform/Win32.h"

struct IJpegFilter : public IUnknown {};
