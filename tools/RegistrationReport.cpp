/*
 * Follows the registry's chain from a file extension or the image/jpeg content type through the
 * persistent handler and filter class to the DLL, once for each registry view, and writes what it
 * finds as a listing or as JSON. ReportRegistration makes the rows: a Follow function records how
 * far the chain goes, Finish turns a break into the row's problem or goes on to check the DLL, and
 * the view's two settings are added. The Append functions work from finished rows alone and read
 * no registry. Rows keep pointers into the vector of views they were made from, so that vector
 * must outlive them and must not be resized.
 */
#include "tools/RegistrationReport.h"
#include "filter/CorvelGuids.h"
#include "filter/FormatsSetting.h"
#include "filter/MetadataSetting.h"
#include "tools/DumpFormat.h"
#include "tools/PeImage.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace corvel {

namespace {

// These have a row in each view whatever the Formats setting says, unlike the extensions of
// kFormats, which FollowFormatExtension may leave out.
const char* const kExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif"};
const char kContentType[] = "image/jpeg";
const WCHAR kContentTypeKey[] = WIDE("MIME\\Database\\Content Type\\image/jpeg");
// An extension with this handler is meant to have no filter, so FollowFormatExtension ends there
// and follows no chain.
const GUID kNullPersistentHandler = {0x098F2470, 0xBAE0, 0x11CD, {0xB5, 0x79, 0x08, 0x00, 0x2B, 0x30, 0xBF, 0xEB}};

// Widens char by char, which is right for ASCII alone: a UTF-8 sequence would come out as one
// wrong character a byte.
WText Wide(const std::string& ascii) { return WText(ascii.begin(), ascii.end()); }

// The DLL the chain ends at, as a loader first sees it: there, a PE image, which machine.
void CheckServerFile(const RegistryView& view, RegistrationRow& row) {
    const WText fileName = ServerFileName(view, row.chain);
    row.file = WideToUtf8(fileName);
    // The messages quote the server as it is registered, with its key, because that is what can be
    // looked up; the path it resolves to may differ and is kept in row.file.
    const std::string server = WideToUtf8(row.chain.server);
    const std::string where =
        "'" + server + "' (" + ClassesKeyName(WIDE("CLSID\\") + row.chain.filterClass + WIDE("\\InprocServer32")) +
        ")";
    const std::string again = "; register the DLL again";
    std::error_code ec;
    const fs::path path(fileName);
    const fs::file_status st = fs::status(path, ec);
    // With an error code, status does not throw: it gives not_found for a missing file and none
    // when the query itself failed, and exists is false for both. The system's message is added
    // only for the second kind, so a folder that may not be read gives "is missing (...)" with the
    // reason.
    if (!fs::exists(st)) {
        row.problem = "the filter's DLL " + where + " is missing" + (ec && ec != std::errc::no_such_file_or_directory
                                                                        ? " (" + ec.message() + ")"
                                                                        : std::string()) + again;
        return;
    }
    if (!fs::is_regular_file(st)) {
        row.problem = "the filter's DLL " + where + " is not a file" + again;
        return;
    }
    // The row's flags are set as each check passes: present, then image, then ok. One that stops
    // at damaged headers thus stays present without image, and the output shows no machine for it.
    row.present = true;
    PeHeaders headers;
    std::string why;
    if (!ReadPeHeaders(path, headers, why)) {
        row.problem = "the filter's DLL " + where + " " + why;
        return;
    }
    row.image = true;
    row.machine = PeMachineName(headers.machine);
    row.dll = headers.dll;
    // The result is not needed: without a version resource row.version stays empty, which the
    // listing shows as "no file version" and the JSON as null. It is no reason to call the row
    // broken.
    ReadFileVersion(fileName, row.version);
    // Tested before the machine, so an x86 program registered in the 64-bit view is reported as a
    // program, not as code for the wrong machine.
    if (!headers.dll) {
        row.problem = "the filter's DLL " + where + " is a program, not a DLL";
    } else if (headers.machine != view.machine) {
        // The width alone is not enough: ARM64 Windows' 64-bit hosts load no x64 DLL, nor
        // x64 Windows' an ARM64 one.
        const std::string hosts = PeMachineName(view.machine);
        row.problem = "the filter's DLL " + where + " is " + row.machine + " code: the " + view.name +
                      " view's hosts run " + hosts + " code and load only " + hosts + " DLLs";
    } else {
        row.ok = true;
    }
}

// The chain's end, once its links are read.
void Finish(const RegistryView& view, RegistrationRow& row, std::string& error) {
    // This relies on the order of ChainLink's values: from Server on, the filter class has been
    // read and its clsid can be compared. It is done before the return below, so a chain that
    // breaks at the server still tells whose class it is.
    if (row.reached >= ChainLink::Server) row.corvel = row.chain.clsid == CLSID_JpegFilter;
    if (row.reached != ChainLink::Complete) {
        row.problem = error;
        return;
    }
    CheckServerFile(view, row);
}

// How a host finds the filter of a content type: the type's class, when that class has a
// persistent handler, else the extension the type names (the null class Corvel registers
// has none, so hosts go by the extension).
void FollowContentType(const RegistryView& view, RegistrationRow& row, std::string& error) {
    row.contentType = true;
    const WText key = kContentTypeKey;
    WText value;
    // The content type's own key is opened with the flags SharedKeyView gives, the CLSID keys
    // below with the view's own.
    const REGSAM shared = SharedKeyView(view.sam);
    if (ReadClassesString(key, WIDE("CLSID"), shared, value)) {
        row.contentClass = WideToUtf8(value);
        GUID clsid;
        WText handler;
        // A CLSID value that is no GUID, the zero GUID, or a class without a persistent handler
        // all fall through to the Extension value. The class is already in row.contentClass by
        // then, so the listing can still show it.
        if (ParseGuid(value, clsid) && clsid != GUID{} &&
            ReadClassesString(WIDE("CLSID\\") + value + WIDE("\\PersistentHandler"), nullptr, view.sam, handler)) {
            row.byContentClass = true;
            // Put into the chain before the call, as FollowHandler is given the handler in no
            // other way.
            row.chain.persistentHandler = handler;
            row.reached = FollowHandler(std::string(kContentType) + "'s class " + row.contentClass, view.sam,
                                        row.chain, error);
            return;
        }
    }
    // An empty Extension value counts as none. The message then separates a key that is there but
    // leads nowhere from a key that is missing, and setting reached to the first link makes Finish
    // take the message as the row's problem.
    if (!ReadClassesString(key, WIDE("Extension"), shared, value) || value.empty()) {
        error = std::string("no filter registered for ") + kContentType + ": " + ClassesKeyName(key) +
                (ClassesKeyExists(key, shared) ? " names no class with a PersistentHandler (its CLSID value) and "
                                                   "no extension (its Extension value)"
                                                 : " is missing");
        row.reached = ChainLink::PersistentHandler;
        return;
    }
    row.contentExtension = WideToUtf8(value);
    // From here the row is followed like an extension's own: with Extension = ".jpg" it ends where
    // the .jpg row of the same view does.
    row.reached = FollowExtension(value, view.sam, row.chain, error);
}

// The key as regedit names it: on 64-bit Windows the 32-bit view's is WOW6432Node's (on
// 32-bit Windows the one view is opened without a flag).
std::string SettingKeyName(const RegistryView& view) {
    return view.sam == KEY_WOW64_32KEY ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvel"
                                       : "HKEY_LOCAL_MACHINE\\" + WideToUtf8(kMetadataKey);
}

// A type without a name here is given by its number: REG_QWORD becomes "type 11".
std::string RegistryTypeName(DWORD type) {
    switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return "type " + std::to_string(type);
    }
}

