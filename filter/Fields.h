// Which property item feeds which text, and which text feeds which value chunk: the harvest,
// the chunk walk, the dump tool and the tests all read these two tables. Header-only and
// constexpr, so the tool can name the values without linking the filter.
#pragma once

#include "metadata/Descriptive.h"
#include "platform/Win32.h"

#include <cstddef>
#include <iterator>

namespace corvel {

// The field texts the tags set; the filter keeps one member for each (JpegFilter::FieldText).
enum class Field : unsigned char {
    Title,
    Comment,
    Author,
    Description,
    Artist,
    UserComment,
    ContentsOnly,  // not a field: the tag's text goes into the contents text alone
};
inline constexpr size_t kFieldCount = static_cast<size_t>(Field::ContentsOnly);

struct TagRow {
    PROPID id;
    Field field;
    bool fFirstOnly;  // only the first accepted item of this id counts, even an empty one
};

// Every harvested tag. The contents text follows the image's order, not this one.
inline constexpr TagRow kTags[] = {
    {0x9C9B, Field::Title, false},         // XPTitle
    {0x9C9C, Field::Comment, false},       // XPComment
    {0x9C9D, Field::Author, false},        // XPAuthor
    {0x9C9E, Field::ContentsOnly, false},  // XPKeywords
    {0x9C9F, Field::ContentsOnly, false},  // XPSubject
    {0x010E, Field::Description, false},   // ImageDescription
    {0x013B, Field::Artist, false},        // Artist
    {0x9286, Field::UserComment, true},    // UserComment
    {0x0132, Field::ContentsOnly, false},  // DateTime
    {0x010F, Field::ContentsOnly, false},  // Make
    {0x0110, Field::ContentsOnly, false},  // Model
};
inline constexpr size_t kTagCount = std::size(kTags);

// A tag id is a TIFF tag (16 bits), listed once; the walk keeps one bit per row for the
// first-only rule.
static_assert([] {
    for (size_t i = 0; i < kTagCount; ++i) {
        if (kTags[i].id > 0xFFFF) return false;
        for (size_t k = i + 1; k < kTagCount; ++k) {
            if (kTags[i].id == kTags[k].id) return false;
        }
    }
    return true;
}());
static_assert(kTagCount <= 32);

namespace fields_detail {

// FindTag is asked about every property item of every image, mostly about ids that are not in
// the table, so it looks in a table indexed by the id's low byte (probing on past a taken slot)
// rather than down the rows.
struct Slots {
    unsigned char row[256];  // a row's index + 1, or 0
};
constexpr Slots MakeSlots() {
    Slots slots = {};
    for (size_t i = 0; i < kTagCount; ++i) {
        size_t slot = kTags[i].id & 0xFF;
        while (slots.row[slot] != 0) slot = (slot + 1) & 0xFF;
        slots.row[slot] = static_cast<unsigned char>(i + 1);
    }
    return slots;
}
inline constexpr Slots kSlots = MakeSlots();

}  // namespace fields_detail

// The row of a harvested tag, or NULL.
constexpr const TagRow* FindTag(PROPID id) {
    for (unsigned slot = id & 0xFF; fields_detail::kSlots.row[slot] != 0; slot = (slot + 1) & 0xFF) {
        const TagRow& row = kTags[fields_detail::kSlots.row[slot] - 1];
        if (row.id == id) return &row;
    }
    return nullptr;
}

struct ValueRow {
    PROPID propid;     // in FMTID_SummaryInformation
    Field primary;     // the value's text when it is not empty,
    Field fallback;    // else this one's
    const char* name;  // the property's name, as the dump tool prints it
};

// The value chunks, in chunk order after the text chunk.
inline constexpr ValueRow kValues[] = {
    {PIDSI_TITLE, Field::Title, Field::Description, "Title"},
    {PIDSI_AUTHOR, Field::Author, Field::Artist, "Author"},
    {PIDSI_COMMENTS, Field::Comment, Field::UserComment, "Comments"},
};
inline constexpr size_t kValueCount = std::size(kValues);

// A value chunk reads two field texts.
static_assert([] {
    for (const ValueRow& row : kValues) {
        if (row.primary == Field::ContentsOnly || row.fallback == Field::ContentsOnly) return false;
    }
    return true;
}());

// ---- what people wrote (the administrator's setting on) ------------------------------------

// XPKeywords: Windows writes the keywords as one text, separated by semicolons.
inline constexpr PROPID kXpKeywordsTag = 0x9C9E;
inline constexpr PROPID kUserCommentTag = 0x9286;

// When both of a value's tags are empty, the first of these sources that people wrote. fJoin:
// every text of that source, "; " between them (several creators), else its first (rdf:Alt
// gives x-default first). A headline is XMP's photoshop:Headline, then IIM's. PNG's Author
// joins as the creators do: a PNG holds a text for each.
struct FallbackRow {
    PROPID propid;
    Descriptive sources[6];
    size_t cSources;
    bool fJoin;
};
// PNG's own keywords come last: where GDI+ maps one to a tag, the tag has it already.
inline constexpr FallbackRow kFallbacks[] = {
    {PIDSI_TITLE,
     {Descriptive::XmpTitle, Descriptive::IptcObjectName, Descriptive::XmpHeadline, Descriptive::IptcHeadline,
      Descriptive::PngTitle, Descriptive::PngDescription},
     6, false},
    {PIDSI_AUTHOR, {Descriptive::XmpCreator, Descriptive::IptcByline, Descriptive::PngAuthor}, 3, true},
    {PIDSI_COMMENTS, {Descriptive::XmpDescription, Descriptive::IptcCaption, Descriptive::PngComment}, 3, false},
};
static_assert(std::size(kFallbacks) == kValueCount);
static_assert([] {
    for (size_t i = 0; i < kValueCount; ++i) {
        if (kFallbacks[i].propid != kValues[i].propid) return false;
    }
    return true;
}());

// The sources of the Keywords value, after XPKeywords. A hierarchy gives its leaf: the text
// after the separator's last occurrence (0: the whole text).
struct KeywordRow {
    Descriptive source;
    WCHAR separator;
};
inline constexpr KeywordRow kKeywordSources[] = {
    {Descriptive::XmpSubject, 0},
    {Descriptive::XmpHierarchicalSubject, '|'},
    {Descriptive::XmpLastKeyword, 0},
    {Descriptive::XmpTagsList, '/'},
    {Descriptive::IptcKeywords, 0},
};

}  // namespace corvel
