// corvel-dump --registration: for each of the four extensions and for image/jpeg, in each
// registry view the tool can see, the chain an indexing host follows to a filter's DLL, and
// whether that DLL is there and is one the view's hosts can load. Then each extension of the
// Formats setting's formats that is bound to a persistent handler, or that the setting names:
// to whom (Corvel, the platform's null handler, another product, named) and where it leads.
#pragma once

#include "tools/RegistrationPlatform.h"
#include "tools/RegistryChain.h"

#include <string>
#include <vector>

namespace corvel {

struct RegistrationRow {
    const RegistryView* view = nullptr;
    std::string type;  // ".jpg", …, "image/jpeg"
    // image/jpeg: its CLSID and Extension values, as registered (empty: missing); the chain
    // goes through the class when it has a persistent handler, else through the extension.
    bool contentType = false;
    std::string contentClass;
    std::string contentExtension;
    bool byContentClass = false;

    FilterChain chain;
    ChainLink reached = ChainLink::PersistentHandler;  // the first link missing, or Complete
    bool corvel = false;  // the IFilter class is Corvel's
    // The DLL file, when the chain is complete.
    std::string file;     // the file checked, as ServerFileName gave it
    bool present = false;
    bool image = false;   // its headers are a PE image's
    std::string machine;  // "x64", …
    bool dll = false;
    std::string version;  // empty: it has none
    // The view's Metadata setting as Corvel's DLL of that view reads it ("all" or "tags"), for
    // people what the registry holds, and whether it holds a value at all; for programs the
    // value's type ("REG_SZ", …) and what it holds, as JSON (a string, a number, or null).
    std::string metadata;
    std::string metadataSource;
    bool metadataPresent = false;
    std::string metadataType;
    std::string metadataValueJson;
    // The view's Formats setting, as the Metadata one: the formats named ("none": JPEG alone),
    // for people what the registry holds, and whether it holds a value.
    std::string formats;
    std::string formatsSource;
    bool formatsPresent = false;
    // A row of a format's extension: the format's name, whether the view's setting names it,
    // and whose its persistent handler is ("corvel", "null": the platform's null handler,
    // "other": another product's, whose class name is handlerName).
    std::string format;  // empty: a JPEG row
    bool named = false;
    std::string handlerOwner;
    std::string handlerName;
    bool ok = false;      // a DLL that exists and is built for the machine of the view's hosts
    std::string problem;  // why not, naming the key or file it looked for
};

// The five rows of each view, then its formats' rows, in the views' order.
std::vector<RegistrationRow> ReportRegistration(const std::vector<RegistryView>& views);

// For people: a block per view, a few lines per row.
void AppendRegistrationListing(std::string& out, const std::vector<RegistrationRow>& rows);
// For programs: one JSON object per row, one per line.
void AppendRegistrationJson(std::string& out, const RegistrationRow& row);

// The whole option: the report of every visible view on stdout, a summary on stderr; 0 when
// every row is ok, else 1.
int RunRegistrationReport(bool json);

}  // namespace corvel
