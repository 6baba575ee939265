// Damaged and hostile files through the whole filter: each gives S_OK, sane texts, and
// exactly the texts its readable part holds.
#include "metadata/Descriptive.h"
#include "tests/fixtures/CostlyFiles.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WalkSupport.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

using testing_support::FileRecord;
using testing_support::Printable;
using testing_support::Value;
using testing_support::W;
using testing_support::WidePath;

// The name is the same for each case, so a directory holds one such file at a time; each test
// makes its own TempDir before calling this.
WString Put(const fixtures::TempDir& dir, const fixtures::Bytes& bytes) {
    return WidePath(dir.File("hostile.jpg", bytes));
}

// A sound file with the base tags, under a path of its own making.
WString SoundFileAt(const fixtures::TempDir& dir, const std::string& relative) {
    // u8path takes the bytes as UTF-8, which the NonAsciiPath case needs. `relative` may hold
    // folders as well as the file name.
    std::filesystem::path path = std::filesystem::u8path(dir.path() + "/" + relative);
    // Makes every missing level, and is no error when the folder is already there, as for a file
    // directly in the temporary directory.
    std::filesystem::create_directories(path.parent_path());
    fixtures::WriteFile(path.u8string(), fixtures::BuildJpeg(hostile::BaseLayout()));
    return WidePath(path.u8string());
}

// Directory names of 200 characters, `levels` deep.
std::string DeepFolders(int levels) {
    // Each level adds 201 characters with its slash, and its letter goes on from 'a', so 25 levels
    // end at 'y'. A single name of 200 stays within the usual limit of 255; it is the whole path
    // that grows too long: 2 levels give 402 characters, past 260, and 25 give 5,025, past Linux's
    // PATH_MAX of 4,096.
    std::string out;
    for (int i = 0; i < levels; ++i) out += std::string(200, static_cast<char>('a' + i)) + "/";
    return out;
}

// One path to walk and the texts expected from it. `make` is a plain function pointer, so the
// lambdas in the table can capture nothing and get the directory as their argument. An empty
// string expects no text there, not that the check is skipped.
struct HostileCase {
    const char* name;
    WString (*make)(const fixtures::TempDir&);
    const char16_t* contents;
    const char16_t* title;
    const char16_t* author;
    const char16_t* comments;
};

const char16_t kBaseContents[] = u"Hostile title\r\nMaker\r\nAn artist\r\nA comment at the end\r\n";
// What is left when the Exif sub-IFD or its UserComment can't be read: the base contents without
// the last line. The cases that use it expect empty comments too.
const char16_t kIfd0Contents[] = u"Hostile title\r\nMaker\r\nAn artist\r\n";

