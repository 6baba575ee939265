// corvel-bench-gen DIR COUNT [--items N | --copy FILE]: writes COUNT JPEGs (img00000.jpg, ...)
// into DIR: small camera JPEGs, each with the eleven text tags and the usual numeric ones, texts
// varying by file; with --items, each with N text items (bench::ManyItemsJpeg); with --copy,
// copies of FILE.
#include "bench/BenchImages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && (std::strcmp(argv[3], "--items") == 0 || std::strcmp(argv[3], "--copy") == 0))) {
        std::fputs("usage: corvel-bench-gen DIR COUNT [--items N | --copy FILE]\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    try {
        fixtures::Bytes same;
        if (argc == 5 && argv[3][2] == 'i') {
            same = bench::ManyItemsJpeg(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
        } else if (argc == 5) {
            std::ifstream in(argv[4], std::ios::binary);
            if (!in) throw std::runtime_error(std::string("cannot read ") + argv[4]);
            same.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (unsigned long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/img%05lu.jpg", i);
            // 320x240 with a few KiB of scan: the size of a small photo's thumbnail-grade file.
            fixtures::WriteFile(dir + name, argc == 5 ? same
                                                      : bench::CameraJpeg(static_cast<unsigned>(i), 320, 240,
                                                                          4096 + i % 2048));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvel-bench-gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
