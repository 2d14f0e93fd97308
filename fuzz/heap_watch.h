// Counts the heap blocks a call leaves behind, through the sanitizer allocator's hooks, and
// checks that a result buffer the heap did not hand out is unmapped once released.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace fuzzheap {

// Blocks allocated minus blocks freed since the hooks went in. The fuzz targets run one input
// at a time on one thread, so a plain counter is enough.
inline long live_blocks = 0;

inline void on_malloc(const volatile void* p, size_t)
{
    if (p != nullptr)
        ++live_blocks;
}
inline void on_free(const volatile void* p)
{
    if (p != nullptr)
        --live_blocks;
}

inline void install()
{
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
}

// Whether the page holding `p` is still mapped; a released mapping must not be.
inline bool page_is_mapped(const void* p)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* const start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / page * page);
    unsigned char in_core = 0;
    return mincore(start, page, &in_core) == 0 || errno != ENOMEM;
}

}  // namespace fuzzheap
