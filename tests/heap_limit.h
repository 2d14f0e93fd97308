// Making the library's own allocations fail for real, without any switch inside the library:
// an address-space cap in a child process, or the sanitizer allocator's size limit.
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

}  // namespace heaplimit
