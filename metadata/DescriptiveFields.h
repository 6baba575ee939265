// Which XMP property (by namespace URI, never by prefix), which IPTC IIM dataset and which PNG
// keyword gives which descriptive text: the readers, the tests and the tools read these tables. Header-only and
// constexpr, as the filter's tag table is.
#pragma once

#include "metadata/Descriptive.h"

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
    // Other spellings that writers give a namespace above, each read as the one kXmpAliases names.
    "http://ns.microsoft.com/photo/1.0",
};
inline constexpr size_t kXmpNamespaceCount = static_cast<size_t>(XmpNs::XmpNote) + 1;
// kXmpNamespaces[kXmpNamespaceCount + i] is kXmpAliases[i].
inline constexpr XmpNs kXmpAliases[] = {XmpNs::MicrosoftPhoto};
static_assert(std::size(kXmpNamespaces) == kXmpNamespaceCount + std::size(kXmpAliases));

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
    Descriptive field;
};

// Every read property. The text chunk follows Descriptive's order, the readers the packet's.
inline constexpr XmpRow kXmpProperties[] = {
    {XmpNs::Dc, "title", XmpScope::Top, Descriptive::XmpTitle},
    {XmpNs::Dc, "description", XmpScope::Top, Descriptive::XmpDescription},
    {XmpNs::Dc, "creator", XmpScope::Top, Descriptive::XmpCreator},
    {XmpNs::Dc, "subject", XmpScope::Top, Descriptive::XmpSubject},
    {XmpNs::Dc, "rights", XmpScope::Top, Descriptive::XmpRights},
    {XmpNs::Photoshop, "Headline", XmpScope::Top, Descriptive::XmpHeadline},
    {XmpNs::Photoshop, "City", XmpScope::Top, Descriptive::XmpCity},
    {XmpNs::Photoshop, "State", XmpScope::Top, Descriptive::XmpState},
    {XmpNs::Photoshop, "Country", XmpScope::Top, Descriptive::XmpCountry},
    {XmpNs::Photoshop, "Credit", XmpScope::Top, Descriptive::XmpCredit},
    {XmpNs::Photoshop, "Source", XmpScope::Top, Descriptive::XmpSource},
    {XmpNs::Photoshop, "Instructions", XmpScope::Top, Descriptive::XmpInstructions},
    {XmpNs::Photoshop, "CaptionWriter", XmpScope::Top, Descriptive::XmpCaptionWriter},
    {XmpNs::Photoshop, "AuthorsPosition", XmpScope::Top, Descriptive::XmpAuthorsPosition},
    {XmpNs::IptcCore, "Location", XmpScope::Top, Descriptive::XmpLocation},
    {XmpNs::IptcCore, "CountryCode", XmpScope::Top, Descriptive::XmpCountryCode},
    {XmpNs::IptcExt, "PersonInImage", XmpScope::Top, Descriptive::XmpPersonInImage},
    {XmpNs::IptcExt, "City", XmpScope::LocationShown, Descriptive::XmpShownCity},
    {XmpNs::IptcExt, "ProvinceState", XmpScope::LocationShown, Descriptive::XmpShownProvinceState},
    {XmpNs::IptcExt, "CountryName", XmpScope::LocationShown, Descriptive::XmpShownCountryName},
    {XmpNs::IptcExt, "Sublocation", XmpScope::LocationShown, Descriptive::XmpShownSublocation},
    {XmpNs::IptcExt, "City", XmpScope::LocationCreated, Descriptive::XmpCreatedCity},
    {XmpNs::IptcExt, "ProvinceState", XmpScope::LocationCreated, Descriptive::XmpCreatedProvinceState},
    {XmpNs::IptcExt, "CountryName", XmpScope::LocationCreated, Descriptive::XmpCreatedCountryName},
    {XmpNs::IptcExt, "Sublocation", XmpScope::LocationCreated, Descriptive::XmpCreatedSublocation},
    {XmpNs::Lightroom, "hierarchicalSubject", XmpScope::Top, Descriptive::XmpHierarchicalSubject},
    {XmpNs::MicrosoftPhoto, "LastKeywordXMP", XmpScope::Top, Descriptive::XmpLastKeyword},
    {XmpNs::MwgRegions, "Name", XmpScope::RegionList, Descriptive::XmpRegionName},
    {XmpNs::MpRegion, "PersonDisplayName", XmpScope::MpRegions, Descriptive::XmpRegionName},
    {XmpNs::DigiKam, "TagsList", XmpScope::Top, Descriptive::XmpTagsList},
};

// xmpNote:HasExtendedXMP (XmpScope::Top), the main packet's pointer to its Extended XMP: the
// GUID (32 hex digits) of the chunks to join.
inline constexpr std::string_view kXmpHasExtendedName = "HasExtendedXMP";

// ---- IPTC IIM ------------------------------------------------------------------------------
struct IimRow {
    unsigned char dataset;  // in record 2, the application record
    Descriptive field;
};

inline constexpr IimRow kIimDatasets[] = {
    {5, Descriptive::IptcObjectName},
    {25, Descriptive::IptcKeywords},
    {40, Descriptive::IptcSpecialInstructions},
    {80, Descriptive::IptcByline},
    {85, Descriptive::IptcBylineTitle},
    {90, Descriptive::IptcCity},
    {92, Descriptive::IptcSublocation},
    {95, Descriptive::IptcProvinceState},
    {101, Descriptive::IptcCountry},
    {105, Descriptive::IptcHeadline},
    {110, Descriptive::IptcCredit},
    {115, Descriptive::IptcSource},
    {116, Descriptive::IptcCopyright},
    {120, Descriptive::IptcCaption},
    {122, Descriptive::IptcWriter},
};

// 1:90, the coded character set (metadata/Iim.h says which designations are UTF-8).
inline constexpr unsigned char kIimEnvelopeRecord = 1;
inline constexpr unsigned char kIimCharacterSet = 90;
inline constexpr unsigned char kIimApplicationRecord = 2;

// ---- PNG's own keywords -----------------------------------------------------------------------
struct PngKeywordRow {
    std::string_view keyword;  // as PNG spells it
    Descriptive field;
};

inline constexpr PngKeywordRow kPngKeywords[] = {
    {"Title", Descriptive::PngTitle},         {"Author", Descriptive::PngAuthor},
    {"Description", Descriptive::PngDescription}, {"Comment", Descriptive::PngComment},
    {"Copyright", Descriptive::PngCopyright}, {"Source", Descriptive::PngSource},
};

// Every Descriptive but none twice comes from the tables; the XMP rows are XMP's, the IIM rows
// IIM's, the PNG rows PNG's.
static_assert([] {
    constexpr int kCount = static_cast<int>(kDescriptiveCount);
    int seen[kCount] = {};
    for (const XmpRow& row : kXmpProperties) {
        if (row.field >= Descriptive::IptcObjectName) return false;
        ++seen[static_cast<int>(row.field)];
    }
    for (const IimRow& row : kIimDatasets) {
        if (row.field < Descriptive::IptcObjectName || row.field >= Descriptive::PngTitle) return false;
        ++seen[static_cast<int>(row.field)];
    }
    for (const PngKeywordRow& row : kPngKeywords) {
        if (row.field < Descriptive::PngTitle) return false;
        ++seen[static_cast<int>(row.field)];
    }
    for (int i = 0; i < kCount; ++i) {
        // Two region-name properties, one field.
        if (seen[i] != (i == static_cast<int>(Descriptive::XmpRegionName) ? 2 : 1)) return false;
    }
    return true;
}());

}  // namespace corvel