// The view's setting, read as the DLL of that view reads it: what it means, and what is there,
// whatever it is. The listing says it for every view; the JSON only where a value is, so that
// its rows stay as they were without one.
void ReadSetting(const RegistryView& view, RegistrationRow& row) {
    const MetadataSetting setting = ReadMetadataSetting(view.sam);
    row.metadataPresent = setting.present;
    row.metadata = setting.mode == MetadataMode::All ? "all" : "tags";
    const std::string where = " under " + SettingKeyName(view);
    if (!setting.present) {
        row.metadataSource = "no Metadata value" + where + ": the default";
        return;
    }
    row.metadataType = RegistryTypeName(setting.type);
    const bool text = setting.type == REG_SZ || setting.type == REG_EXPAND_SZ;
    const std::string data = WideToUtf8(setting.data);
    // This field holds finished JSON, which AppendRegistrationJson copies out unquoted: an escaped
    // string for text, bare digits for a DWORD, and null for other types and for text that is too
    // long.
    row.metadataValueJson = "null";
    if (text && !setting.tooLong) {
        row.metadataValueJson.clear();
        AppendJsonString(row.metadataValueJson, data);
    } else if (setting.type == REG_DWORD) {
        row.metadataValueJson = std::to_string(setting.number);
    }
    if (setting.understood) {
        row.metadataSource = "Metadata = \"" + data + "\"" + where;
        return;
    }
    // What is there, and that it is off.
    std::string what;
    // The length is tested first, so overlong text is never quoted. A REG_SZ that gets here has a
    // wrong word; anything else has the wrong type, and its data is shown where it can be: a DWORD
    // of 1 reads "is a REG_DWORD 1, not a REG_SZ ...".
    if (text && setting.tooLong)
        what = "Metadata" + where + " is a " + row.metadataType + " longer than any setting word";
    else if (setting.type == REG_SZ)
        what = "Metadata = \"" + data + "\"" + where + ", which is neither \"all\" nor \"tags\"";
    else
        what = "Metadata" + where + " is a " + row.metadataType +
               (setting.type == REG_DWORD ? " " + std::to_string(setting.number)
                : text                    ? " \"" + data + "\""
                                          : std::string()) +
               ", not a REG_SZ \"all\" or \"tags\"";
    row.metadataSource = what + ": the default";
}

