/*
 * Renders what a filter gave for one file as text, either one line of JSON or an indented listing
 * for people. The Append functions add to the end of the caller's string and keep no state between
 * calls, so records of many files can share one buffer. Wide chunk texts become UTF-8 first and
 * then pass through AppendEscaped, which keeps control characters and broken bytes out of both
 * forms. Both forms test a chunk in the same order: contents text, single value, list of strings,
 * a value of another type, and last the error of GetValue.
 */
#include "tools/DumpFormat.h"
#include "filter/Fields.h"
#include "platform/Utf8.h"
#include "tools/ResultNames.h"

#include <cstdio>

namespace corvel {

namespace {

// Length of the valid UTF-8 sequence at s[i] that ends before s[end], or 0.
size_t Utf8SequenceLength(const std::string& s, size_t i, size_t end) {
    // The corvel:: prefix picks the two-argument function; unqualified, the name would find only
    // this wrapper. Passing end - i as the limit makes a sequence cut off by end count as invalid,
    // even if its remaining bytes follow in s.
    return corvel::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()) + i, end - i);
}

// s[begin, end) with its control characters escaped as JSON escapes them; with quotes, the
// quotation mark and the backslash too.
void AppendEscaped(std::string& out, const std::string& s, size_t begin, size_t end, bool quotes) {
    // The loop header does not advance i, so each path through the body must move it on before
    // continuing.
    for (size_t i = begin; i < end;) {
        // Runs of plain printable ASCII, the bulk of any text, go in whole.
        size_t run = i;
        while (run < end) {
            auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c >= 0x7F || (quotes && (c == '"' || c == '\\'))) break;
            ++run;
        }
        if (run != i) {
            out.append(s, i, run - i);
            i = run;
            continue;
        }
        // Plain char may be signed, which would turn byte 0xC2 into -62 and make the comparisons
        // with 0xC2 and 0xE2 below fail.
        auto b = static_cast<unsigned char>(s[i]);
        switch (b) {
        // Reached only with quotes set; otherwise the run above has already copied the quotation
        // mark and the backslash as they are.
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        default: break;
        }
        if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", b);
            out += buf;
            ++i;
            continue;
        }
        size_t n = Utf8SequenceLength(s, i, end);
        // C1 controls and the two Unicode line separators are escaped too, so that a reader
        // splitting on any kind of line end still sees one object per line.
        auto next = static_cast<unsigned char>(n >= 2 ? s[i + 1] : 0);
        bool c1 = n == 2 && b == 0xC2 && next < 0xA0;
        bool separator = n == 3 && b == 0xE2 && next == 0x80 &&
                         (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
        if (c1 || separator) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c1 ? next : 0x2000 + (static_cast<unsigned char>(s[i + 2]) - 0x80));
            out += buf;
            i += n;
            continue;
        }
        // An invalid byte becomes one U+FFFD and only that byte is skipped, so a valid character
        // right after it is still kept.
        if (n == 0) {
            AppendCodePoint(out, 0xFFFD);
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
}

void AppendUnsigned(std::string& out, uint32_t v) {
    // Ten digits hold the largest uint32_t, 4294967295. They are stored lowest first and copied
    // out backwards: 120 is stored as 0, 2, 1. The do loop makes zero come out as "0" rather than
    // as nothing.
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n != 0) out += digits[--n];
}

// Null means any other value, a combination of both flags included; JSON then writes the bare
// number and the listing a question mark.
const char* ChunkFlagsName(CHUNKSTATE flags) {
    switch (flags) {
    case CHUNK_TEXT: return "CHUNK_TEXT";
    case CHUNK_VALUE: return "CHUNK_VALUE";
    default: return nullptr;
    }
}

// Values are matched by propid alone; the listing prints the property set's GUID beside the name.
const char* PropertyName(const ChunkRecord& c) {
    if (c.stat.flags == CHUNK_TEXT) return "Contents";
    for (const ValueRow& row : kValues) {
        if (row.propid == c.stat.attribute.psProperty.propid) return row.name;
    }
    if (c.stat.attribute.psProperty.propid == PIDSI_KEYWORDS) return "Keywords";
    return "?";
}

// A vector of strings as a JSON array, its items separated by sep.
void AppendStrings(std::string& out, const std::vector<WText>& strings, const char* sep) {
    out += '[';
    for (size_t i = 0; i < strings.size(); ++i) {
        if (i != 0) out += sep;
        std::string utf8;
        AppendUtf8(utf8, strings[i].data(), strings[i].size());
        AppendJsonString(out, utf8);
    }
    out += ']';
}

}  // namespace

void AppendJsonString(std::string& out, const std::string& s) {
    out += '"';
    AppendEscaped(out, s, 0, s.size(), true);
    out += '"';
}

// Upper-case hex without braces: 32 digits and 4 hyphens make the 36 characters reserved.
std::string GuidText(const GUID& g) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    auto hex = [&](uint32_t v, int digits) {
        // Takes the highest digit first and keeps leading zeros: 0x0A with two digits shifts by 4,
        // then 0, and gives "0A".
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kHex[(v >> shift) & 0xF];
    };
    hex(g.Data1, 8);
    text += '-';
    hex(g.Data2, 4);
    text += '-';
    hex(g.Data3, 4);
    text += '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) text += '-';
        hex(g.Data4[i], 2);
    }
    return text;
}

