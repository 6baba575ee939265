// The few GDI+ flat-API calls the harvest makes, declared once for both builds.
// On Windows they bind to gdiplus.dll; natively the stand-in implements them.
#pragma once

#include "platform/Win32.h"

extern "C" {

typedef int GpStatus;
enum { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, Win32Error = 7, FileNotFound = 10,
       UnknownImageFormat = 13, GdiplusNotInitialized = 18 };

struct GpImage;
typedef void(WINAPI* DebugEventProc)(int level, char* message);

struct GdiplusStartupInput {
    UINT32 GdiplusVersion;
    DebugEventProc DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};

// GDI+'s property item record; the harvest reads id, length, type and value.
struct PropertyItem {
    PROPID id;
    ULONG length;
    WORD type;
    VOID* value;
};

enum : WORD { PropertyTagTypeByte = 1, PropertyTagTypeASCII = 2, PropertyTagTypeShort = 3,
              PropertyTagTypeLong = 4, PropertyTagTypeRational = 5, PropertyTagTypeUndefined = 7,
              PropertyTagTypeSLONG = 9, PropertyTagTypeSRational = 10 };

GDIPLUS_API GpStatus WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
GDIPLUS_API VOID WINAPI GdiplusShutdown(ULONG_PTR token);
GDIPLUS_API GpStatus WINAPI GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
GDIPLUS_API GpStatus WINAPI GdipLoadImageFromStream(IStream* stream, GpImage** image);
GDIPLUS_API GpStatus WINAPI GdipGetPropertySize(GpImage* image, UINT* totalBufferSize, UINT* numProperties);
GDIPLUS_API GpStatus WINAPI GdipGetAllPropertyItems(GpImage* image, UINT totalBufferSize, UINT numProperties,
                                        PropertyItem* allItems);
GDIPLUS_API GpStatus WINAPI GdipDisposeImage(GpImage* image);

}  // extern "C"
