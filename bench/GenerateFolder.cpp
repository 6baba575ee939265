// corvel-bench-gen DIR COUNT: writes COUNT small camera JPEGs (img00000.jpg, ...) into DIR,
// each with the eleven text tags and the usual numeric ones, texts varying by file.
#include "bench/BenchImages.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: corvel-bench-gen DIR COUNT\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    try {
        for (unsigned long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/img%05lu.jpg", i);
            // 320x240 with a few KiB of scan: the size of a small photo's thumbnail-grade file.
            fixtures::WriteFile(dir + name, bench::CameraJpeg(static_cast<unsigned>(i), 320, 240, 4096 + i % 2048));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvel-bench-gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