// The names come in the order of kFormats, not in the order the setting lists them.
std::string JoinedNames(FormatSet formats) {
    std::string names;
    for (const FormatInfo& f : kFormats)
        if (Contains(formats, f.format)) names += std::string(names.empty() ? "" : ", ") + f.name;
    return names.empty() ? "none" : names;
}

void ReadFormats(const RegistryView& view, const FormatsSetting& setting, RegistrationRow& row) {
    row.formatsPresent = setting.present;
    row.formats = JoinedNames(setting.formats);
    const std::string where = SettingKeyName(view);
    if (!setting.present) {
        // Empty data that was not understood means a value of the wrong kind. An empty list that
        // was understood goes to the last case and is quoted as it is.
        row.formatsSource = "no Formats value under " + where + ": JPEG alone";
    } else if (setting.data.empty() && !setting.understood) {
        row.formatsSource =
            "Formats under " + where + " is no REG_SZ list of " + AcceptedFormatNames() + ": JPEG alone";
    } else {
        row.formatsSource = "Formats = \"" + WideToUtf8(setting.data) + "\" under " + where;
        // Unknown words do not void the list: they are named here, while row.formats still shows
        // the formats that were recognised.
        if (!setting.unknown.empty()) {
            row.formatsSource += "; no format's name, left out:";
            for (const auto& word : setting.unknown) row.formatsSource += " '" + WideToUtf8(word) + "'";
        }
    }
}

// A format's extension: whose handler it names, and where that leads. Shown where it names a
// handler or the setting names its format; one the setting names is broken while it is not
// Corvel's or another product's, which registration leaves as it is.
bool FollowFormatExtension(const RegistryView& view, const FormatInfo& format, const WCHAR* extension,
                           FormatSet named, RegistrationRow& row) {
    // False tells the caller to drop the row, which by then is partly filled in. That happens only
    // for an extension without a handler whose format the setting does not name.
    row.view = &view;
    row.type = WideToUtf8(extension);
    row.format = format.name;
    row.named = Contains(named, format.format);
    std::string error;
    row.reached = FollowExtension(extension, view.sam, row.chain, error);
    if (row.chain.persistentHandler.empty() && row.reached == ChainLink::PersistentHandler) {
        if (!row.named) return false;
        row.problem = error + ": the Formats setting names " + format.name + "; register the DLL again";
        return true;
    }
    GUID handler;
    // Handler text that is no GUID leaves the variable without a usable value, so both comparisons
    // test fGuid first; such a handler counts as another product's.
    const bool fGuid = ParseGuid(row.chain.persistentHandler, handler);
    if (fGuid && handler == CLSID_JpegPersistentHandler) {
        row.handlerOwner = "corvel";
    } else if (fGuid && handler == kNullPersistentHandler) {
        row.handlerOwner = "null";
        if (row.named)
            row.problem = "'" + row.type + "' names the platform's null handler, no filter: the Formats setting " +
                          "names " + format.name + "; register the DLL again";
        else
            row.ok = true;
        // Returns without Finish, which would report the missing filter as a break in the chain
        // even where the null handler is fine.
        return true;
    } else {
        row.handlerOwner = "other";
        WText name;
        // The null value name reads the key's default value, the class's display name. Without one
        // handlerName stays empty and the listing leaves out the parenthesis.
        if (ReadClassesString(WIDE("CLSID\\") + row.chain.persistentHandler, nullptr, view.sam, name))
            row.handlerName = WideToUtf8(name);
    }
    Finish(view, row, error);
    return true;
}

