// The tool's messages and its progress line on stderr.
#include "diagnostics.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace qeltool {

namespace {

// Atomic because warn() and show_progress() test these two flags without taking g_lock, possibly
// while another thread sets them.
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_progress{false};
// Held while a line is written, so that lines of several threads do not mix; guards
// g_progress_shown.
std::mutex g_lock;
bool g_progress_shown = false;

// Erases the progress line, if one is shown; g_lock is held.
void erase_progress_locked()
{
    if (g_progress_shown) {
        // The carriage return goes back to the first column and ESC [K clears from there to the
        // end of the line, so the message that follows starts on an empty line.
        std::fputs("\r\033[K", stderr);
        g_progress_shown = false;
    }
}

void print_line(std::string_view file, std::string_view kind, std::string_view text)
{
    std::string line = "qelscale: ";
    if (!file.empty())
        line += one_line(file) + ": ";
    line += kind;
    line += one_line(text);
    line += '\n';
    // The text is put together before the lock is taken, so threads wait for each other only while
    // writing. Erasing and printing share one hold, or another thread could redraw its progress
    // between them.
    const std::lock_guard<std::mutex> hold(g_lock);
    erase_progress_locked();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string one_line(std::string_view text)
{
    std::string line;
    bool pending_space = false;
    for (const char c : text) {
        // A control character drops the spaces already copied and leaves one space owed, which is
        // paid only when a printable character follows. So "a \r\n b" gives "a b", and a line
        // break at either end leaves nothing.
        if (std::iscntrl(static_cast<unsigned char>(c)) != 0) {
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            pending_space = !line.empty();
            continue;
        }
        if (pending_space) {
            if (c == ' ')
                continue;
            line += ' ';
            pending_space = false;
        }
        line += c;
    }
    return line;
}

void set_quiet(bool quiet)
{
    g_quiet = quiet;
}

void warn(std::string_view file, std::string_view text)
{
    if (!g_quiet)
        print_line(file, "warning: ", text);
}

void report(std::string_view file, std::string_view text)
{
    print_line(file, "", text);
}

void enable_progress(bool on)
{
    g_progress = on;
}

bool progress_enabled()
{
    return g_progress;
}

void show_progress(std::string_view text)
{
    if (!g_progress)
        return;
    // There is no line break, so the next call draws over this line; the closing ESC [K removes
    // what a longer earlier text left to the right.
    const std::string line = "\rqelscale: " + one_line(text) + "\033[K";
    const std::lock_guard<std::mutex> hold(g_lock);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    g_progress_shown = true;
}

void clear_progress()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    erase_progress_locked();
    std::fflush(stderr);
}

}  // namespace qeltool
