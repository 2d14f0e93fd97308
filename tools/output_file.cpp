// The temporary file and the rename behind every output the qelscale tool writes.
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qeltool {

namespace {

// The temporary file being written, removed if the tool is interrupted before the rename.
char g_pending_temp[4096];
volatile std::sig_atomic_t g_has_pending = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_temp(int sig)
{
    if (g_has_pending != 0)
        unlink(g_pending_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// mkstemp, with the name registered for removal on interruption. Signals are held meanwhile
// so the file never exists unregistered. A signal the tool was started with ignored (SIGHUP
// under nohup, SIGINT in a background job) stays ignored: it was never going to stop the
// tool, so there is nothing to clean up after.
int create_temp(char* name_template)
{
    if (std::strlen(name_template) >= sizeof g_pending_temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t block, saved;
    sigemptyset(&block);
    for (int sig : kCleanupSignals)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &saved);
    struct sigaction action {};
    action.sa_handler = remove_pending_temp;
    sigemptyset(&action.sa_mask);
    for (int sig : kCleanupSignals) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
    const int fd = mkstemp(name_template);
    const int mkstemp_errno = errno;
    if (fd >= 0) {
        std::memcpy(g_pending_temp, name_template, std::strlen(name_template) + 1);
        g_has_pending = 1;
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    errno = mkstemp_errno;
    return fd;
}

void forget_temp()
{
    g_has_pending = 0;
}

}  // namespace

std::string errno_text(int e)
{
    return std::strerror(e);
}

bool write_through_temp(const char* path, const std::function<bool(FILE*, std::string&)>& encode,
                        std::string& problem)
{
    const std::string target = path;
    const size_t slash = target.rfind('/');
    const std::string folder_prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(folder_prefix.size());
    if (base.empty() || base == "." || base == "..") {
        problem = "names a folder, not a file";
        return false;
    }
    struct stat existing {};
    const bool exists = stat(path, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        problem = S_ISDIR(existing.st_mode) ? "is a folder" : "exists and is not a regular file";
        return false;
    }

    std::string name = folder_prefix + "." + base + ".XXXXXX";
    const int fd = create_temp(name.data());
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
        forget_temp();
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
    if (std::rename(name.c_str(), path) != 0)
        return discard("cannot put the finished file in place: " + errno_text(errno));
    forget_temp();
    return true;
}

}  // namespace qeltool
