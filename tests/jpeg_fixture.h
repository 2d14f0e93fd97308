// JPEG files for the tool's tests, made and read with libjpeg: any colour space, sampling,
// progression, density and APP segments, and the decoded samples exactly as the tool gets them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace fixture {

using bytes = std::vector<uint8_t>;

// One scan of a progressive file's script: the components it holds (indices), its band of
// coefficients and its successive-approximation bits.
struct jpeg_scan {
    std::vector<int> components;
    int ss = 0, se = 0, ah = 0, al = 0;
};

struct jpeg_data {
    int width = 0, height = 0;
    int components = 3;  // 1 gray, 3 RGB (stored as YCbCr), 4 CMYK
    bytes samples;       // width * height * components, top row first
    int quality = 90;
    bool progressive = false;
    int h_samp = 1, v_samp = 1;  // the first component's sampling; the others 1 x 1
    bool jfif = true;
    int density_unit = 0;        // 0 aspect ratio, 1 per inch, 2 per cm
    int x_density = 1, y_density = 1;
    std::vector<qeltool::jpeg_marker> markers;  // written after the JFIF segment
    std::vector<jpeg_scan> scans;  // a script of scans instead of libjpeg's own (progressive)
    int restart_interval = 0;      // MCUs between restart markers, 0 for none
};

bytes encode_jpeg(const jpeg_data& jpeg);

// Decodes to gray (1 component) or RGB (3), as the tool does; fills every field of `jpeg`
// from the file, the APP1 and APP2 segments into markers, and h_samp/v_samp of the first
// component (all of them 1 x 1 for 4:4:4 when `all_full` says so).
bool decode_jpeg(const bytes& file, jpeg_data& jpeg, std::string& problem, bool* all_full = nullptr);

// Where each scan of `file` begins: the offsets of its SOS markers, in order.
std::vector<size_t> scan_offsets(const bytes& file);

// `file` with its last scan (its header and data) repeated until the file has
// `scans` scans in all. In a picture of one flat colour whose last scan is a first pass over
// AC coefficients at full precision, every copy decodes to the same coefficients, so that the
// file stays valid however many there are.
bytes with_last_scan_repeated(const bytes& file, int scans);

}  // namespace fixture
