// Writing an output file of any format through a temporary file renamed into place, or to a
// stream through a spooled copy; and the temporary files that an interruption removes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace qeltool {

using encoder = std::function<bool(FILE*, std::string&)>;

struct output_rules {
    bool no_clobber = false;  // an existing file is refused, not replaced
};

// Writes `path` through `encode`, which gets an open stdio stream (readable too, and seekable)
// and returns false with `why` set when it fails. The bytes go to a temporary file in the
// folder of the file replaced, renamed over it only once they are complete and on disk, so on
// failure `path` is left as it was and no temporary file stays behind (an interruption by
// SIGINT, SIGTERM or SIGHUP removes it too). A symbolic link is written through: its target
// is replaced. A file replaced keeps its permission bits; one the user may not write to is
// refused, as is any existing one under `rules.no_clobber`. Returns false with `problem` set
// on failure.
bool write_through_temp(const char* path, const encoder& encode, std::string& problem,
                        const output_rules& rules = {});

// Writes to `out` (standard output) through `encode`: the bytes are spooled to an unlinked
// temporary file first, as a format may seek in what it writes, and copied once complete, so
// that nothing is written on failure.
bool write_to_stream(FILE* out, const encoder& encode, std::string& problem);

// A temporary file made with mkstemp from `name_template` in its folder, registered to be
// removed on interruption until forget_temp(fd_name). Returns the descriptor, or -1 with errno
// set.
int create_temp(std::string& name_template);
void forget_temp(const std::string& name);

std::string errno_text(int e);

}  // namespace qeltool
