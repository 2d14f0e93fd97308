// The tool tests' harness: running the built qelscale program with caps on its process, a
// scratch folder per test, and the library called directly for the expected samples.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "png_fixture.h"
#include "qelscale.h"
#include "sanitizer_build.h"

namespace tooltest {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Running the tool

struct run_result {
    int status = -1;  // exit status, or 128 + signal number if it was killed
    std::string out, err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Caps for the tool's process, 0 for none.
struct limits {
    // The most memory it may map. Under AddressSanitizer, whose shadow memory takes terabytes
    // of address space, the allocator's largest single allocation is capped instead, and the
    // allocator returns null past it as malloc would.
    rlim_t memory = 0;
    rlim_t file_size = 0;
    unsigned seconds = 0;  // killed by SIGALRM after this long, if not done
};

// In a forked child about to become the tool: applies `caps`, or _exit(125).
inline void apply_limits(const limits& caps)
{
    if (caps.memory != 0) {
#if defined(QEL_TEST_UNDER_ASAN)
        const char* given = std::getenv("ASAN_OPTIONS");
        std::string options = given != nullptr ? std::string(given) + ":" : "";
        options += "allocator_may_return_null=1:max_allocation_size_mb=" +
                   std::to_string(caps.memory >> 20);
        if (setenv("ASAN_OPTIONS", options.c_str(), 1) != 0)
            _exit(125);
#else
        const rlimit as{caps.memory, caps.memory};
        if (setrlimit(RLIMIT_AS, &as) != 0)
            _exit(125);
#endif
    }
    if (caps.seconds != 0)
        alarm(caps.seconds);
    const rlimit fsize{caps.file_size, caps.file_size};
    if (caps.file_size != 0 && setrlimit(RLIMIT_FSIZE, &fsize) != 0)
        _exit(125);
}

inline std::vector<char*> argv_of(std::vector<std::string>& text)
{
    std::vector<char*> argv;
    for (auto& a : text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

inline int status_of(int wstatus)
{
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs the tool with `args`, its stdout and stderr caught, its stdin `stdin_path` (or
// /dev/null).
inline run_result run_tool(const std::vector<std::string>& args, const fs::path& scratch,
                    const limits& caps = {}, const std::string& stdin_path = "/dev/null")
{
    const std::string out_path = (scratch / "stdout.txt").string();
    const std::string err_path = (scratch / "stderr.txt").string();
    std::vector<std::string> argv_text{QEL_TOOL_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(argv_text);

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open(stdin_path.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0)
            _exit(126);
        apply_limits(caps);
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_result r;
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid)
        return r;
    r.status = status_of(wstatus);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
#if defined(QEL_TEST_UNDER_ASAN)
    // The allocator says on stderr when it returns null past its cap; that line is not the
    // tool's.
    if (caps.memory != 0) {
        std::istringstream lines(r.err);
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("AddressSanitizer failed to allocate") == std::string::npos)
                kept += line + "\n";
        }
        r.err = kept;
    }
#endif
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

// A fresh folder per test, removed afterwards. Tool output goes under work(), the tool's
// stdout and stderr under a separate folder so that work() holds only what the tool made.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "qelscale_tool_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(work());
        fs::create_directory(root_ / "io");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path work() const { return root_ / "work"; }
    std::string at(const std::string& name) const { return (work() / name).string(); }
    // IN and OUT stand for in.png and out.png in the work folder, WORK/ for the folder itself.
    std::string resolve(const std::string& arg) const
    {
        if (arg == "IN")
            return at("in.png");
        if (arg == "OUT")
            return at("out.png");
        if (arg.rfind("WORK/", 0) == 0)
            return work().string() + arg.substr(4);
        return arg;
    }
    run_result run(const std::vector<std::string>& args, const limits& caps = {},
                   const std::string& stdin_path = "/dev/null")
    {
        std::vector<std::string> resolved;
        for (const std::string& a : args)
            resolved.push_back(resolve(a));
        return run_tool(resolved, root_ / "io", caps, stdin_path);
    }
    fs::path root() const { return root_; }

    std::set<std::string> work_files() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work()))
            names.insert(e.path().filename().string());
        return names;
    }

private:
    fs::path root_;
};

// ---------------------------------------------------------------------------------------------
// Planes and the library

// Tightly packed 8-bit samples, `p` per pixel.
struct plane {
    int width = 0, height = 0, p = 1;
    std::vector<uint8_t> samples;
    uint8_t at(int x, int y, int k) const
    {
        return samples[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                           static_cast<size_t>(p) + static_cast<size_t>(k)];
    }
};

struct region {
    int left, top, right, bottom;
};

inline region whole(const plane& pl)
{
    return {0, 0, pl.width - 1, pl.height - 1};
}

inline image_desc source_of(const plane& pl, const region& r)
{
    image_desc d{};
    d.data = const_cast<uint8_t*>(pl.samples.data());
    d.bits_per_pixel = pl.p * 8;
    d.line_bytes = pl.width * pl.p;
    d.left = r.left;
    d.top = r.top;
    d.right = r.right;
    d.bottom = r.bottom;
    return d;
}

inline plane packed_result(const image_desc& d, int p)
{
    plane out{d.width, d.height, p, {}};
    for (int y = 0; y < d.height; ++y) {
        const uint8_t* row = d.data + static_cast<ptrdiff_t>(y) * d.line_bytes;
        out.samples.insert(out.samples.end(), row, row + d.width * p);
    }
    return out;
}

// The library called directly, `times` times, each result fed back as the next source.
inline plane library_enlarge(const plane& pl, const region& r, int times)
{
    const scale_request req{QEL_SCALE_DOUBLE, 0};
    image_desc src = source_of(pl, r);
    image_desc prev{};
    for (int i = 0; i < times; ++i) {
        image_desc next{};
        const int32_t code = pl.p == 3 ? Qel_color_scale(&src, &req, &next, nullptr)
                                       : Qel_gray_scale(&src, &req, &next, nullptr);
        EXPECT_EQ(code, QEL_OK);
        Qel_gray_scale_free(nullptr, nullptr, &prev, nullptr);
        if (code != QEL_OK)
            return {};
        prev = next;
        src = next;
    }
    plane out = packed_result(prev, pl.p);
    Qel_gray_scale_free(nullptr, nullptr, &prev, nullptr);
    return out;
}

// Sample k of pixel (x, y) of a decoded 8-bit picture with `channels` samples per pixel.
inline uint8_t decoded_at(const fixture::png_data& png, int channels, int x, int y, int k)
{
    return png.rows[static_cast<size_t>(y)][static_cast<size_t>(x * channels + k)];
}

// Compares `want.p` samples from `offset` of each pixel of the decoded output with `want`.
inline ::testing::AssertionResult same_samples(const fixture::png_data& got, int channels, int offset,
                                        const plane& want, const char* what)
{
    if (static_cast<int>(got.width) != want.width || static_cast<int>(got.height) != want.height)
        return ::testing::AssertionFailure() << what << ": output is " << got.width << " x "
                                             << got.height << ", expected " << want.width << " x "
                                             << want.height;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int k = 0; k < want.p; ++k) {
                const int g = decoded_at(got, channels, x, y, offset + k);
                const int w = want.at(x, y, k);
                if (g != w)
                    return ::testing::AssertionFailure()
                           << what << ": pixel (" << x << "," << y << ") sample " << k << " is "
                           << g << ", expected " << w;
            }
    return ::testing::AssertionSuccess();
}

}  // namespace tooltest
