// The qelscale tool's one way to the user: every error and warning, from its own code or from
// libpng, libtiff and libjpeg, as one line on stderr, and the progress line shown meanwhile on
// a terminal. Safe to use from several threads.
#pragma once

#include <string>
#include <string_view>

namespace qeltool {

// `text` on one line: a library's message may span several, or end in a line break, and a
// file's name may hold any byte. Every run of control characters, with the spaces around it,
// becomes one space.
std::string one_line(std::string_view text);

// Warnings are dropped from here on (--quiet). Errors are always printed.
void set_quiet(bool quiet);

// "qelscale: FILE: warning: text", or "qelscale: warning: text" for an empty `file`.
void warn(std::string_view file, std::string_view text);

// "qelscale: FILE: text", or "qelscale: text" for an empty `file`.
void report(std::string_view file, std::string_view text);

// Progress, shown only where it was enabled (standard error a terminal, not --quiet): one line
// of `text` drawn over the last, cleared by clear_progress() and before any message.
void enable_progress(bool on);
bool progress_enabled();
void show_progress(std::string_view text);
void clear_progress();

}  // namespace qeltool
