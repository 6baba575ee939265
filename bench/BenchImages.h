// The images the benchmarks read, built at start-up by the fixture builder: what a camera
// writes (the eleven text tags and the usual numeric ones) and the stress shapes.
#pragma once

#include "tests/fixtures/FixtureBuilder.h"

#include <string>

namespace bench {

// The eleven text tags the filter harvests, with texts that vary with `serial`, and a
// camera's usual numeric tags (exposure, aperture, ISO, focal length, resolution, ...).
fixtures::ExifLayout CameraTags(unsigned serial = 0);

// A camera JPEG: CameraTags with a frame header of width x height and scanBytes of scan data.
fixtures::Bytes CameraJpeg(unsigned serial, uint16_t width, uint16_t height, size_t scanBytes);

// n text items (type 2 or type 1), each under an id of its own so that libexif keeps it:
// the eleven known ids in IFD0 and again in the Exif IFD where n allows, the rest unknown
// ids, split evenly between the two IFDs.
fixtures::Bytes ManyItemsJpeg(unsigned n);

// A JPEG whose contents text is about `units` UTF-16 units long (ASCII tags; at most ~65,000
// as the whole APP1 segment is 64 KiB).
fixtures::Bytes LongTextJpeg(unsigned units);

}  // namespace bench
