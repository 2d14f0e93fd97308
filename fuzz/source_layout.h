// Source buffers for the fuzz targets, laid out so that any read outside the region is caught.
//
// Three layouts, chosen by the input:
//  - flush_end: the region's last byte is the last byte before an inaccessible page, so a read
//    past it faults whatever instruction makes it (vector loads and uninstrumented code too);
//    region rows may start at any address.
//  - flush_start: the region's first byte is the first byte after an inaccessible page, so a
//    read in front of it faults likewise.
//  - fenced: every region row starts 8-byte aligned and every byte of the buffer outside the
//    region rows (the gaps between rows, 64 bytes in front, the tail) is poisoned for
//    AddressSanitizer, so a read one byte before a row, after a row or between rows is
//    reported. The buffer still ends at an inaccessible page. Needs a pitch that is a
//    multiple of 8.
// All of them are made read-only once filled, so a write into the source faults too.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "guarded_buffer.h"

// The harness's own byte loops are left out of the coverage feedback: they say nothing about
// the library and would cost most of each run.
#define QEL_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

namespace fuzzsrc {

// The addressing of a region: row y of the region starts at byte y * pitch + left * px.
struct region_shape {
    int64_t left, top, right, bottom;
    int64_t pitch;
    int px;

    int64_t width() const { return right - left + 1; }
    int64_t height() const { return bottom - top + 1; }
    int64_t row_bytes() const { return width() * px; }
    int64_t offset_of_row(int64_t y) const { return y * pitch + left * px; }
    // Lowest and one past the highest byte offset (from data) that the region covers.
    int64_t low() const
    {
        const int64_t a = offset_of_row(top), b = offset_of_row(bottom);
        return a < b ? a : b;
    }
    int64_t high() const
    {
        const int64_t a = offset_of_row(top), b = offset_of_row(bottom);
        return (a > b ? a : b) + row_bytes();
    }
    int64_t span() const { return high() - low(); }
};

enum class layout { flush_end, flush_start, fenced };

// Owns the mapping; `data` is what the source record's data field gets (it may point outside
// the mapping, as a region inside a larger host image would have it).
class source_buffer {
public:
    source_buffer(const region_shape& r, layout how) : shape_(r), fenced_(how == layout::fenced)
    {
        const size_t span = static_cast<size_t>(r.span());
        const size_t bytes = fenced_ ? kLead + (span + 7) / 8 * 8 : span;
        buf_ = std::make_unique<testimg::guarded_buffer>(
            bytes, how == layout::flush_start ? testimg::flush_edge::start
                                              : testimg::flush_edge::end);
        if (!buf_->ok())
            std::abort();
        first_ = buf_->data() + (fenced_ ? kLead : 0);
        // Address arithmetic in integers: data may lie outside every mapping.
        data_ = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(first_) -
                                           static_cast<uintptr_t>(r.low()));
        if (fenced_)
            poison_outside_rows();
    }
    ~source_buffer()
    {
        // Poisoned shadow would outlive the mapping and hit whatever is mapped there next.
        if (fenced_)
            ASAN_UNPOISON_MEMORY_REGION(buf_->data(), buf_->size());
    }
    source_buffer(const source_buffer&) = delete;
    source_buffer& operator=(const source_buffer&) = delete;

    uint8_t* data() const { return data_; }
    // Once the content is in place: any write into the source faults from then on.
    void make_read_only() const { buf_->make_read_only(); }
    // Row y of the region, for filling it.
    uint8_t* row(int64_t y) const { return first_ + (shape_.offset_of_row(y) - shape_.low()); }

private:
    static constexpr size_t kLead = 64;

    QEL_FUZZ_NO_COVERAGE void poison_outside_rows()
    {
        uint8_t* const begin = buf_->data();
        uint8_t* const end = begin + buf_->size();
        ASAN_POISON_MEMORY_REGION(begin, buf_->size());
        // Rows are unpoisoned in address order; each starts on a granule boundary, so the
        // shadow can say exactly where it begins and ends.
        const size_t rb = static_cast<size_t>(shape_.row_bytes());
        for (int64_t y = shape_.top; y <= shape_.bottom; ++y) {
            uint8_t* const r = row(y);
            if (r + rb > end || (reinterpret_cast<uintptr_t>(r) & 7) != 0)
                std::abort();
            ASAN_UNPOISON_MEMORY_REGION(r, rb);
            // With a pitch of zero every row is the same memory.
            if (shape_.pitch == 0)
                break;
        }
    }

    region_shape shape_;
    bool fenced_;
    std::unique_ptr<testimg::guarded_buffer> buf_;
    uint8_t* first_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Reads a fuzz input front to back; past its end every read gives zero, so any input decodes.
class byte_reader {
public:
    byte_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16()
    {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | u8() << 8);
    }
    int32_t i32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{u8()} << (8 * i);
        return static_cast<int32_t>(v);
    }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t rest_size() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Fills every region row from `content`, cyclically; an empty content gives a fixed pattern.
QEL_FUZZ_NO_COVERAGE inline void fill_region(const source_buffer& buf, const region_shape& r, const uint8_t* content,
                        size_t content_size)
{
    const size_t rb = static_cast<size_t>(r.row_bytes());
    size_t next = 0;
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        uint8_t* const row = buf.row(y);
        for (size_t i = 0; i < rb; ++i) {
            row[i] = content_size != 0 ? content[next % content_size]
                                       : static_cast<uint8_t>(next * 37u + 11u);
            ++next;
        }
        if (r.pitch == 0)
            break;
    }
}

}  // namespace fuzzsrc