// The names become test names, so they must be unique and hold only letters, digits and
// underscores. Cases where nothing can be opened or read still expect S_OK from Load and Init,
// with all four texts empty.
const HostileCase kCases[] = {
    {"TruncatedApp1", [](const fixtures::TempDir& d) { return Put(d, hostile::TruncatedApp1()); },
     kIfd0Contents, u"Hostile title", u"An artist", u""},
    {"TruncatedIfd", [](const fixtures::TempDir& d) { return Put(d, hostile::TruncatedIfd()); },
     u"Cam\r\nM1\r\nAnn\r\n", u"", u"Ann", u""},
    {"IfdOffsetPastEnd", [](const fixtures::TempDir& d) { return Put(d, hostile::IfdOffsetPastEnd()); },
     u"", u"", u"", u""},
    {"ExifPointerPastEnd", [](const fixtures::TempDir& d) { return Put(d, hostile::ExifPointerPastEnd()); },
     kIfd0Contents, u"Hostile title", u"An artist", u""},
    {"SelfLinkedIfd", [](const fixtures::TempDir& d) { return Put(d, hostile::SelfLinkedIfd()); },
     kBaseContents, u"Hostile title", u"An artist", u"A comment at the end"},
    {"ExifPointerToIfd0", [](const fixtures::TempDir& d) { return Put(d, hostile::ExifPointerToIfd0()); },
     kIfd0Contents, u"Hostile title", u"An artist", u""},
    {"CountOverflow", [](const fixtures::TempDir& d) { return Put(d, hostile::CountOverflow()); },
     u"Model kept\r\n", u"", u"", u""},
    {"ValueOffsetPastEnd", [](const fixtures::TempDir& d) { return Put(d, hostile::ValueOffsetPastEnd()); },
     u"Model kept\r\n", u"", u"", u""},
    {"ThousandsOfTextTags", [](const fixtures::TempDir& d) { return Put(d, hostile::ThousandsOfTextTags(4000)); },
     u"Many\r\nTags\r\nMany tags\r\nAt the end\r\n", u"Many tags", u"At the end", u""},
    {"ExifAcrossTheFirstRead",
     [](const fixtures::TempDir& d) { return Put(d, hostile::ExifAfterSegments({65000})); }, kBaseContents,
     u"Hostile title", u"An artist", u"A comment at the end"},
    {"ExifAfterManyLargeSegments",
     [](const fixtures::TempDir& d) { return Put(d, hostile::ExifAfterSegments(std::vector<size_t>(40, 65535))); },
     kBaseContents, u"Hostile title", u"An artist", u"A comment at the end"},
    {"EmptyFile", [](const fixtures::TempDir& d) { return Put(d, {}); }, u"", u"", u"", u""},
    {"JpegStartOnly", [](const fixtures::TempDir& d) { return Put(d, {0xFF, 0xD8, 0xFF}); }, u"", u"", u"", u""},
    {"Directory", [](const fixtures::TempDir& d) { return WidePath(d.path()); }, u"", u"", u"", u""},
    // Not regular files: no read may wait on them.
    {"Fifo",
     [](const fixtures::TempDir& d) {
         // Nothing ever opens the other end, so a plain blocking open for reading would wait for
         // ever and hang the test.
         std::string path = d.path() + "/fifo.jpg";
         // A function that returns a value can't use ASSERT macros; GoogleTest reports the
         // exception as a failure of this test.
         if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
         return WidePath(path);
     },
     u"", u"", u"", u""},
    {"CharacterDevice", [](const fixtures::TempDir&) { return W(u"/dev/zero"); }, u"", u"", u"", u""},
    {"SymlinkLoop",
     [](const fixtures::TempDir& d) {
         // The target is relative, so it is looked up beside the link and names the link itself;
         // resolving it can never reach a file.
         std::filesystem::create_symlink("loop.jpg", d.path() + "/loop.jpg");
         return WidePath(d.path() + "/loop.jpg");
     },
     u"", u"", u"", u""},
    {"PathLongerThan260", [](const fixtures::TempDir& d) { return SoundFileAt(d, DeepFolders(2) + "photo.jpg"); },
     kBaseContents, u"Hostile title", u"An artist", u"A comment at the end"},
    {"PathLongerThanTheSystemTakes",
     [](const fixtures::TempDir& d) { return WidePath(d.path() + "/" + DeepFolders(25) + "photo.jpg"); },
     u"", u"", u"", u""},
    {"NameTooLongForOneFolder",
     [](const fixtures::TempDir& d) { return WidePath(d.path() + "/" + std::string(300, 'n') + ".jpg"); },
     u"", u"", u"", u""},
    {"NonAsciiPath",
     [](const fixtures::TempDir& d) { return SoundFileAt(d, "\xC3\x9C\x62\x65r/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE "
                                                            "\xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x98\x80.jpg"); },
     kBaseContents, u"Hostile title", u"An artist", u"A comment at the end"},
    {"LoneSurrogateInPath",
     [](const fixtures::TempDir& d) {
         // The sound file is a decoy: if the path's conversion dropped the lone surrogate, the
         // name would become x.jpg and its texts would show up where none are expected.
         SoundFileAt(d, "x.jpg");
         // The surrogate is appended as a UTF-16 unit because well-formed UTF-8 can't carry it.
         // The hex escape ends before 'x', which is no hex digit, so the unit is 0xD800.
         return WidePath(d.path() + "/") + W(u"\xD800x.jpg");
     },
     u"", u"", u"", u""},
};

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, GivesTheReadablePart) {
    const HostileCase& c = GetParam();
    fixtures::TempDir dir;
    FileRecord walk = testing_support::WalkFile(c.make(dir), testing_support::Insistent());
    // Many cases expect no text at all, which a walk that failed here would give as well; the two
    // results tell them apart.
    ASSERT_HR(S_OK, walk.load);
    ASSERT_HR(S_OK, walk.init);
    EXPECT_EQ("", testing_support::WalkProblem(walk));
    EXPECT_EQ(Printable(W(c.contents)), Printable(testing_support::Contents(walk)));
    EXPECT_EQ(Printable(W(c.title)), Printable(Value(walk, PIDSI_TITLE)));
    EXPECT_EQ(Printable(W(c.author)), Printable(Value(walk, PIDSI_AUTHOR)));
    EXPECT_EQ(Printable(W(c.comments)), Printable(Value(walk, PIDSI_COMMENTS)));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// ---- the costliest files for the Metadata setting ------------------------------------------
// Each completes, with every text its bounds keep: the keywords that an unkeyed hash filed
// alike, the longest contents text beside texts holding CR LF, and texts holding CR LF that are
// lines of the contents.

struct CostlyFile {
    // The file and what its walk must give: `contents` is the first chunk's text, `keywords` the
    // strings of the chunk that carries strings, in order, and `written` the text of all later
    // text chunks joined.
    fixtures::Bytes bytes;
    WString contents;
    std::vector<WString> keywords;
    WString written;  // the extra text chunk
};

// Keeps the first `cMax` texts in their order, which is how the expected lists model a cap on the
// count; by default it keeps them all.
std::vector<WString> Wide(const std::vector<std::u16string>& texts, size_t cMax = SIZE_MAX) {
    std::vector<WString> out;
    for (size_t i = 0; i < texts.size() && i < cMax; ++i) out.push_back(W(texts[i]));
    return out;
}
// Every text gets its CR LF, the last one too; no texts give an empty string.
WString Lines(const std::vector<WString>& texts) {
    WString out;
    for (const WString& t : texts) out += t + W(u"\r\n");
    return out;
}
// Widens byte by byte without decoding, so it is right for ASCII texts only.
std::vector<WString> Wide(const std::vector<std::string>& texts) {
    std::vector<WString> out;
    for (const std::string& t : texts) out.emplace_back(t.begin(), t.end());
    return out;
}

// The first kMaxDescriptiveTexts texts, or all `n` if there are fewer, are expected twice: as
// keywords, and as lines of the extra text chunk, since the contents are empty and hold none of
// them.
CostlyFile AlikeKeywords(size_t n) {
    std::vector<std::u16string> texts = fixtures::AlikeTexts(n);
    std::vector<WString> kept = Wide(texts, corvel::kMaxDescriptiveTexts);
    return {fixtures::IimKeywordsJpeg(texts), WString(), kept, Lines(kept)};
}

// The same expectations as for AlikeKeywords, with the texts stored as XMP subjects, so both
// sources must keep the same first texts.
CostlyFile AlikeSubjects(size_t n) {
    std::vector<std::u16string> texts = fixtures::AlikeTexts(n);
    std::vector<WString> kept = Wide(texts, corvel::kMaxDescriptiveTexts);
    return {fixtures::XmpSubjectsJpeg(texts), WString(), kept, Lines(kept)};
}

// Ten XP values of 31,999 'a' (XPKeywords' two among them, one keyword), and the captions.
CostlyFile LongContents(size_t cCaptions) {
    // 31,999 two-byte units and one more make 64,000 bytes, the size given to SharedXpValueTiff
    // below. The ten lines of contents come to 10 x 32,001 = 320,010 units.
    const WString value(31999, WCHAR('a'));
    std::vector<std::string> captions = fixtures::DigitCaptions(cCaptions);
    WString contents;
    for (int i = 0; i < 10; ++i) contents += value + W(u"\r\n");
    return {fixtures::ContentsAndCaptionsJpeg(fixtures::SharedXpValueTiff(64000, u"a", false), captions), contents,
            {value}, Lines(Wide(captions))};
}

// Each XP value is 516 lines of 60 'a', and an empty line follows each: a caption of 2 to 516
// such lines is lines of the contents and is left out, one of 517 is not; so is a caption
// across two values' lines, but not one with two empty lines.
CostlyFile CaptionsThatAreContentsLines() {
    const std::string line(60, 'a');
    // Joins `n` lines with CR LF between them and none at the end: lines(2) is 60 + 2 + 60 = 122
    // units.
    auto lines = [&line](size_t n) {
        std::string caption = line;
        for (size_t i = 1; i < n; ++i) caption += "\r\n" + line;
        return caption;
    };
    // The sixth caption has one empty line, just what stands between two values in the contents;
    // the last has a line "b" that no value holds.
    const std::vector<std::string> captions = {lines(2), lines(3), lines(100), lines(516), lines(517),
                                               line + "\r\n\r\n" + line, line + "\r\n\r\n\r\n" + line,
                                               line + "\r\nb"};
    // Picked by position, so a change to the list above must be carried over here: 517 lines, two
    // empty lines, and the "b" line.
    const std::vector<std::string> kept = {captions[4], captions[6], captions[7]};
    WString value;
    // 516 lines of 62 units make 31,992, and the value itself ends in CR LF. The CR LF added to
    // each value below then forms the empty line.
    for (int i = 0; i < 516; ++i) value += WString(60, WCHAR('a')) + W(u"\r\n");
    WString contents;
    for (int i = 0; i < 10; ++i) contents += value + W(u"\r\n");
    // The keyword is expected without the value's final CR LF, so 31,990 units, while the contents
    // keep it.
    WString trimmed = value.substr(0, value.size() - 2);
    return {fixtures::ContentsAndCaptionsJpeg(fixtures::SharedXpValueTiff(64000, std::u16string(60, u'a'), true),
                                              captions),
            contents, {trimmed}, Lines(Wide(kept))};
}

// Holds a function rather than a built file, so these large files are made only when their test
// runs, not when the tests are registered.
struct CostlyCase {
    const char* name;
    CostlyFile (*make)();
};
// Without this GoogleTest would print the parameter as raw bytes, pointers included.
void PrintTo(const CostlyCase& c, std::ostream* os) { *os << c.name; }

class CostlyFileTest : public ::testing::TestWithParam<CostlyCase> {};

TEST_P(CostlyFileTest, CompletesWithEveryTextKept) {
    const CostlyFile file = GetParam().make();
    fixtures::TempDir dir;
    FileRecord walk = testing_support::WalkMetadata(WidePath(dir.File("costly.jpg", file.bytes)), true, false);
    ASSERT_HR(S_OK, walk.init);
    ASSERT_EQ("", testing_support::WalkProblem(walk));
    ASSERT_FALSE(walk.chunks.empty());
    // Compared inside EXPECT_TRUE so that a failure prints a size and not hundreds of thousands of
    // characters.
    EXPECT_TRUE(walk.chunks[0].text == file.contents) << "contents of " << walk.chunks[0].text.size() << " units";
    std::vector<WString> keywords;
    WString written;
    for (size_t i = 1; i < walk.chunks.size(); ++i) {
        // A chunk with strings replaces the keywords found so far, while texts are appended, so it
        // doesn't matter how many chunks the extra text is spread over. Chunks with neither are
        // passed over.
        if (walk.chunks[i].hasStrings) keywords = walk.chunks[i].strings;
        else if (walk.chunks[i].stat.flags & CHUNK_TEXT) written += walk.chunks[i].text;
    }
    // The sizes are checked apart from the equality, which prints neither side, so that a failure
    // shows how many are missing or left over.
    EXPECT_EQ(file.keywords.size(), keywords.size());
    EXPECT_TRUE(keywords == file.keywords) << "Keywords";
    EXPECT_EQ(file.written.size(), written.size());
    EXPECT_TRUE(written == file.written) << "the extra text chunk";
}

// Each lambda fixes the size for its builder and captures nothing, so it converts to the plain
// function pointer in CostlyCase.
const CostlyCase kCostlyCases[] = {
    {"AlikeIimKeywords", [] { return AlikeKeywords(64000); }},
    {"AlikeIimKeywordsPastTheCount", [] { return AlikeKeywords(113000); }},
    {"AlikeXmpSubjectsPastTheCount", [] { return AlikeSubjects(160000); }},
    {"LongContentsAndCaptionsHoldingCrLf", [] { return LongContents(1000); }},
    {"CaptionsHoldingCrLfAtTheIimBudget", [] { return LongContents(57000); }},
    {"CaptionsThatAreContentsLines", CaptionsThatAreContentsLines},
};

INSTANTIATE_TEST_SUITE_P(Files, CostlyFileTest, ::testing::ValuesIn(kCostlyCases),
                         [](const ::testing::TestParamInfo<CostlyCase>& info) { return info.param.name; });

}  // namespace
