// A private interface of the filter object: corvel-dump (and the tests and benchmarks) choose
// for one object what its next Inits read, whatever the machine's setting, without changing
// the machine. Not in the type library and not registered: only callers that know its IID
// ask for it, before Init.
#pragma once

#include "platform/Win32.h"

// {A7A9F16B-F43E-40ED-8B56-F83020C257EF}
inline constexpr IID IID_IMetadataMode = {0xA7A9F16B, 0xF43E, 0x40ED,
                                          {0x8B, 0x56, 0xF8, 0x30, 0x20, 0xC2, 0x57, 0xEF}};

struct IMetadataMode : public IUnknown {
    // fAll TRUE: what people wrote too; FALSE: the tags alone. E_UNEXPECTED from inside a harvest.
    virtual HRESULT STDMETHODCALLTYPE SetMetadataMode(BOOL fAll) = 0;
    // How the next Init reads: the mode set here, else the machine's setting.
    virtual HRESULT STDMETHODCALLTYPE GetMetadataMode(BOOL* pfAll) = 0;
};

// Its twin for the other setting: which formats besides JPEG the object's next Inits read,
// whatever the machine's Formats setting says. An interface of its own, so that a tool built
// before it asks and is told E_NOINTERFACE rather than calling past the end of a table.
// {1044CA15-276F-4555-A8DD-BFD3860AB75A}
inline constexpr IID IID_IFormatsMode = {0x1044CA15, 0x276F, 0x4555,
                                         {0xA8, 0xDD, 0xBF, 0xD3, 0x86, 0x0A, 0xB7, 0x5A}};

struct IFormatsMode : public IUnknown {
    // dwFormats: a corvel::FormatSet; E_INVALIDARG for bits that name no format, E_UNEXPECTED
    // from inside a harvest.
    virtual HRESULT STDMETHODCALLTYPE SetFormats(DWORD dwFormats) = 0;
    // Which formats the next Init reads: those set here, else the machine's setting.
    virtual HRESULT STDMETHODCALLTYPE GetFormats(DWORD* pdwFormats) = 0;
};
