// Source images for the tests: deterministic contents, chosen pitch, ending at a guard page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "guarded_buffer.h"
#include "qelscale.h"

namespace testimg {

// Pixel values from a fixed-seed generator: every rounding case turns up over a few hundred
// samples, and a failure reproduces exactly.
inline void fill_pattern(uint8_t* bytes, size_t count, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1u;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
}

// An image of width x height pixels, pixel_bytes each, rows `pitch` bytes apart in memory. Its
// last byte is flush against an inaccessible page, so a region that reaches the image's last
// pixel faults on any read past it.
class image {
public:
    image(int pixel_bytes, int width, int height, int pitch = 0, uint32_t seed = 1)
        : pixel_bytes_(pixel_bytes), width_(width), height_(height),
          pitch_(pitch > 0 ? pitch : width * pixel_bytes),
          bytes_(std::make_unique<guarded_buffer>(static_cast<size_t>(pitch_) *
                                                  static_cast<size_t>(height)))
    {
        if (!bytes_->ok())
            std::abort();
        fill_pattern(bytes_->data(), bytes_->size(), seed);
    }

    uint8_t* row(int y) { return bytes_->data() + static_cast<ptrdiff_t>(y) * pitch_; }
    uint8_t& at(int x, int y, int k = 0) { return row(y)[x * pixel_bytes_ + k]; }

    // A source record for a region of this image. With bottom_up, data points at the last
    // memory row and line_bytes is negative, so row 0 of the record is the last one in memory.
    image_desc source(int left, int top, int right, int bottom, bool bottom_up = false)
    {
        image_desc d{};
        d.bits_per_pixel = pixel_bytes_ * 8;
        d.data = bottom_up ? row(height_ - 1) : bytes_->data();
        d.line_bytes = bottom_up ? -pitch_ : pitch_;
        d.x_resolution = 72;
        d.y_resolution = 96;
        d.left = left;
        d.top = top;
        d.right = right;
        d.bottom = bottom;
        return d;
    }
    image_desc whole(bool bottom_up = false)
    {
        return source(0, 0, width_ - 1, height_ - 1, bottom_up);
    }

private:
    int pixel_bytes_;
    int width_;
    int height_;
    int pitch_;
    std::unique_ptr<guarded_buffer> bytes_;
};

// A result record filled with a recognisable pattern, to show which fields a call wrote.
inline image_desc poisoned_record()
{
    image_desc d;
    std::memset(&d, 0xA5, sizeof d);
    return d;
}

inline bool same_bytes(const image_desc& a, const image_desc& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace testimg
