// The temporary files and the renames behind every output the qelscale tool writes.
#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qeltool {

namespace {

// The temporary files in being, removed if the tool is interrupted: one slot each, claimed
// under g_slots_lock and read by the signal handler, which takes no lock.
constexpr int kSlots = 128;
char g_pending[kSlots][4096];
volatile std::sig_atomic_t g_used[kSlots];
std::mutex g_slots_lock;
std::once_flag g_handlers_installed;
std::atomic<unsigned> g_temp_count{0};
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_temps(int sig)
{
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i] != 0)
            unlink(g_pending[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A signal the tool was started with ignored (SIGHUP under nohup, SIGINT in a background job)
// stays ignored: it was never going to stop the tool, so there is nothing to clean up after.
void install_handlers()
{
    struct sigaction action {};
    action.sa_handler = remove_pending_temps;
    sigemptyset(&action.sa_mask);
    for (int sig : kCleanupSignals) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

// Claims a slot for `name`, or returns -1 when all are taken (the file then goes unregistered).
int claim_slot(const std::string& name)
{
    if (name.size() >= sizeof g_pending[0])
        return -1;
    const std::lock_guard<std::mutex> hold(g_slots_lock);
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i] == 0) {
            std::memcpy(g_pending[i], name.c_str(), name.size() + 1);
            g_used[i] = 1;
            return i;
        }
    return -1;
}

// The file that writing `path` replaces: `path` itself, or the end of the chain of symbolic
// links it names (which need not exist yet). False with `problem` set if the chain is too long
// or cannot be read.
bool resolve_links(std::string& path, std::string& problem)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string target(4096, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            problem = "is a symbolic link that cannot be read: " + errno_text(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        target.resize(static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        if (target.empty() || target[0] != '/')
            target = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + target;
        path = target;
    }
    problem = "is a chain of too many symbolic links";
    return false;
}

// Moves the finished temporary file to `target`; under `no_clobber` only if nothing is there.
bool put_in_place(const std::string& temp, const std::string& target, bool no_clobber)
{
    if (!no_clobber)
        return std::rename(temp.c_str(), target.c_str()) == 0;
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link is made only where no file is.
    if (link(temp.c_str(), target.c_str()) != 0)
        return false;
    unlink(temp.c_str());
    return true;
}

}  // namespace

int create_temp(std::string& name_template)
{
    std::call_once(g_handlers_installed, install_handlers);
    const size_t x = name_template.rfind("XXXXXX");
    if (x == std::string::npos || x + 6 != name_template.size()) {
        errno = EINVAL;
        return -1;
    }
    // The name is registered before the file exists, so that no interruption can come between
    // its making and its registration; O_EXCL makes sure it is new.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned n = g_temp_count++;
        const unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + n * 40503u +
                             static_cast<unsigned>(attempt);
        char suffix[7];
        std::snprintf(suffix, sizeof suffix, "%06x", mix & 0xffffffu);
        name_template.replace(x, 6, suffix);
        const int slot = claim_slot(name_template);
        const int fd = open(name_template.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        const int open_errno = errno;
        if (slot >= 0) {
            const std::lock_guard<std::mutex> hold(g_slots_lock);
            g_used[slot] = 0;
        }
        if (open_errno != EEXIST) {
            errno = open_errno;
            return -1;
        }
        name_template.replace(x, 6, "XXXXXX");
    }
    errno = EEXIST;
    return -1;
}

void forget_temp(const std::string& name)
{
    const std::lock_guard<std::mutex> hold(g_slots_lock);
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i] != 0 && name == g_pending[i])
            g_used[i] = 0;
}

std::string errno_text(int e)
{
    return std::strerror(e);
}

bool write_through_temp(const char* path, const encoder& encode, std::string& problem,
                        const output_rules& rules)
{
    std::string target = path;
    if (!resolve_links(target, problem))
        return false;
    const size_t slash = target.rfind('/');
    const std::string folder_prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(folder_prefix.size());
    if (base.empty() || base == "." || base == "..") {
        problem = "names a folder, not a file";
        return false;
    }
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        problem = S_ISDIR(existing.st_mode) ? "is a folder" : "exists and is not a regular file";
        return false;
    }
    if (exists && rules.no_clobber) {
        problem = "already exists, and is not replaced (--no-clobber)";
        return false;
    }
    // Renaming over a file needs only the folder's permission; a file its user could not open
    // for writing is not replaced behind their back.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        problem = "exists and may not be written: " + errno_text(errno);
        return false;
    }

    std::string name = folder_prefix + "." + base + ".XXXXXX";
    const int fd = create_temp(name);
    if (fd < 0) {
        const std::string folder = folder_prefix.empty() ? "." : folder_prefix;
        problem = "cannot create a file in " + folder + ": " + errno_text(errno);
        return false;
    }
    // A replaced file keeps its permissions; a new one gets the usual ones under the umask.
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    const auto discard = [&](const std::string& why) {
        unlink(name.c_str());
        forget_temp(name);
        problem = why;
        return false;
    };
    // Read as well as written: libtiff reads back what it wrote to link a file's pages.
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        const int e = errno;
        close(fd);
        return discard("cannot write: " + errno_text(e));
    }
    std::string why;
    bool ok = encode(file, why);
    // Buffered bytes may only fail to reach the disk now.
    if (ok && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
        ok = false;
        why = "cannot write: " + errno_text(errno);
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = "cannot write: " + errno_text(errno);
    }
    if (!ok)
        return discard(why);
    if (!put_in_place(name, target, rules.no_clobber)) {
        const int e = errno;
        return discard(rules.no_clobber && e == EEXIST
                           ? std::string("already exists, and is not replaced (--no-clobber)")
                           : "cannot put the finished file in place: " + errno_text(e));
    }
    forget_temp(name);
    return true;
}

bool write_to_stream(FILE* out, const encoder& encode, std::string& problem)
{
    FILE* spool = std::tmpfile();
    if (spool == nullptr) {
        problem = "cannot make a temporary file: " + errno_text(errno);
        return false;
    }
    std::string why;
    bool ok = encode(spool, why);
    if (ok && (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0)) {
        ok = false;
        why = "cannot write a temporary file: " + errno_text(errno);
    }
    char chunk[1 << 16];
    while (ok) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, spool);
        if (n > 0 && std::fwrite(chunk, 1, n, out) != n) {
            ok = false;
            why = "cannot write: " + errno_text(errno);
        }
        if (n < sizeof chunk)
            break;
    }
    if (ok && std::ferror(spool) != 0) {
        ok = false;
        why = "cannot read a temporary file back: " + errno_text(errno);
    }
    if (ok && std::fflush(out) != 0) {
        ok = false;
        why = "cannot write: " + errno_text(errno);
    }
    std::fclose(spool);
    if (!ok)
        problem = why;
    return ok;
}

}  // namespace qeltool