void AppendJson(std::string& out, const FileRecord& r, bool metadataAll) {
    out += "{\"file\":";
    AppendJsonString(out, r.path);
    out += ",\"init\":";
    AppendJsonString(out, ResultName(r.init));
    if (metadataAll) out += ",\"metadata\":\"all\"";
    // A file whose Init returned anything but S_OK has no "chunks" key at all, whereas one that
    // succeeded without chunks has an empty array.
    if (r.init == S_OK) {
        out += ",\"chunks\":[";
        bool first = true;
        for (const ChunkRecord& c : r.chunks) {
            if (!first) out += ',';
            first = false;
            const char* flags = ChunkFlagsName(c.stat.flags);
            out += "{\"id\":";
            AppendUnsigned(out, c.stat.idChunk);
            out += ",\"flags\":";
            if (flags) {
                out += '"';
                out += flags;
                out += '"';
            } else {
                // Unquoted, so a reader must accept "flags" as either a string or a number.
                out += std::to_string(static_cast<unsigned>(c.stat.flags));
            }
            out += ",\"propset\":\"" + GuidText(c.stat.attribute.guidPropSet) + "\"";
            out += ",\"propid\":";
            AppendUnsigned(out, c.stat.attribute.psProperty.propid);
            out += ",\"locale\":";
            AppendUnsigned(out, c.stat.locale);
            out += ",\"source\":";
            AppendUnsigned(out, c.stat.idChunkSource);
            out += ',';
            std::string utf8;
            AppendUtf8(utf8, c.text.data(), c.text.size());
            if (c.stat.flags == CHUNK_TEXT) {
                out += "\"text\":";
                AppendJsonString(out, utf8);
            } else if (c.hasValue) {
                out += "\"value\":";
                AppendJsonString(out, utf8);
            } else if (c.hasStrings) {
                out += "\"value\":";
                AppendStrings(out, c.strings, ",");
            } else if (c.valueResult == S_OK) {
                // Another filter's value of a type the tool does not print: its type says what it was.
                out += "\"value\":null,\"type\":";
                AppendUnsigned(out, c.valueType);
            } else {
                out += "\"value\":null,\"error\":";
                AppendJsonString(out, ResultName(c.valueResult));
            }
            out += '}';
        }
        out += ']';
    }
    out += "}\n";
}

// Has "error" where AppendJson has "init", which is how a reader tells the two kinds of line
// apart.
void AppendJsonError(std::string& out, const std::string& path, const std::string& error, bool metadataAll) {
    out += "{\"file\":";
    AppendJsonString(out, path);
    out += ",\"error\":";
    AppendJsonString(out, error);
    if (metadataAll) out += ",\"metadata\":\"all\"";
    out += "}\n";
}

void AppendListing(std::string& out, const FileRecord& r) {
    // Without quotes escaping, a path such as C:\a.jpg keeps its single backslash here, while JSON
    // doubles it.
    AppendEscaped(out, r.path, 0, r.path.size(), false);
    out += ": Init " + ResultName(r.init) + "\n";
    for (const ChunkRecord& c : r.chunks) {
        char head[200];
        const char* flags = ChunkFlagsName(c.stat.flags);
        // Without the property name the line needs at most 122 bytes, terminator included, which
        // leaves 78 for the name. A longer one would be cut by snprintf and lose the line end.
        std::snprintf(head, sizeof head, "  chunk %u  %-11s %s/%u (%s)  locale 0x%04X  source %u\n",
                      static_cast<unsigned>(c.stat.idChunk), flags ? flags : "?",
                      GuidText(c.stat.attribute.guidPropSet).c_str(),
                      static_cast<unsigned>(c.stat.attribute.psProperty.propid), PropertyName(c),
                      static_cast<unsigned>(c.stat.locale), static_cast<unsigned>(c.stat.idChunkSource));
        out += head;
        std::string utf8;
        AppendUtf8(utf8, c.text.data(), c.text.size());
        if (c.stat.flags == CHUNK_TEXT) {
            // One line of the contents text per line of output, indented: the CR LF that ends
            // each text and the breaks inside one (CR LF, LF, CR) are implied by the line ends.
            if (utf8.empty()) out += "    (empty)\n";
            size_t start = 0;
            while (start < utf8.size()) {
                size_t end = utf8.find_first_of("\r\n", start);
                if (end == std::string::npos) end = utf8.size();
                out += "    ";
                AppendEscaped(out, utf8, start, end, false);
                out += '\n';
                // CR LF counts as one break, so "A\r\nB" goes from start 0 to 3 and gives two
                // lines. A break at the very end leaves start at the size and adds no blank line,
                // but two breaks in a row do give one.
                start = end == utf8.size() ? end : end + (utf8.compare(end, 2, "\r\n") == 0 ? 2 : 1);
            }
        } else if (c.hasValue) {
            out += "    ";
            AppendJsonString(out, utf8);
            out += '\n';
        } else if (c.hasStrings) {
            out += "    ";
            AppendStrings(out, c.strings, ", ");
            out += '\n';
        } else if (c.valueResult == S_OK) {
            out += "    (a value of type " + std::to_string(c.valueType) + ", which corvel-dump does not print)\n";
        } else {
            out += "    (GetValue: " + ResultName(c.valueResult) + ")\n";
        }
    }
}

}  // namespace corvel
