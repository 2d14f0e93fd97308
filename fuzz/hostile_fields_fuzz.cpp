// Hostile-fields fuzz target: any int32 in every field of the source record, the result record
// and the request. Each call must return 0, -1 or -3, write exactly what the rules allow for
// that outcome, read nothing outside the region and leave nothing allocated after release.
//
// Input (shorter inputs are padded with zeros), then the pixel content:
//   [0]        flags: bit 0 color entry, bit 1 one record as source and result, bit 2 right and
//              bottom given relative to left and top (wrapping, so every value stays reachable),
//              bit 3 null source data, bit 4 release through the color entry, bits 5-6 the
//              source layout (flush_end, flush_start, fenced when the pitch allows it)
//   [1]        null records, when the byte is 0xf8 or above: bit 0 source, bit 1 request,
//              bit 2 result
//   [2..49]    source fields bits_per_pixel .. bottom (twelve int32, little-endian)
//   [50..57]   the result's data pointer before the call (never dereferenced)
//   [58..105]  result fields bits_per_pixel .. bottom before the call
//   [106..113] scale_code, scale_extra
//   [114]      which entry points: the library, or its entry logic with one row path
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define QEL_FUZZ_FAILURE "hostile-fields failure"

#include "entry_table.h"
#include "fuzz_checks.h"
#include "heap_watch.h"
#include "model.h"
#include "qelscale.h"
#include "source_layout.h"

namespace {

int32_t wrapping_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void read_fields(fuzzsrc::byte_reader& in, image_desc* d)
{
    int32_t* const fields[] = {&d->bits_per_pixel, &d->color_attr, &d->width, &d->height,
                               &d->line_bytes, &d->image_bytes, &d->x_resolution,
                               &d->y_resolution, &d->left, &d->top, &d->right, &d->bottom};
    for (int32_t* f : fields)
        *f = in.i32();
}

// The result geometry the rules give a region, worked out independently of the library: the
// widest arithmetic there is, then the 32-bit limit of the record's fields.
struct expected_result {
    bool accepted;
    int64_t width, height, line_bytes, image_bytes;
};

expected_result expected_for(int px, const image_desc& src)
{
    const __int128 w = static_cast<__int128>(src.right) - src.left + 1;
    const __int128 h = static_cast<__int128>(src.bottom) - src.top + 1;
    if (w < 3 || h < 3)
        return {false, 0, 0, 0, 0};
    const __int128 line = (2 * w * px + 3) / 4 * 4;
    const __int128 bytes = line * 2 * h;
    if (2 * w > INT32_MAX || 2 * h > INT32_MAX || line > INT32_MAX || bytes > INT32_MAX)
        return {false, 0, 0, 0, 0};
    return {true, static_cast<int64_t>(2 * w), static_cast<int64_t>(2 * h),
            static_cast<int64_t>(line), static_cast<int64_t>(bytes)};
}

// Accepted regions are laid out and enlarged for real only up to these sizes, which keep one
// input within a few milliseconds and the process within a few hundred MiB; larger ones are
// given null data, which the library must refuse before it reads anything. (Larger results
// are enlarged for real by the size-limit tests.)
constexpr int64_t kMaxSourceSpan = int64_t{8} << 20;
constexpr int64_t kMaxResultBytes = int64_t{2} << 20;

// A region whose rows lie further than this from data, in either direction, cannot lie in any
// buffer of a 64-bit process: no address plus such an offset is one.
constexpr int64_t kMaxOffset = int64_t{1} << 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    fuzzheap::install();
    fuzzsrc::byte_reader in(bytes, size);
    const uint8_t flags = in.u8();
    const uint8_t null_byte = in.u8();
    const uint8_t nulls = null_byte >= 0xf8 ? null_byte & 7 : 0;
    const bool color = flags & 1;
    const bool same_record = flags & 2;
    const bool relative = flags & 4;
    const bool null_data = flags & 8;
    const bool color_release = flags & 16;
    const int layout_bits = (flags >> 5) & 3;
    const int px = color ? 3 : 1;

