// Making the library's own allocations fail for real, without any switch inside the library:
// an address-space cap in a child process, the sanitizer allocator's size limit, or, on 64-bit
// Windows, a malloc that refuses large blocks, linked into a test program with the library's
// objects (win/refusing_heap.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "sanitizer_build.h"

#if defined(_WIN32) && defined(QEL_TEST_REFUSING_HEAP)
#include "win/refusing_heap.h"
#endif

// Defined where refuse_large_blocks() exists: everywhere but Windows, and in the 64-bit Windows
// program that links the refusing malloc. (A 32-bit Windows process needs no help: it has no
// room for a result near 2 GiB.)
#if !defined(_WIN32) || defined(QEL_TEST_REFUSING_HEAP)
#define QEL_TEST_CAN_REFUSE_LARGE_BLOCKS 1
#endif

namespace heaplimit {

inline bool asan_option_set(const char* option)
{
    const char* const options = std::getenv("ASAN_OPTIONS");
    return options != nullptr && std::strstr(options, option) != nullptr;
}

// Whether cap_address_space() makes large allocations fail here, and if not, why. Under
// AddressSanitizer the cap works only when its allocator returns null instead of reporting
// the failure, which the CTest entry with ASAN_OPTIONS set arranges.
inline bool can_cap_address_space(std::string* why)
{
#if defined(_WIN32)
    *why = "needs an address-space limit, which this platform does not offer";
    return false;
#else
    // The tests of a cross build run under user-mode emulation (CTest says which emulator).
    if (const char* emulator = std::getenv("QEL_TEST_EMULATOR")) {
        *why = std::string("runs under ") + emulator +
               ", whose own mappings an address-space cap would bind, and whose child "
               "processes cannot re-execute the test program";
        return false;
    }
#if defined(QEL_TEST_UNDER_ASAN)
    if (!asan_option_set("allocator_may_return_null=1")) {
        *why = "under AddressSanitizer this runs with ASAN_OPTIONS=allocator_may_return_null=1 "
               "(the AllocationFailure CTest entry)";
        return false;
    }
#endif
    return true;
#endif
}

#if !defined(_WIN32)
// Caps the address space at what the process maps now plus some headroom (by default far
// below a gigabyte-sized result). For a forked child only: the cap cannot be lifted again.
inline void cap_address_space(rlim_t headroom = rlim_t{256} << 20)
{
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit limit{cap, cap};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(3);
}
#endif

#if defined(QEL_TEST_CAN_REFUSE_LARGE_BLOCKS)
// Whether refuse_large_blocks() makes large allocations fail here, and if not, why.
inline bool can_refuse_large_blocks(std::string* why)
{
#if defined(_WIN32)
    (void)why;
    return true;
#else
    return can_cap_address_space(why);
#endif
}

// From here on the heap cannot supply a block of a gigabyte: on Linux the address space is
// capped 256 MiB above what is mapped now, on Windows the refusing malloc turns down any request
// over 256 MiB. For a child process only (a death test's statement): neither is undone.
inline void refuse_large_blocks()
{
#if defined(_WIN32)
    qel_refuse_blocks_over(size_t{256} << 20);
#else
    cap_address_space();
#endif
}
#endif

}  // namespace heaplimit
