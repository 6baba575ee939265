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

// The most texts one file gives, in count and in UTF-16 units: far past a photo's (a few
// hundred texts), and a bound on the memory and the work of a file made to hold millions.
// Past either, the texts read first are kept and no more are taken.
inline constexpr size_t kMaxWrittenTexts = size_t(1) << 16;
inline constexpr size_t kMaxWrittenUnits = size_t(1) << 22;

// What a list may still take within those bounds; the readers ask before each append.
class WrittenRoom {
public:
    // The room a list already holding these texts has left.
    explicit WrittenRoom(const WrittenTexts& texts) {
        size_t cwc = 0;
        for (const WrittenText& t : texts) cwc += t.text.size();
        m_cLeft = texts.size() < kMaxWrittenTexts ? kMaxWrittenTexts - texts.size() : 0;
        m_cwcLeft = cwc < kMaxWrittenUnits ? kMaxWrittenUnits - cwc : 0;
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

// Reads the XMP (with Extended XMP) and IPTC IIM texts of the JPEG that pStream holds, from
// its current position (the JPEG's SOI) up to the first SOS, appending them to out in the
// packet's order within each source, XMP before IIM; rdf:Alt items x-default first. Never
// fails the file: a damaged segment, packet or record reads as nothing. Returns S_OK, or
// E_OUTOFMEMORY (out keeps what it had). pStream's calls are the host's code: the caller runs
// this inside the fault guard. Holds no reference to pStream after it returns, and puts its
// position back where it found it. Reads at most kMaxWrittenTexts texts of kMaxWrittenUnits
// units in all: the first in that order.
HRESULT ReadWrittenTexts(IStream* pStream, WrittenTexts& out);

}  // namespace corvel
