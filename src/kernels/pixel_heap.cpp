// The result-buffer heap: malloc for small results, a huge-page mapping for large ones.
#include "pixel_heap.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>

#include <cerrno>
#endif

namespace qel {

namespace {

// Lies in the kPixelAlignment bytes in front of data.
struct block_header {
    void* base;         // what to give back: malloc's pointer, or the mapping's start
    size_t length;      // the mapping's length; unused for malloc blocks
    heap_kind kind;
};
static_assert(sizeof(block_header) <= kPixelAlignment);

uint8_t* place_header(void* base, uint8_t* data, size_t length, heap_kind kind) noexcept
{
    const block_header h{base, length, kind};
    std::memcpy(data - kPixelAlignment, &h, sizeof h);
    return data;
}

block_header header_of(const uint8_t* data) noexcept
{
    block_header h;
    std::memcpy(&h, data - kPixelAlignment, sizeof h);
    return h;
}

uintptr_t round_up(uintptr_t value, uintptr_t unit) noexcept
{
    return (value + unit - 1) / unit * unit;
}

}  // namespace

// Sizes the header and the rounding below could wrap; the kernels never ask for more than
// INT32_MAX bytes.
constexpr size_t kLargestRequest = SIZE_MAX / 4;

uint8_t* allocate_from_malloc(size_t bytes) noexcept
{
    if (bytes > kLargestRequest)
        return nullptr;
    // Room for the header and for moving data up to the next aligned address.
    void* const base = std::malloc(bytes + 2 * kPixelAlignment);
    if (base == nullptr)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(base) + kPixelAlignment;
    uint8_t* const data = static_cast<uint8_t*>(base) +
                          (round_up(first, kPixelAlignment) - reinterpret_cast<uintptr_t>(base));
    return place_header(base, data, 0, heap_kind::malloc_block);
}

#if defined(__linux__)
uint8_t* allocate_mapped(size_t bytes) noexcept
{
    // A huge page only backs a 2 MiB-aligned stretch, so the mapping is made one huge page
    // longer than needed and trimmed to an aligned start.
    constexpr uintptr_t huge = uintptr_t{2} << 20;
    if (bytes > kLargestRequest)
        return nullptr;
    const size_t length = round_up(bytes + kPixelAlignment, huge);
    const size_t span = length + huge;
    void* const raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    uint8_t* const start = reinterpret_cast<uint8_t*>(round_up(reinterpret_cast<uintptr_t>(raw),
                                                               huge));
    const size_t head = static_cast<size_t>(start - static_cast<uint8_t*>(raw));
    if (head != 0)
        munmap(raw, head);
    if (span - head - length != 0)
        munmap(start + length, span - head - length);

    // Both are requests: a system without transparent huge pages, or a kernel that does not
    // know how to populate (EINVAL; EINTR when cut short), refuses them and the pages fault
    // in one by one as the kernel fills them, as they would for any fresh buffer. A kernel
    // that knows how but has no memory for it refuses the mapping, so that the caller hears of
    // it now rather than being killed on a page fault later.
#if defined(MADV_HUGEPAGE)
    madvise(start, length, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    if (madvise(start, length, MADV_POPULATE_WRITE) != 0 && errno != EINVAL && errno != EINTR) {
        munmap(start, length);
        return nullptr;
    }
#endif
    return place_header(start, start + kPixelAlignment, length, heap_kind::mapping);
}
#else
uint8_t* allocate_mapped(size_t /*bytes*/) noexcept
{
    return nullptr;   // only malloc on this platform
}
#endif

void release_buffer(uint8_t* data) noexcept
{
    if (data == nullptr)
        return;
    const block_header h = header_of(data);
#if defined(__linux__)
    if (h.kind == heap_kind::mapping) {
        munmap(h.base, h.length);
        return;
    }
#endif
    std::free(h.base);
}

heap_kind kind_of(const uint8_t* data) noexcept
{
    return header_of(data).kind;
}

uint8_t* allocate_pixels(size_t bytes) noexcept
{
    if (bytes >= kMappedThreshold) {
        if (uint8_t* const p = allocate_mapped(bytes))
            return p;
    }
    return allocate_from_malloc(bytes);
}

}  // namespace qel