    image_desc src;
    std::memset(&src, 0, sizeof src);
    read_fields(in, &src);
    if (relative) {
        src.right = wrapping_add(src.left, src.right);
        src.bottom = wrapping_add(src.top, src.bottom);
    }
    image_desc dst_in;
    uint64_t dst_data = 0;
    for (int i = 0; i < 8; ++i)
        dst_data |= uint64_t{in.u8()} << (8 * i);
    std::memset(&dst_in, 0, sizeof dst_in);
    dst_in.data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(dst_data));
    read_fields(in, &dst_in);
    scale_request req;
    req.scale_code = in.i32();
    req.scale_extra = in.i32();
    const fuzzentry::entries& lib = fuzzentry::pick(in.u8());

    // The source pixels: a buffer covering the region when it is one that can be enlarged;
    // otherwise data points into an inaccessible page, so a refused call that reads faults.
    const expected_result want = expected_for(px, src);
    const fuzzsrc::region_shape shape{src.left, src.top, src.right, src.bottom, src.line_bytes,
                                      px};
    const bool laid_out = want.accepted && !null_data && shape.low() >= -kMaxOffset &&
                          shape.high() <= kMaxOffset && shape.span() <= kMaxSourceSpan &&
                          want.image_bytes <= kMaxResultBytes;
    std::unique_ptr<fuzzsrc::source_buffer> buf;
    testimg::guarded_buffer nothing(0);
    if (laid_out) {
        const fuzzsrc::layout how =
            layout_bits == 1                                  ? fuzzsrc::layout::flush_start
            : layout_bits == 2 && src.line_bytes % 8 == 0     ? fuzzsrc::layout::fenced
                                                              : fuzzsrc::layout::flush_end;
        buf = std::make_unique<fuzzsrc::source_buffer>(shape, how);
        fuzzsrc::fill_region(*buf, shape, in.rest(), in.rest_size());
        buf->make_read_only();
        src.data = buf->data();
    } else {
        src.data = want.accepted ? nullptr : nothing.data();
    }

    // What the call is given; `dst` aliases `src` when one record serves as both.
    if (same_record) {
        // The record's own fields are the source's; the result-record fields are not used.
        dst_in = src;
    }
    image_desc dst_rec = dst_in;
    image_desc* const dst_ptr = same_record ? &src : &dst_rec;
    const image_desc src_before = src;
    const image_desc* const src_arg = nulls & 1 ? nullptr : &src;
    const scale_request* const req_arg = nulls & 2 ? nullptr : &req;
    image_desc* const dst_arg = nulls & 4 ? nullptr : dst_ptr;

    const long blocks_before = fuzzheap::live_blocks;
    const int32_t rc = color ? lib.color_scale(src_arg, req_arg, dst_arg, nullptr)
                             : lib.gray_scale(src_arg, req_arg, dst_arg, nullptr);
    const long blocks_added = fuzzheap::live_blocks - blocks_before;

    // What the rules say the call returns.
    const bool unsupported = src_arg == nullptr || req_arg == nullptr || dst_arg == nullptr ||
                             src_before.bits_per_pixel != px * 8 ||
                             req.scale_code != QEL_SCALE_DOUBLE;
    const bool enlarged = !unsupported && laid_out;
    expect(rc == QEL_OK || rc == QEL_FAILED || rc == QEL_UNSUPPORTED, "result code");
    expect(rc == (unsupported ? QEL_UNSUPPORTED : enlarged ? QEL_OK : QEL_FAILED),
           "wrong result code");
    if (!same_record)
        expect(std::memcmp(&src, &src_before, sizeof src) == 0, "source record changed");

    // What it may write.
    image_desc want_rec = same_record ? src_before : dst_in;
    if (!unsupported) {
        want_rec.x_resolution = doubled(src_before.x_resolution);
        want_rec.y_resolution = doubled(src_before.y_resolution);
        want_rec.bits_per_pixel = px * 8;
        if (color)
            want_rec.color_attr = src_before.color_attr;
    }
    if (enlarged) {
        want_rec.width = static_cast<int32_t>(want.width);
        want_rec.height = static_cast<int32_t>(want.height);
        want_rec.line_bytes = static_cast<int32_t>(want.line_bytes);
        want_rec.image_bytes = static_cast<int32_t>(want.image_bytes);
        want_rec.left = 0;
        want_rec.top = 0;
        want_rec.right = static_cast<int32_t>(want.width - 1);
        want_rec.bottom = static_cast<int32_t>(want.height - 1);
        want_rec.data = dst_ptr->data;   // the new buffer, checked below
        expect(dst_ptr->data != nullptr && dst_ptr->data != src_before.data, "result data");
        expect(blocks_added == 0 || blocks_added == 1, "heap blocks left by the call");
    } else {
        expect(blocks_added == 0, "a refused call allocated");
    }
    if (dst_arg != nullptr)
        expect(std::memcmp(dst_ptr, &want_rec, sizeof want_rec) == 0,
               "result record fields differ from the rules");

    if (enlarged) {
        const ::testing::AssertionResult same =
            model::matches_model(*dst_ptr, model::source_view::of(src_before));
        if (!same)
            fail("content", same.message());
    }

    // Releasing: always 0, changes nothing in the record, gives back exactly what was taken.
    const image_desc after_call = *dst_ptr;
    if (enlarged) {
        expect((color_release ? lib.color_scale_free(nullptr, nullptr, dst_ptr, nullptr)
                              : lib.gray_scale_free(nullptr, nullptr, dst_ptr, nullptr)) == QEL_OK,
               "release");
        expect(std::memcmp(dst_ptr, &after_call, sizeof after_call) == 0,
               "release changed the record");
        if (blocks_added == 0)
            expect(!fuzzheap::page_is_mapped(after_call.data), "mapping not released");
    } else {
        // The record still holds the caller's pointer, which is not the library's to free: a
        // copy without it is released instead, and so is no record at all.
        image_desc empty = after_call;
        empty.data = nullptr;
        const image_desc empty_before = empty;
        expect((color_release ? lib.color_scale_free(src_arg, req_arg, &empty, nullptr)
                              : lib.gray_scale_free(src_arg, req_arg, &empty, nullptr)) == QEL_OK,
               "release of a record without data");
        expect(std::memcmp(&empty, &empty_before, sizeof empty) == 0,
               "release changed a record without data");
        expect((color_release ? lib.color_scale_free(src_arg, req_arg, nullptr, nullptr)
                              : lib.gray_scale_free(src_arg, req_arg, nullptr, nullptr)) == QEL_OK,
               "release of a null record");
    }
    expect(fuzzheap::live_blocks == blocks_before, "heap block not released");
    return 0;
}
