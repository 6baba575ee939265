// The image reader's seed files: whole photos from the fixture builder, the hostile files and
// the EXIF walk's own edge cases. The fuzzer starts from them, and the comparison test holds
// what the reader gives for each.
#pragma once

#include "tests/fixtures/FixtureBuilder.h"

#include <string>
#include <utility>
#include <vector>

namespace seeds {

// (file name, bytes), names unique.
std::vector<std::pair<std::string, fixtures::Bytes>> ImageSeeds();

}  // namespace seeds
