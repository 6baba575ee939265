// What every container walker promises, whatever the bytes: each payload within its bound and
// of its kind. Shared by the container fuzz targets.
#pragma once

#include "metadata/Containers.h"
#include "tests/fuzz/FuzzCheck.h"

inline void CheckPayloads(const corvel::ContainerPayloads& out) {
    FUZZ_CHECK(out.exif.size() <= corvel::kMaxContainerExif);
    FUZZ_CHECK(out.exif.empty() || out.exif.compare(0, 4, "II*\0", 4) == 0 || out.exif.compare(0, 4, "MM\0*", 4) == 0);
    FUZZ_CHECK(out.xmp.size() <= corvel::kMaxContainerXmp);
    FUZZ_CHECK(out.iim.size() <= corvel::kMaxContainerIim);
    FUZZ_CHECK(out.photoshop.size() <= corvel::kMaxContainerPhotoshop);
}
