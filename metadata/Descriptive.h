// The records the descriptive readers give: texts people wrote into a photo (XMP, IPTC IIM,
// PNG's own text keywords), each with the field it was read from.
#pragma once

#include "metadata/Utf.h"

#include <vector>

namespace corvel {

// Where a text came from. The enumerators' order is the documented order of the extra text
// chunk (XMP first, then IPTC IIM, then PNG's keywords), so keep it meaningful.
enum class Descriptive : unsigned char {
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
    PngTitle, PngAuthor, PngDescription, PngComment, PngCopyright, PngSource,  // PNG's own keywords
};
inline constexpr size_t kDescriptiveCount = static_cast<size_t>(Descriptive::PngSource) + 1;

// In the readers' UTF-16 (Unit char16_t); a caller whose wide character is another 16-bit type
// keeps the same records in its own.
template <class Unit>
struct BasicDescriptiveText {
    Descriptive field;
    std::basic_string<Unit> text;  // never empty
};
using DescriptiveText = BasicDescriptiveText<char16_t>;
using DescriptiveTexts = std::vector<DescriptiveText>;

}  // namespace corvel
