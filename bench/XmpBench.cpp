// The XMP reader alone (ReadXmpPacket: the pull reader and the RDF walk), on packets in memory:
//   xmp/photo                  the corpus photo's own packet, as the Metadata setting reads it
//   xmp/<pattern>/<MiB>        made packets of 1 and 8 MiB, each the worst of its kind for one
//                              of the reader's checks; the cost per byte must not grow with size:
//     flat            small rdf:Descriptions, one text each: the plain rate
//     alike_names     start tags of 60 attribute names alike but for their middle (the
//                     duplicate-attribute check)
//     many_prefixes   250 prefixes in scope, elements using them in turn (prefix lookup)
#include "metadata/JpegSegments.h"
#include "metadata/Xmp.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string kHead =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
const std::string kTail = "</rdf:RDF></x:xmpmeta>";

std::string Repeat(const std::string& head, const std::string& piece, const std::string& tail, size_t cb) {
    std::string out = kHead + head;
    while (out.size() + piece.size() + tail.size() + kTail.size() <= cb) out += piece;
    return out + tail + kTail;
}

std::string Made(const std::string& pattern, size_t cb) {
    if (pattern == "flat") {
        return Repeat("", "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>t</dc:title>"
                          "</rdf:Description>", "", cb);
    }
    if (pattern == "alike_names") {
        std::string tag = "<rdf:Description";
        for (int i = 0; i < 60; ++i) tag += " aaaaaaaa" + std::to_string(1000 + i) + "zzzzzzzz=\"\"";
        return Repeat("", tag + "/>", "", cb);
    }
    std::string open = "<rdf:Description", uses;
    for (int i = 0; i < 250; ++i) open += " xmlns:p" + std::to_string(i) + "=\"urn:p" + std::to_string(i) + "\"";
    for (int i = 0; i < 250; ++i) uses += "<p" + std::to_string(i) + ":a/>";
    return Repeat(open + ">", uses, "</rdf:Description>", cb);
}

std::string PhotoPacket() {
    std::ifstream in(CORVEL_CORPUS_DIR "/xp-title-nikon-d2x-iptc.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    corvel::MemorySource source(bytes.data(), bytes.size());
    corvel::JpegSegments segments;
    corvel::ReadJpegSegments(source, segments);
    return segments.xmp;
}

void BM_Xmp(benchmark::State& state, const std::string* packet) {
    size_t texts = 0;
    for (auto _ : state) {
        corvel::DescriptiveTexts out;
        std::string guid;
        corvel::ReadXmpPacket(*packet, out, &guid);
        texts = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet->size()));
    state.counters["bytes"] = static_cast<double>(packet->size());
    state.counters["texts"] = static_cast<double>(texts);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static const std::string photo = PhotoPacket();
    if (photo.empty()) {
        std::fprintf(stderr, "corvel_xmp_bench: no XMP packet in the corpus photo\n");
        return 1;
    }
    benchmark::RegisterBenchmark("xmp/photo", BM_Xmp, &photo)->Unit(benchmark::kMicrosecond);
    static std::string made[3][2];
    const char* patterns[] = {"flat", "alike_names", "many_prefixes"};
    for (int p = 0; p < 3; ++p) {
        for (int s = 0; s < 2; ++s) {
            size_t mib = s == 0 ? 1 : 8;
            made[p][s] = Made(patterns[p], mib << 20);
            benchmark::RegisterBenchmark(("xmp/" + std::string(patterns[p]) + "/" + std::to_string(mib)).c_str(),
                                         BM_Xmp, &made[p][s])
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