// One link of a row: its label in a column as wide as the longest, "PersistentHandler".
void AppendLine(std::string& out, const std::string& label, const std::string& text) {
    // The 17 letters of "PersistentHandler" and two spaces: "file" is followed by 15 spaces. A
    // label of 19 or more would still get one, so that it never runs into the text.
    constexpr size_t kColumn = 19;
    out += "    " + label;
    out.append(label.size() < kColumn ? kColumn - label.size() : 1, ' ');
    out += text;
    out += '\n';
}

// Starts with a comma, so it cannot write an object's first member. The name goes out unescaped
// and must be a plain literal; the value is escaped.
void AppendField(std::string& out, const char* name, const std::string& value, bool present) {
    out += ",\"";
    out += name;
    out += "\":";
    if (present) AppendJsonString(out, value);
    else out += "null";
}

// Three states: null says the question did not arise, which differs from a false answer.
void AppendFlag(std::string& out, const char* name, bool value, bool present) {
    out += ",\"";
    out += name;
    out += "\":";
    out += !present ? "null" : value ? "true" : "false";
}

}  // namespace

std::vector<RegistrationRow> ReportRegistration(const std::vector<RegistryView>& views) {
    std::vector<RegistrationRow> rows;
    for (const RegistryView& view : views) {
        // The index goes one past the array on purpose: rounds 0 to 3 take the four extensions and
        // round 4 the content type, so both kinds share the steps below.
        for (size_t i = 0; i <= std::size(kExtensions); ++i) {
            RegistrationRow row;
            row.view = &view;
            std::string error;
            if (i < std::size(kExtensions)) {
                row.type = kExtensions[i];
                row.reached = FollowExtension(Wide(row.type), view.sam, row.chain, error);
            } else {
                row.type = kContentType;
                FollowContentType(view, row, error);
            }
            Finish(view, row, error);
            ReadSetting(view, row);
            rows.push_back(std::move(row));
        }
        const FormatsSetting setting = ReadFormatsSetting(view.sam);
        // Rows of earlier views are in the vector too and keep their own view's setting, hence the
        // test. The format rows made below get theirs one by one.
        for (RegistrationRow& r : rows)
            if (r.view == &view) ReadFormats(view, setting, r);
        for (const FormatInfo& format : kFormats)
            for (const WCHAR* const* ext = format.extensions; *ext != nullptr; ++ext) {
                RegistrationRow row;
                if (!FollowFormatExtension(view, format, *ext, setting.formats, row)) continue;
                ReadSetting(view, row);
                ReadFormats(view, setting, row);
                rows.push_back(std::move(row));
            }
    }
    return rows;
}

