// The Metadata setting's harvest on the costliest files of each kind (tests/fixtures/CostlyFiles.h),
// each at two sizes or more, so that the cost per byte shows whether it grows with the input:
//   costly/alike_keywords/<n>   n IIM keywords that the former unkeyed hash filed alike (the
//                               most texts: 113000 is past the bound on the texts' count)
//   costly/alike_subjects/<n>   n such dc:subject items in Extended XMP
//   costly/long_contents/<b>    the longest contents text (ten XP values of b bytes of 'a') and
//                               b/64 captions of 60 'a', CR LF and six digits
//   costly/crlf_captions/<n>    n such captions (the most texts holding CR LF) beside the
//                               longest contents
//   costly/caption_lines/<n>    n captions of two lines that are both lines of the contents
//   costly/short_lines/<n>      the same with the most lines a contents text holds (lines of
//                               one 'a': the order of their suffixes takes the most rounds)
// The filter through the module, as corvel-dump walks it, with the setting on.
#include "filter/CorvelGuids.h"
#include "filter/IMetadataMode.h"
#include "platform/Utf8.h"
#include "platform/Win32.h"
#include "tests/fixtures/CostlyFiles.h"
#include "tools/HostWalk.h"
#include "tools/ModuleExports.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

IClassFactory* g_factory = nullptr;
corvel::FileRecord g_record;

struct CostlyCase {
    std::string name;
    WString widePath;
    size_t cbFile = 0;
};

size_t Harvest(const WCHAR* path) {
    IFilter* pFilter = nullptr;
    if (FAILED(g_factory->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(&pFilter))))
        throw std::runtime_error("CreateInstance failed");
    IMetadataMode* pMode = nullptr;
    if (FAILED(pFilter->QueryInterface(IID_IMetadataMode, reinterpret_cast<void**>(&pMode))))
        throw std::runtime_error("no IMetadataMode");
    pMode->SetMetadataMode(TRUE);
    pMode->Release();
    corvel::WalkFilter(pFilter, corvel::FilterBinding::File(path), corvel::WalkOptions(), g_record);
    pFilter->Release();
    size_t units = 0;
    for (const corvel::ChunkRecord& c : g_record.chunks) {
        units += c.text.size();
        for (const auto& s : c.strings) units += s.size();
    }
    return units;
}

void BM_Costly(benchmark::State& state, const CostlyCase* c) {
    size_t units = 0;
    for (auto _ : state) units = Harvest(c->widePath.c_str());
    state.counters["bytes"] = static_cast<double>(c->cbFile);
    state.counters["units_out"] = static_cast<double>(units);
    // Seconds per byte, shown in ns.
    state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(c->cbFile) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

std::vector<std::string> CaptionLines(size_t count, size_t cwcLine = 60) {
    std::string line(cwcLine, 'a');
    return std::vector<std::string>(count, line + "\r\n" + line);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixtures::TempDir dir;
    const fixtures::Bytes aContents = fixtures::SharedXpValueTiff(64000, u"a", false);
    const fixtures::Bytes lineContents = fixtures::SharedXpValueTiff(64000, std::u16string(60, u'a'), true);
    const fixtures::Bytes shortLineContents = fixtures::SharedXpValueTiff(64000, u"a", true);
    struct Made {
        std::string name;
        std::function<fixtures::Bytes()> make;
    };
    std::vector<Made> made;
    for (size_t n : {16000u, 64000u, 113000u})
        made.push_back({"alike_keywords/" + std::to_string(n),
                        [n] { return fixtures::IimKeywordsJpeg(fixtures::AlikeTexts(n)); }});
    for (size_t n : {20000u, 160000u})
        made.push_back({"alike_subjects/" + std::to_string(n),
                        [n] { return fixtures::XmpSubjectsJpeg(fixtures::AlikeTexts(n)); }});
    for (size_t b : {6400u, 64000u})
        made.push_back({"long_contents/" + std::to_string(b), [b] {
                            return fixtures::ContentsAndCaptionsJpeg(fixtures::SharedXpValueTiff(b, u"a", false),
                                                                     fixtures::DigitCaptions(b / 64));
                        }});
    for (size_t n : {7000u, 57000u})
        made.push_back({"crlf_captions/" + std::to_string(n),
                        [n, &aContents] { return fixtures::ContentsAndCaptionsJpeg(aContents, fixtures::DigitCaptions(n)); }});
    for (size_t n : {4000u, 32000u})
        made.push_back({"caption_lines/" + std::to_string(n),
                        [n, &lineContents] { return fixtures::ContentsAndCaptionsJpeg(lineContents, CaptionLines(n)); }});
    for (size_t n : {4000u, 32000u})
        made.push_back({"short_lines/" + std::to_string(n), [n, &shortLineContents] {
                            return fixtures::ContentsAndCaptionsJpeg(shortLineContents, CaptionLines(n, 1));
                        }});

    std::vector<std::unique_ptr<CostlyCase>> cases;
    for (const Made& m : made) {
        auto c = std::make_unique<CostlyCase>();
        c->name = m.name;
        fixtures::Bytes bytes = m.make();
        c->cbFile = bytes.size();
        std::string file = m.name;
        for (char& ch : file) ch = ch == '/' ? '-' : ch;
        c->widePath = corvel::Utf8ToWide(dir.File(file + ".jpg", bytes));
        cases.push_back(std::move(c));
    }

    corvel::ModuleExports module;
    std::string error;
    if (!module.Open(corvel::ModuleExports::BesideProgram(), error)) {
        std::fprintf(stderr, "corvel_costly_bench: %s\n", error.c_str());
        return 1;
    }
    if (FAILED(module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&g_factory)))) {
        std::fprintf(stderr, "corvel_costly_bench: the module gives no class factory\n");
        return 1;
    }
    for (const auto& c : cases)
        benchmark::RegisterBenchmark(("costly/" + c->name).c_str(), BM_Costly, c.get())->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_factory->Release();
    return 0;
}
