// The system's own identifiers, stated here once. Registration hands them to the registry
// script as variables (server/ScriptVariables.cpp). The type library's IDL spells them again
// in its own language; the Windows resource tests check that it agrees with these.
#pragma once

#include "platform/Win32.h"

// {5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65}: the filter class, coclass JpegFilter.
inline constexpr CLSID CLSID_JpegFilter = {0x5E1C7A42, 0x93D0, 0x4B6F,
                                           {0xA2, 0xE8, 0x7C, 0x04, 0xD9, 0x1F, 0x3B, 0x65}};
// {A83F20D6-1C7B-4E59-9D3A-60B2E4C8F117}: the persistent handler; registry entries only.
inline constexpr CLSID CLSID_JpegPersistentHandler = {0xA83F20D6, 0x1C7B, 0x4E59,
                                                      {0x9D, 0x3A, 0x60, 0xB2, 0xE4, 0xC8, 0xF1, 0x17}};
// {2D9B6E71-F045-4C8A-B7D2-19E3A05C6F48}: the type library CORVELLib.
inline constexpr GUID LIBID_CORVELLib = {0x2D9B6E71, 0xF045, 0x4C8A,
                                         {0xB7, 0xD2, 0x19, 0xE3, 0xA0, 0x5C, 0x6F, 0x48}};
// {C470E1B9-8A26-4D13-95FE-3B7D02A6E8C4}: the primary interface IJpegFilter.
inline constexpr IID IID_IJpegFilter = {0xC470E1B9, 0x8A26, 0x4D13,
                                        {0x95, 0xFE, 0x3B, 0x7D, 0x02, 0xA6, 0xE8, 0xC4}};
