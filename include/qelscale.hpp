// Qelscale for C++ hosts: the C interface of qelscale.h with a result that releases itself,
// views of pixel rows and the failures as an error type. Header-only: it calls the four
// exported functions and nothing else, so the library's interface is the same for C and C++
// hosts. C++17 or later.
//
//     const qelscale::gray_image src(pixels, 640, 480, 640);
//     qelscale::result big = qelscale::enlarge(src);           // throws qelscale::error
//     for (int y = 0; y < big.height(); ++y)
//         use(big.row(y));                                     // big.width() samples
//
// or, without exceptions:
//
//     qelscale::failure why;
//     qelscale::result big = qelscale::try_enlarge(src, why);  // empty on failure
#ifndef QELSCALE_HPP
#define QELSCALE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "qelscale.h"

namespace qelscale {

// A row of samples, as std::span<T> holds it: a pointer and a count.
template <typename T>
class row_view {
public:
    constexpr row_view(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }

private:
    T* data_;
    std::size_t size_;
};

// Why an enlargement failed. QEL_UNSUPPORTED is `unsupported`; QEL_FAILED is one of the other
// four, told apart by what the call wrote into the result record.
enum class failure {
    none,
    region_too_small,  // narrower or lower than 3 pixels
    result_too_large,  // more than 2^31 - 1 bytes
    null_pixels,       // the source has no data
    no_memory,         // the library could not allocate the result
    unsupported,       // wrong pixel size for the entry or a bad request: nothing written
};

inline const char* describe(failure f) noexcept
{
    switch (f) {
    case failure::none: return "no failure";
    case failure::region_too_small: return "the region is smaller than 3 x 3 pixels";
    case failure::result_too_large: return "the result would be larger than 2^31 - 1 bytes";
    case failure::null_pixels: return "the source has no pixel data";
    case failure::no_memory: return "no memory for the result";
    case failure::unsupported: return "the request is not supported";
    }
    return "unknown failure";
}

class error : public std::runtime_error {
public:
    explicit error(failure why) : std::runtime_error(describe(why)), why_(why) {}
    failure why() const noexcept { return why_; }

private:
    failure why_;
};

// A source image of P samples per pixel (1: gray, 3: color): its pixels, only read, and the
// region to enlarge (the whole image unless one is given; corners included).
template <int P>
class source_image {
    static_assert(P == 1 || P == 3, "8-bit gray (1) or 24-bit color (3) samples per pixel");

public:
    source_image(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                 std::int32_t line_bytes) noexcept
        : pixels_(pixels), width_(width), height_(height), line_bytes_(line_bytes),
          left_(0), top_(0), right_(width - 1), bottom_(height - 1)
    {
    }
    // The region from (left, top) to (right, bottom), both included.
    source_image& region(std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom) noexcept
    {
        left_ = left;
        top_ = top;
        right_ = right;
        bottom_ = bottom;
        return *this;
    }
    // Pixels per unit, doubled in the result.
    source_image& resolution(std::int32_t x, std::int32_t y) noexcept
    {
        x_resolution_ = x;
        y_resolution_ = y;
        return *this;
    }
    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }
    row_view<const std::uint8_t> row(std::int32_t y) const noexcept
    {
        return {pixels_ + static_cast<std::ptrdiff_t>(y) * line_bytes_,
                static_cast<std::size_t>(width_) * P};
    }
    // The C record of this source; the library only reads its pixels.
    image_desc desc() const noexcept
    {
        image_desc d{};
        d.data = const_cast<std::uint8_t*>(pixels_);
        d.bits_per_pixel = 8 * P;
        d.width = width_;
        d.height = height_;
        d.line_bytes = line_bytes_;
        d.x_resolution = x_resolution_;
        d.y_resolution = y_resolution_;
        d.left = left_;
        d.top = top_;
        d.right = right_;
        d.bottom = bottom_;
        return d;
    }

private:
    const std::uint8_t* pixels_;
    std::int32_t width_, height_, line_bytes_;
    std::int32_t left_, top_, right_, bottom_;
    std::int32_t x_resolution_ = 0, y_resolution_ = 0;
};
using gray_image = source_image<1>;
using color_image = source_image<3>;

// Gives a result's buffer back to the library's heap, and the record to the host's.
struct release_result {
    void operator()(image_desc* d) const noexcept
    {
        Qel_gray_scale_free(nullptr, nullptr, d, nullptr);  // releases either kind
        delete d;
    }
};

// An enlarged image, which releases its buffer when it goes: empty after a failure.
class result {
public:
    result() noexcept = default;
    explicit result(std::unique_ptr<image_desc, release_result> d) noexcept : d_(std::move(d)) {}
    explicit operator bool() const noexcept { return d_ != nullptr; }
    const image_desc& desc() const noexcept { return *d_; }
    std::int32_t width() const noexcept { return d_->width; }
    std::int32_t height() const noexcept { return d_->height; }
    std::int32_t line_bytes() const noexcept { return d_->line_bytes; }
    std::int32_t x_resolution() const noexcept { return d_->x_resolution; }
    std::int32_t y_resolution() const noexcept { return d_->y_resolution; }
    // Row y's width() pixels of samples, padding left out.
    row_view<std::uint8_t> row(std::int32_t y) const noexcept
    {
        return {d_->data + static_cast<std::ptrdiff_t>(y) * d_->line_bytes,
                static_cast<std::size_t>(d_->width) *
                    static_cast<std::size_t>(d_->bits_per_pixel / 8)};
    }

private:
    std::unique_ptr<image_desc, release_result> d_;
};

namespace detail {

template <int P>
result enlarge(const source_image<P>& src, failure& why)
{
    const image_desc s = src.desc();
    const scale_request req{QEL_SCALE_DOUBLE, 0};
    std::unique_ptr<image_desc, release_result> d(new image_desc{});
    const std::int32_t rc = P == 1 ? Qel_gray_scale(&s, &req, d.get(), nullptr)
                                   : Qel_color_scale(&s, &req, d.get(), nullptr);
    if (rc == QEL_OK) {
        why = failure::none;
        return result(std::move(d));
    }
    if (rc == QEL_UNSUPPORTED)
        why = failure::unsupported;
    else if (std::int64_t{s.right} - s.left + 1 < 3 || std::int64_t{s.bottom} - s.top + 1 < 3)
        why = failure::region_too_small;
    else if (s.data == nullptr)
        why = failure::null_pixels;
    else if (d->width == 0)  // no geometry written: the region cannot be enlarged
        why = failure::result_too_large;
    else
        why = failure::no_memory;
    d->data = nullptr;
    return result();
}

}  // namespace detail

// Enlarges the source's region to twice its width and height; `why` says why not.
template <int P>
result try_enlarge(const source_image<P>& src, failure& why)
{
    return detail::enlarge(src, why);
}

// As try_enlarge, throwing qelscale::error on failure.
template <int P>
result enlarge(const source_image<P>& src)
{
    failure why = failure::none;
    result r = detail::enlarge(src, why);
    if (!r)
        throw error(why);
    return r;
}

}  // namespace qelscale

#endif  // QELSCALE_HPP
