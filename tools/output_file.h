// Writing an output file of any format through a temporary file renamed into place.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace qeltool {

// Writes `path` through `encode`, which gets an open stdio stream and returns false with
// `why` set when it fails. The bytes go to a temporary file in the same folder, renamed over
// `path` only once they are complete and on disk, so on failure `path` is left as it was and
// no temporary file stays behind (an interruption by SIGINT, SIGTERM or SIGHUP removes it too).
// A file replaced keeps its permissions. Returns false with `problem` set on failure.
bool write_through_temp(const char* path, const std::function<bool(FILE*, std::string&)>& encode,
                        std::string& problem);

std::string errno_text(int e);

}  // namespace qeltool
