// Which XMP property (by namespace URI, never by prefix) and which IPTC IIM dataset gives which
// written text: the readers, the tests and the tools read these two tables. Header-only and
// constexpr, as filter/Fields.h is for the tags.
#pragma once

#include "filter/WrittenTexts.h"
#include "platform/Win32.h"

#include <iterator>
#include <string_view>

namespace corvel {

// ---- XMP -----------------------------------------------------------------------------------
// Names as views, so that a comparison starts with their lengths.
using WView = std::basic_string_view<WCHAR>;

namespace xmpns {
inline constexpr WView kRdf = WIDE("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
inline constexpr WView kXml = WIDE("http://www.w3.org/XML/1998/namespace");
inline constexpr WView kXmlns = WIDE("http://www.w3.org/2000/xmlns/");
inline constexpr WView kDc = WIDE("http://purl.org/dc/elements/1.1/");
inline constexpr WView kPhotoshop = WIDE("http://ns.adobe.com/photoshop/1.0/");
inline constexpr WView kIptcCore = WIDE("http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/");
inline constexpr WView kIptcExt = WIDE("http://iptc.org/std/Iptc4xmpExt/2008-02-29/");
inline constexpr WView kLightroom = WIDE("http://ns.adobe.com/lightroom/1.0/");
inline constexpr WView kMicrosoftPhoto = WIDE("http://ns.microsoft.com/photo/1.0/");
inline constexpr WView kMpRegionInfo = WIDE("http://ns.microsoft.com/photo/1.2/t/RegionInfo#");
inline constexpr WView kMpRegion = WIDE("http://ns.microsoft.com/photo/1.2/t/Region#");
inline constexpr WView kMwgRegions = WIDE("http://www.metadataworkinggroup.com/schemas/regions/");
inline constexpr WView kDigiKam = WIDE("http://www.digikam.org/ns/1.0/");
inline constexpr WView kXmpNote = WIDE("http://ns.adobe.com/xmp/note/");
}  // namespace xmpns

// Where a property sits: at the top of an rdf:Description, or as a field of one of the
// structures below (however deep their items nest), or anywhere else.
enum class XmpScope : unsigned char { Top, LocationShown, LocationCreated, RegionList, MpRegions, Other };

struct XmpScopeRow {
    WView ns;
    WView name;
    XmpScope scope;  // the scope of the fields inside it
};

// The structures whose fields the table names; any other property's fields are XmpScope::Other.
inline constexpr XmpScopeRow kXmpScopes[] = {
    {xmpns::kIptcExt, WIDE("LocationShown"), XmpScope::LocationShown},
    {xmpns::kIptcExt, WIDE("LocationCreated"), XmpScope::LocationCreated},
    {xmpns::kMwgRegions, WIDE("RegionList"), XmpScope::RegionList},
    {xmpns::kMpRegionInfo, WIDE("Regions"), XmpScope::MpRegions},
};

struct XmpRow {
    WView ns;
    WView name;
    XmpScope scope;
    Written field;
};

// Every read property. The text chunk follows Written's order, the readers the packet's.
inline constexpr XmpRow kXmpProperties[] = {
    {xmpns::kDc, WIDE("title"), XmpScope::Top, Written::XmpTitle},
    {xmpns::kDc, WIDE("description"), XmpScope::Top, Written::XmpDescription},
    {xmpns::kDc, WIDE("creator"), XmpScope::Top, Written::XmpCreator},
    {xmpns::kDc, WIDE("subject"), XmpScope::Top, Written::XmpSubject},
    {xmpns::kDc, WIDE("rights"), XmpScope::Top, Written::XmpRights},
    {xmpns::kPhotoshop, WIDE("Headline"), XmpScope::Top, Written::XmpHeadline},
    {xmpns::kPhotoshop, WIDE("City"), XmpScope::Top, Written::XmpCity},
    {xmpns::kPhotoshop, WIDE("State"), XmpScope::Top, Written::XmpState},
    {xmpns::kPhotoshop, WIDE("Country"), XmpScope::Top, Written::XmpCountry},
    {xmpns::kPhotoshop, WIDE("Credit"), XmpScope::Top, Written::XmpCredit},
    {xmpns::kPhotoshop, WIDE("Source"), XmpScope::Top, Written::XmpSource},
    {xmpns::kPhotoshop, WIDE("Instructions"), XmpScope::Top, Written::XmpInstructions},
    {xmpns::kPhotoshop, WIDE("CaptionWriter"), XmpScope::Top, Written::XmpCaptionWriter},
    {xmpns::kPhotoshop, WIDE("AuthorsPosition"), XmpScope::Top, Written::XmpAuthorsPosition},
    {xmpns::kIptcCore, WIDE("Location"), XmpScope::Top, Written::XmpLocation},
    {xmpns::kIptcCore, WIDE("CountryCode"), XmpScope::Top, Written::XmpCountryCode},
    {xmpns::kIptcExt, WIDE("PersonInImage"), XmpScope::Top, Written::XmpPersonInImage},
    {xmpns::kIptcExt, WIDE("City"), XmpScope::LocationShown, Written::XmpShownCity},
    {xmpns::kIptcExt, WIDE("ProvinceState"), XmpScope::LocationShown, Written::XmpShownProvinceState},
    {xmpns::kIptcExt, WIDE("CountryName"), XmpScope::LocationShown, Written::XmpShownCountryName},
    {xmpns::kIptcExt, WIDE("Sublocation"), XmpScope::LocationShown, Written::XmpShownSublocation},
    {xmpns::kIptcExt, WIDE("City"), XmpScope::LocationCreated, Written::XmpCreatedCity},
    {xmpns::kIptcExt, WIDE("ProvinceState"), XmpScope::LocationCreated, Written::XmpCreatedProvinceState},
    {xmpns::kIptcExt, WIDE("CountryName"), XmpScope::LocationCreated, Written::XmpCreatedCountryName},
    {xmpns::kIptcExt, WIDE("Sublocation"), XmpScope::LocationCreated, Written::XmpCreatedSublocation},
    {xmpns::kLightroom, WIDE("hierarchicalSubject"), XmpScope::Top, Written::XmpHierarchicalSubject},
    {xmpns::kMicrosoftPhoto, WIDE("LastKeywordXMP"), XmpScope::Top, Written::XmpLastKeyword},
    {xmpns::kMwgRegions, WIDE("Name"), XmpScope::RegionList, Written::XmpRegionName},
    {xmpns::kMpRegion, WIDE("PersonDisplayName"), XmpScope::MpRegions, Written::XmpRegionName},
    {xmpns::kDigiKam, WIDE("TagsList"), XmpScope::Top, Written::XmpTagsList},
};

// xmpNote:HasExtendedXMP (XmpScope::Top), the main packet's pointer to its Extended XMP: the
// GUID (32 hex digits) of the chunks to join.
inline constexpr WView kXmpHasExtendedName = WIDE("HasExtendedXMP");

// ---- IPTC IIM ------------------------------------------------------------------------------
struct IimRow {
    unsigned char dataset;  // in record 2, the application record
    Written field;
};

inline constexpr IimRow kIimDatasets[] = {
    {5, Written::IptcObjectName},
    {25, Written::IptcKeywords},
    {40, Written::IptcSpecialInstructions},
    {80, Written::IptcByline},
    {85, Written::IptcBylineTitle},
    {90, Written::IptcCity},
    {92, Written::IptcSublocation},
    {95, Written::IptcProvinceState},
    {101, Written::IptcCountry},
    {105, Written::IptcHeadline},
    {110, Written::IptcCredit},
    {115, Written::IptcSource},
    {116, Written::IptcCopyright},
    {120, Written::IptcCaption},
    {122, Written::IptcWriter},
};

// 1:90, the coded character set; "ESC % G" declares UTF-8.
inline constexpr unsigned char kIimEnvelopeRecord = 1;
inline constexpr unsigned char kIimCharacterSet = 90;
inline constexpr unsigned char kIimApplicationRecord = 2;

// Every Written but none twice comes from the tables; the XMP rows are XMP's, the IIM rows IIM's.
static_assert([] {
    constexpr int kCount = static_cast<int>(Written::IptcWriter) + 1;
    int seen[kCount] = {};
    for (const XmpRow& row : kXmpProperties) {
        if (row.field >= Written::IptcObjectName) return false;
        ++seen[static_cast<int>(row.field)];
    }
    for (const IimRow& row : kIimDatasets) {
        if (row.field < Written::IptcObjectName) return false;
        ++seen[static_cast<int>(row.field)];
    }
    for (int i = 0; i < kCount; ++i) {
        // Two region-name properties, one field.
        if (seen[i] != (i == static_cast<int>(Written::XmpRegionName) ? 2 : 1)) return false;
    }
    return true;
}());

}  // namespace corvel
