// The checks both fuzz targets make: a failed one names itself and aborts, so that libFuzzer
// keeps the input. A target defines QEL_FUZZ_FAILURE (the start of its message) before
// including this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if !defined(QEL_FUZZ_FAILURE)
#error "define QEL_FUZZ_FAILURE before including fuzz_checks.h"
#endif

namespace {

[[noreturn]] void fail(const char* what, const char* detail = "")
{
    std::fprintf(stderr, QEL_FUZZ_FAILURE ": %s %s\n", what, detail);
    std::abort();
}

void expect(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// The resolutions' doubling: a 32-bit left shift, wrapping.
int32_t doubled(int32_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 1);
}

}  // namespace
