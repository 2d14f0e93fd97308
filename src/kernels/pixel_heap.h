// The library's heap for result buffers: how a buffer is obtained, and how release finds out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Where a result buffer came from; recorded in a small header in front of its first byte.
enum class heap_kind : uint32_t { malloc_block = 0x4d414c43u, mapping = 0x4d415050u };

// Results of at least this many bytes come from a mapping of their own, backed by transparent
// huge pages where the system offers them and populated in one step. Below it malloc hands back
// memory it already has, which no mapping can beat; from it on, 64-bit glibc's malloc maps fresh
// pages for every call, one fault per 4 KiB page, and the mapping takes about a quarter of that
// time (measured by the heap/ rows of bench/enlarge_bench.cpp: 31 MiB, mapping 2.7x slower than
// malloc; 32 MiB, 0.26x).
constexpr size_t kMappedThreshold = size_t{32} << 20;

// Whether large results are mapped on this platform; elsewhere every result comes from malloc.
#if defined(__linux__)
constexpr bool kHeapMaps = true;
#else
constexpr bool kHeapMaps = false;
#endif

// Every result buffer starts this many bytes after a header, at this alignment.
constexpr size_t kPixelAlignment = 64;

// The only place that allocates a result buffer: by size, a mapping or malloc, and malloc when a
// mapping is refused. Null when the memory cannot be had.
uint8_t* allocate_pixels(size_t bytes) noexcept;

// The two ways to get a buffer, each null when refused.
uint8_t* allocate_from_malloc(size_t bytes) noexcept;
uint8_t* allocate_mapped(size_t bytes) noexcept;

// Gives back a buffer from either, found by its header. Null does nothing.
void release_buffer(uint8_t* data) noexcept;

heap_kind kind_of(const uint8_t* data) noexcept;

}  // namespace qel