void AppendRegistrationListing(std::string& out, const std::vector<RegistrationRow>& rows) {
    const RegistryView* view = nullptr;
    for (const RegistrationRow& r : rows) {
        // The heading is written when the view changes, with the settings taken from the view's
        // first row. This needs the rows of a view to stand together, as ReportRegistration leaves
        // them; mixed rows would repeat headings.
        if (r.view != view) {
            view = r.view;
            out += view->name;
            out += " view";
            if (view->flag[0] != '\0') out += std::string(" (") + view->flag + ")";
            out += '\n';
            out += "  Metadata setting: " + r.metadata + " (" + r.metadataSource + ")\n";
            out += "  Formats setting: " + r.formats + " (" + r.formatsSource + ")\n";
        }
        out += "  " + r.type + ": " + (r.ok ? "ok" : "broken: " + r.problem) + '\n';
        const FilterChain& c = r.chain;
        if (r.contentType) {
            if (!r.contentClass.empty())
                AppendLine(out, "CLSID", r.contentClass + (r.byContentClass ? ", whose PersistentHandler hosts follow"
                                                                            : ": no persistent handler, so hosts go "
                                                                              "by its Extension"));
            if (!r.contentExtension.empty()) AppendLine(out, "Extension", r.contentExtension);
        }
        if (!r.format.empty())
            AppendLine(out, "format", r.format + (r.named ? ", named by the Formats setting"
                                                          : ", not named by the Formats setting"));
        // Only rows made by FollowFormatExtension have an owner; for the fixed extensions and the
        // content type the handler is shown without one.
        std::string owner;
        if (r.handlerOwner == "corvel") owner = ", Corvel's";
        else if (r.handlerOwner == "null") owner = ", the platform's null handler (no filter)";
        else if (r.handlerOwner == "other")
            owner = ", another product's" + (r.handlerName.empty() ? std::string() : " ('" + r.handlerName + "')") +
                    ", which registration leaves as it is";
        if (!c.persistentHandler.empty())
            AppendLine(out, "PersistentHandler", WideToUtf8(c.persistentHandler) + owner);
        if (r.reached >= ChainLink::Server)
            AppendLine(out, "IFilter class", WideToUtf8(c.filterClass) + (r.corvel ? ", Corvel's" : ", another product's"));
        if (r.reached == ChainLink::Complete) {
            AppendLine(out, "InprocServer32",
                       WideToUtf8(c.server) + ", ThreadingModel " +
                           (c.threadingModel.empty() ? "none (the COM runtime's main apartment)"
                                                     : WideToUtf8(c.threadingModel)));
            // Shown only when expansion, the search path or WoW64's folders led to another path
            // than the one registered.
            if (r.file != WideToUtf8(c.server)) AppendLine(out, "file", r.file);
            if (r.image)
                AppendLine(out, "DLL", r.machine + (r.dll ? "" : " program") + ", " +
                                           (r.version.empty() ? "no file version" : "file version " + r.version));
        }
    }
}

void AppendRegistrationJson(std::string& out, const RegistrationRow& r) {
    const FilterChain& c = r.chain;
    // These two decide between a value and null. When the chain breaks before the class is known,
    // "corvel" is null, not false; when it is complete but the DLL is missing, "present" is false,
    // not null.
    const bool hasClass = r.reached >= ChainLink::Server;
    const bool complete = r.reached == ChainLink::Complete;
    out += "{\"view\":";
    AppendJsonString(out, r.view->name);
    out += ",\"extension\":";
    AppendJsonString(out, r.type);
    AppendFlag(out, "ok", r.ok, true);
    AppendField(out, "problem", r.problem, !r.ok);
    if (r.contentType) {
        AppendField(out, "contentTypeClass", r.contentClass, !r.contentClass.empty());
        AppendField(out, "contentTypeExtension", r.contentExtension, !r.contentExtension.empty());
    }
    AppendField(out, "persistentHandler", WideToUtf8(c.persistentHandler), !c.persistentHandler.empty());
    AppendField(out, "filterClass", WideToUtf8(c.filterClass), hasClass);
    AppendFlag(out, "corvel", r.corvel, hasClass);
    AppendField(out, "server", WideToUtf8(c.server), complete);
    // Null here has two meanings: the chain did not get that far, or the class has no
    // ThreadingModel. "server" tells them apart, being null only in the first case.
    AppendField(out, "threadingModel", WideToUtf8(c.threadingModel), complete && !c.threadingModel.empty());
    AppendField(out, "file", r.file, complete);
    AppendFlag(out, "present", r.present, complete);
    AppendField(out, "machine", r.machine, r.image);
    AppendFlag(out, "dll", r.dll, r.image);
    AppendField(out, "version", r.version, !r.version.empty());
    if (r.metadataPresent) {
        AppendField(out, "metadata", r.metadata, true);
        AppendField(out, "metadataType", r.metadataType, true);
        out += ",\"metadataValue\":" + r.metadataValueJson;
    }
    if (r.formatsPresent) AppendField(out, "formats", r.formats, true);
    // Left out entirely for other rows, not written as null. Within a format's row handlerOwner is
    // null when the extension has no handler, a row that exists because the setting names the
    // format.
    if (!r.format.empty()) {
        AppendField(out, "format", r.format, true);
        AppendFlag(out, "named", r.named, true);
        AppendField(out, "handlerOwner", r.handlerOwner, !r.handlerOwner.empty());
        AppendField(out, "handlerName", r.handlerName, !r.handlerName.empty());
    }
    // One object a line with nothing between them, so the output as a whole is a sequence of JSON
    // texts and not an array.
    out += "}\n";
}

}  // namespace corvel
