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

// The most texts one file gives, in count and in UTF-16 units: far past a photo's (a few
// hundred texts), and a bound on the memory and the work of a file made to hold millions.
// Past either, the texts read first are kept and no more are taken.
inline constexpr size_t kMaxDescriptiveTexts = size_t(1) << 16;
inline constexpr size_t kMaxDescriptiveUnits = size_t(1) << 22;

// What a list may still take within those bounds; the readers ask before each append.
class DescriptiveRoom {
public:
    // The room a list already holding these texts has left.
    explicit DescriptiveRoom(const DescriptiveTexts& texts) {
        size_t cwc = 0;
        for (const DescriptiveText& t : texts) cwc += t.text.size();
        m_cLeft = texts.size() < kMaxDescriptiveTexts ? kMaxDescriptiveTexts - texts.size() : 0;
        m_cwcLeft = cwc < kMaxDescriptiveUnits ? kMaxDescriptiveUnits - cwc : 0;
        m_fFull = m_cLeft == 0;
    }
    // Takes room for one text of cwc units; once a text does not fit, none fits any more.
    bool Take(size_t cwc) {
        if (m_fFull || cwc > m_cwcLeft) {
            m_fFull = true;
            return false;
        }
        --m_cLeft;
        m_cwcLeft -= cwc;
        m_fFull = m_cLeft == 0;
        return true;
    }
    bool Full() const { return m_fFull; }

private:
    size_t m_cLeft;
    size_t m_cwcLeft;
    bool m_fFull;
};

}  // namespace corvel
