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
// The namespaces the reader tells apart, by URI: kXmpNamespaces[XmpNs::X] is X's.
enum class XmpNs : unsigned char {
    Rdf, Xml, Dc, Photoshop, IptcCore, IptcExt, Lightroom, MicrosoftPhoto, MpRegionInfo, MpRegion,
    MwgRegions, DigiKam, XmpNote,
};

inline constexpr std::string_view kXmpNamespaces[] = {
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "http://www.w3.org/XML/1998/namespace",
    "http://purl.org/dc/elements/1.1/",
    "http://ns.adobe.com/photoshop/1.0/",
    "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/",
    "http://iptc.org/std/Iptc4xmpExt/2008-02-29/",
    "http://ns.adobe.com/lightroom/1.0/",
    "http://ns.microsoft.com/photo/1.0/",
    "http://ns.microsoft.com/photo/1.2/t/RegionInfo#",
    "http://ns.microsoft.com/photo/1.2/t/Region#",
    "http://www.metadataworkinggroup.com/schemas/regions/",
    "http://www.digikam.org/ns/1.0/",
    "http://ns.adobe.com/xmp/note/",
};
static_assert(std::size(kXmpNamespaces) == static_cast<size_t>(XmpNs::XmpNote) + 1);

// Where a property sits: at the top of an rdf:Description, or as a field of one of the
// structures below (however deep their items nest), or anywhere else.
enum class XmpScope : unsigned char { Top, LocationShown, LocationCreated, RegionList, MpRegions, Other };

struct XmpScopeRow {
    XmpNs ns;
    std::string_view name;
    XmpScope scope;  // the scope of the fields inside it
};

// The structures whose fields the table names; any other property's fields are XmpScope::Other.
inline constexpr XmpScopeRow kXmpScopes[] = {
    {XmpNs::IptcExt, "LocationShown", XmpScope::LocationShown},
    {XmpNs::IptcExt, "LocationCreated", XmpScope::LocationCreated},
    {XmpNs::MwgRegions, "RegionList", XmpScope::RegionList},
    {XmpNs::MpRegionInfo, "Regions", XmpScope::MpRegions},
};

struct XmpRow {
    XmpNs ns;
    std::string_view name;
    XmpScope scope;
    Written field;
};

// Every read property. The text chunk follows Written's order, the readers the packet's.
inline constexpr XmpRow kXmpProperties[] = {
    {XmpNs::Dc, "title", XmpScope::Top, Written::XmpTitle},
    {XmpNs::Dc, "description", XmpScope::Top, Written::XmpDescription},
    {XmpNs::Dc, "creator", XmpScope::Top, Written::XmpCreator},
    {XmpNs::Dc, "subject", XmpScope::Top, Written::XmpSubject},
    {XmpNs::Dc, "rights", XmpScope::Top, Written::XmpRights},
    {XmpNs::Photoshop, "Headline", XmpScope::Top, Written::XmpHeadline},
    {XmpNs::Photoshop, "City", XmpScope::Top, Written::XmpCity},
    {XmpNs::Photoshop, "State", XmpScope::Top, Written::XmpState},
    {XmpNs::Photoshop, "Country", XmpScope::Top, Written::XmpCountry},
    {XmpNs::Photoshop, "Credit", XmpScope::Top, Written::XmpCredit},
    {XmpNs::Photoshop, "Source", XmpScope::Top, Written::XmpSource},
    {XmpNs::Photoshop, "Instructions", XmpScope::Top, Written::XmpInstructions},
    {XmpNs::Photoshop, "CaptionWriter", XmpScope::Top, Written::XmpCaptionWriter},
    {XmpNs::Photoshop, "AuthorsPosition", XmpScope::Top, Written::XmpAuthorsPosition},
    {XmpNs::IptcCore, "Location", XmpScope::Top, Written::XmpLocation},
    {XmpNs::IptcCore, "CountryCode", XmpScope::Top, Written::XmpCountryCode},
    {XmpNs::IptcExt, "PersonInImage", XmpScope::Top, Written::XmpPersonInImage},
    {XmpNs::IptcExt, "City", XmpScope::LocationShown, Written::XmpShownCity},
    {XmpNs::IptcExt, "ProvinceState", XmpScope::LocationShown, Written::XmpShownProvinceState},
    {XmpNs::IptcExt, "CountryName", XmpScope::LocationShown, Written::XmpShownCountryName},
    {XmpNs::IptcExt, "Sublocation", XmpScope::LocationShown, Written::XmpShownSublocation},
    {XmpNs::IptcExt, "City", XmpScope::LocationCreated, Written::XmpCreatedCity},
    {XmpNs::IptcExt, "ProvinceState", XmpScope::LocationCreated, Written::XmpCreatedProvinceState},
    {XmpNs::IptcExt, "CountryName", XmpScope::LocationCreated, Written::XmpCreatedCountryName},
    {XmpNs::IptcExt, "Sublocation", XmpScope::LocationCreated, Written::XmpCreatedSublocation},
    {XmpNs::Lightroom, "hierarchicalSubject", XmpScope::Top, Written::XmpHierarchicalSubject},
    {XmpNs::MicrosoftPhoto, "LastKeywordXMP", XmpScope::Top, Written::XmpLastKeyword},
    {XmpNs::MwgRegions, "Name", XmpScope::RegionList, Written::XmpRegionName},
    {XmpNs::MpRegion, "PersonDisplayName", XmpScope::MpRegions, Written::XmpRegionName},
    {XmpNs::DigiKam, "TagsList", XmpScope::Top, Written::XmpTagsList},
};

// xmpNote:HasExtendedXMP (XmpScope::Top), the main packet's pointer to its Extended XMP: the
// GUID (32 hex digits) of the chunks to join.
inline constexpr std::string_view kXmpHasExtendedName = "HasExtendedXMP";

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
