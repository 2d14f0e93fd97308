// What the library's tests share: source images with deterministic contents, a chosen pitch
// and a guard page after them; the one request; calls by pixel kind; and the records that
// failed calls must leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_buffer.h"
#include "model.h"
#include "qelscale.h"

namespace testimg {

// The one request the library accepts.
inline const scale_request kDouble{QEL_SCALE_DOUBLE, 0};

// The gray entry for pixel_bytes 1, the color entry otherwise, with kDouble; gray_fn and
// color_fn let a test run other builds of the same entry points.
template <class ScaleFn>
int32_t scale_with(ScaleFn gray_fn, ScaleFn color_fn, int pixel_bytes, const image_desc* src,
                   image_desc* dst)
{
    return pixel_bytes == 1 ? gray_fn(src, &kDouble, dst, nullptr)
                            : color_fn(src, &kDouble, dst, nullptr);
}

// The shared library's entry for pixel_bytes (whatever src->bits_per_pixel says), or for the
// source's own kind.
inline int32_t scale(int pixel_bytes, const image_desc* src, image_desc* dst)
{
    return scale_with(Qel_gray_scale, Qel_color_scale, pixel_bytes, src, dst);
}
inline int32_t scale(const image_desc* src, image_desc* dst)
{
    return scale(src->bits_per_pixel == 8 ? 1 : 3, src, dst);
}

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

// A source record for a w x h region of one repeated row (a zero pitch), so that a large
// region needs no large source.
inline image_desc one_row_source(const std::vector<uint8_t>& row, int pixel_bytes, int w, int h)
{
    image_desc src{};
    src.data = const_cast<uint8_t*>(row.data());
    src.bits_per_pixel = 8 * pixel_bytes;
    src.line_bytes = 0;
    src.right = w - 1;
    src.bottom = h - 1;
    return src;
}

// A result record filled with a recognisable pattern, to show which fields a call wrote.
inline image_desc poisoned_record()
{
    image_desc d;
    std::memset(&d, 0xA5, sizeof d);
    return d;
}

// Whether two records hold the same bytes; a failure names each field that differs.
inline ::testing::AssertionResult same_bytes(const image_desc& got, const image_desc& want)
{
    if (std::memcmp(&got, &want, sizeof got) == 0)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (got.data != want.data)
        failure << " data " << static_cast<const void*>(got.data) << " (expected "
                << static_cast<const void*>(want.data) << ")";
    const struct {
        const char* name;
        int32_t image_desc::*field;
    } fields[] = {
        {"bits_per_pixel", &image_desc::bits_per_pixel}, {"color_attr", &image_desc::color_attr},
        {"width", &image_desc::width},                   {"height", &image_desc::height},
        {"line_bytes", &image_desc::line_bytes},         {"image_bytes", &image_desc::image_bytes},
        {"x_resolution", &image_desc::x_resolution},     {"y_resolution", &image_desc::y_resolution},
        {"left", &image_desc::left},                     {"top", &image_desc::top},
        {"right", &image_desc::right},                   {"bottom", &image_desc::bottom},
    };
    for (const auto& f : fields) {
        if (got.*f.field != want.*f.field)
            failure << " " << f.name << " " << got.*f.field << " (expected " << want.*f.field
                    << ")";
    }
    return failure;
}

// What a call that returned -1 leaves in a result record that held `before`: the fields the
// entry point writes on every call, from the source `src` as it was before the call (both
// resolutions doubled as a 32-bit shift, bits_per_pixel, and color_attr from the color entry),
// and nothing else.
inline image_desc record_after_failure(image_desc before, const image_desc& src)
{
    before.x_resolution = static_cast<int32_t>(static_cast<uint32_t>(src.x_resolution) << 1);
    before.y_resolution = static_cast<int32_t>(static_cast<uint32_t>(src.y_resolution) << 1);
    before.bits_per_pixel = src.bits_per_pixel;
    if (src.bits_per_pixel == 24)
        before.color_attr = src.color_attr;
    return before;
}

// The same after a failed allocation: also the geometry `g` of the result that could not be
// had, its region the whole result, and data null.
inline image_desc record_after_failed_allocation(image_desc before, const image_desc& src,
                                                 const model::geometry& g)
{
    before = record_after_failure(before, src);
    before.data = nullptr;
    before.width = g.width;
    before.height = g.height;
    before.line_bytes = g.line_bytes;
    before.image_bytes = g.image_bytes;
    before.left = 0;
    before.top = 0;
    before.right = g.width - 1;
    before.bottom = g.height - 1;
    return before;
}

}  // namespace testimg
