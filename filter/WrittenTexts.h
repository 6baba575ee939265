// The texts people wrote into a JPEG, beside what the camera wrote: XMP (with Extended XMP)
// and IPTC IIM, read from the file's segments up to the first SOS.
#pragma once

#include "platform/Win32.h"

#include <string>
#include <vector>

using WString = std::basic_string<WCHAR>;

namespace corvel {

// Where a text that people wrote came from. The enumerators' order is the documented order of
// the extra text chunk (XMP first, then IPTC IIM), so keep it meaningful.
enum class Written : unsigned char {
    XmpTitle, XmpDescription, XmpCreator, XmpSubject, XmpRights,
    XmpHeadline, XmpCity, XmpState, XmpCountry, XmpCredit, XmpSource, XmpInstructions,
    XmpCaptionWriter, XmpAuthorsPosition,
    XmpLocation, XmpCountryCode, XmpPersonInImage,
    XmpShownCity, XmpShownProvinceState, XmpShownCountryName, XmpShownSublocation,
    XmpCreatedCity, XmpCreatedProvinceState, XmpCreatedCountryName, XmpCreatedSublocation,
    XmpHierarchicalSubject,   // the whole path as written ("Places|Europe|Oslo")
    XmpLastKeyword,           // MicrosoftPhoto:LastKeywordXMP
    XmpRegionName,            // mwg-rs:Name and MPReg:PersonDisplayName
    XmpTagsList,              // digiKam:TagsList, the whole path ("People/Anna")
    IptcObjectName, IptcKeywords, IptcSpecialInstructions, IptcByline, IptcBylineTitle,
    IptcCity, IptcSublocation, IptcProvinceState, IptcCountry, IptcHeadline, IptcCredit,
    IptcSource, IptcCopyright, IptcCaption, IptcWriter,
};
struct WrittenText { Written field; WString text; };  // text already UTF-16, never empty
using WrittenTexts = std::vector<WrittenText>;

// Reads the XMP (with Extended XMP) and IPTC IIM texts of the JPEG that pStream holds, from
// its current position (the JPEG's SOI) up to the first SOS, appending them to out in the
// packet's order within each source, XMP before IIM; rdf:Alt items x-default first. Never
// fails the file: a damaged segment, packet or record reads as nothing. Returns S_OK, or
// E_OUTOFMEMORY (out keeps what it had). pStream's calls are the host's code: the caller runs
// this inside the fault guard. Holds no reference to pStream after it returns, and puts its
// position back where it found it.
HRESULT ReadWrittenTexts(IStream* pStream, WrittenTexts& out);

}  // namespace corvel
