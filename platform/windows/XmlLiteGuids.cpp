// IID_IXmlReader: xmllite.h declares it, and no library of mingw-w64's defines it.
#include <initguid.h>

#include "platform/Win32.h"
