// libFuzzer target of the qelscale tool's JPEG reader (see reader_fuzz.h).
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_reader(data, size, *qeltool::format_named("jpeg"));
}
