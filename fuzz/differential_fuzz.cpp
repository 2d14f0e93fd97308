// Differential fuzz target: valid enlargements through the entry points, compared byte for byte
// with the plain model of the test suite, every result field checked.
//
// Input: a 24-byte header (shorter inputs are padded with zeros), then the pixel content.
//   [0]      flags: bit 0 color, bit 1 bottom-up (negative pitch), bit 2 one record as source
//            and result, bit 3 pitch zero, bit 5 release through the color entry; bits 6-7 the
//            source layout (flush_end, flush_start, fenced, flush_end)
//   [1..2]   width - 3: the value mod 64, or mod 384 from 0xf000 up (large regions are slow
//            to check and add little that small ones do not reach, so they are rare)
//   [3..4]   height - 3: the value mod 16, or mod 384 from 0xf000 up unless the width is
//            large already (the rows of a region differ only in their count)
//   [5]      left (low 4 bits) and top (high 4 bits) of the region in the host image
//   [6]      bytes by which the pitch exceeds a row of the region
//   [7]      which entry points: the library, or its entry logic with one row path
//   [8..23]  scale_extra, x_resolution, y_resolution, color_attr (int32 little-endian)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define QEL_FUZZ_FAILURE "differential mismatch"

#include "entry_table.h"
#include "fuzz_checks.h"
#include "heap_watch.h"
#include "model.h"
#include "qelscale.h"
#include "source_layout.h"

namespace {

int extent(uint16_t v, int usual)
{
    return v >= 0xf000 ? v % 384 : v % usual;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    fuzzheap::install();
    fuzzsrc::byte_reader in(bytes, size);
    const uint8_t flags = in.u8();
    const bool color = flags & 1;
    const bool bottom_up = flags & 2;
    const bool same_record = flags & 4;
    const bool zero_pitch = flags & 8;
    const bool color_release = flags & 32;
    const int layout_bits = flags >> 6;
    const fuzzsrc::layout how = layout_bits == 1   ? fuzzsrc::layout::flush_start
                                : layout_bits == 2 ? fuzzsrc::layout::fenced
                                                   : fuzzsrc::layout::flush_end;
    const int px = color ? 3 : 1;
    const int w = 3 + extent(in.u16(), 64);
    const int h = 3 + (w > 66 ? in.u16() % 16 : extent(in.u16(), 16));
    const uint8_t offsets = in.u8();
    const int left = offsets & 15;
    const int top = offsets >> 4;
    int64_t pitch = int64_t{w} * px + in.u8();
    const fuzzentry::entries& lib = fuzzentry::pick(in.u8());
    const int32_t scale_extra = in.i32();
    const int32_t x_res = in.i32();
    const int32_t y_res = in.i32();
    const int32_t color_attr = in.i32();

    if (how == fuzzsrc::layout::fenced)
        pitch = (pitch + 7) / 8 * 8;
    if (zero_pitch)
        pitch = 0;
    if (bottom_up)
        pitch = -pitch;

    const fuzzsrc::region_shape shape{left, top, left + w - 1, top + h - 1, pitch, px};
    fuzzsrc::source_buffer buf(shape, how);
    fuzzsrc::fill_region(buf, shape, in.rest(), in.rest_size());
    buf.make_read_only();

    image_desc src{};
    src.data = buf.data();
    src.bits_per_pixel = px * 8;
    src.color_attr = color_attr;
    src.line_bytes = static_cast<int32_t>(pitch);
    // Never consulted: values that would be wrong if they were.
    src.width = -1;
    src.height = -1;
    src.image_bytes = -1;
    src.x_resolution = x_res;
    src.y_resolution = y_res;
    src.left = left;
    src.top = top;
    src.right = left + w - 1;
    src.bottom = top + h - 1;
    const image_desc src_before = src;
    const model::source_view view = model::source_view::of(src);

    image_desc other;
    std::memset(&other, 0xA5, sizeof other);
    image_desc* const dst = same_record ? &src : &other;
    const int32_t attr_before = dst->color_attr;

    const scale_request req{QEL_SCALE_DOUBLE, scale_extra};
    const long blocks_before = fuzzheap::live_blocks;
    const int32_t rc = color ? lib.color_scale(&src, &req, dst, nullptr)
                             : lib.gray_scale(&src, &req, dst, nullptr);
    expect(rc == QEL_OK, "return code");
    if (!same_record)
        expect(std::memcmp(&src, &src_before, sizeof src) == 0, "source record changed");
    // One buffer per call, and nothing else left behind.
    const long blocks_added = fuzzheap::live_blocks - blocks_before;
    expect(blocks_added == 0 || blocks_added == 1, "heap blocks left by the call");

    // The fields the entry point owns.
    expect(dst->bits_per_pixel == px * 8, "bits_per_pixel");
    expect(dst->x_resolution == doubled(x_res), "x_resolution");
    expect(dst->y_resolution == doubled(y_res), "y_resolution");
    expect(dst->color_attr == (color ? color_attr : attr_before), "color_attr");
    expect(dst->data != nullptr && dst->data != src_before.data, "data");

    // Geometry, region and every sample, padding excluded.
    const ::testing::AssertionResult same = model::matches_model(*dst, view);
    if (!same)
        fail("content", same.message());

    // Padding is cleared and the last row is a copy of the one above it, padding included.
    const ::testing::AssertionResult clean = model::padding_is_clean(*dst);
    if (!clean)
        fail("padding", clean.message());

    const image_desc result = *dst;
    expect((color_release ? lib.color_scale_free(nullptr, nullptr, dst, nullptr)
                          : lib.gray_scale_free(nullptr, nullptr, dst, nullptr)) == QEL_OK,
           "release");
    expect(std::memcmp(dst, &result, sizeof result) == 0, "release changed the record");
    expect(fuzzheap::live_blocks == blocks_before, "heap block not released");
    // A buffer that did not come from the allocator is a mapping of its own, gone once released.
    if (blocks_added == 0)
        expect(!fuzzheap::page_is_mapped(result.data), "mapping not released");
    return 0;
}
