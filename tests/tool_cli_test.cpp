// The qelscale tool as a Unix command: standard input and output, pipes and FIFOs, batches of
// files, existing outputs (links, read-only files, --no-clobber), options every format takes,
// and the progress line on a terminal.
#include <gtest/gtest.h>

#include <png.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "png_fixture.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;
using fixture::bytes;

// A PNG of w x h pixels of `color_type` (gray or RGB) with samples that differ from pixel to
// pixel.
bytes png_of(uint32_t w, uint32_t h, int color_type, uint32_t seed = 1)
{
    fixture::png_data png;
    png.width = w;
    png.height = h;
    png.color_type = color_type;
    const uint32_t p = color_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    uint32_t v = seed;
    for (uint32_t y = 0; y < h; ++y) {
        bytes row(w * p);
        for (uint8_t& b : row) {
            v = v * 1103515245u + 12345u;
            b = static_cast<uint8_t>(v >> 24);
        }
        png.rows.push_back(row);
    }
    std::string problem;
    const bytes file = fixture::encode_png(png, problem);
    EXPECT_FALSE(file.empty()) << problem;
    return file;
}

class ToolCli : public ToolTest {
protected:
    // The same picture in every format, made by the tool from one PNG: in.png, in.tif,
    // in.jpg, in.bmp.
    void make_inputs()
    {
        fixture::write_bytes(at("in.png"), png_of(13, 9, PNG_COLOR_TYPE_RGB));
        for (const char* ext : {"tif", "jpg", "bmp"}) {
            const run_result r = run({"IN", at(std::string("in.") + ext)});
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static constexpr const char* kFormats[][2] = {
        {"png", "png"}, {"tif", "tiff"}, {"jpg", "jpeg"}, {"bmp", "bmp"}};
};

// Each format through standard input, and to standard output, gives the bytes that the same
// run gives between named files.
TEST_F(ToolCli, EveryFormatThroughStandardInputAndOutput)
{
    make_inputs();
    for (const auto& [ext, name] : kFormats) {
        SCOPED_TRACE(ext);
        const std::string in = at(std::string("in.") + ext);
        const std::string named = at(std::string("named.") + ext);
        ASSERT_EQ(run({in, named}).status, 0);
        const bytes want = fixture::file_bytes(named);

        const run_result from_stdin = run({"-", at(std::string("piped.") + ext)}, {}, in);
        ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
        EXPECT_EQ(fixture::file_bytes(at(std::string("piped.") + ext)), want);

        const run_result to_stdout = run({"--format", name, in, "-"});
        ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
        EXPECT_EQ(bytes(to_stdout.out.begin(), to_stdout.out.end()), want);

        const run_result both = run({"-f", name, "-", "-"}, {}, in);
        ASSERT_EQ(both.status, 0) << both.err;
        EXPECT_EQ(bytes(both.out.begin(), both.out.end()), want);
    }
}

// A FIFO (and /dev/stdin, a pipe) is read once, so the bytes read to tell its format are not
// lost, and the tool does not wait on a second open: it ends, within a bound, with the
// picture written.
TEST_F(ToolCli, FifoAndPipeInputsAreReadOnce)
{
    make_inputs();
    const bytes want_png = [&] {
        EXPECT_EQ(run({"IN", at("want.png")}).status, 0);
        return fixture::file_bytes(at("want.png"));
    }();
    for (const auto& [ext, name] : kFormats) {
        SCOPED_TRACE(ext);
        const std::string fifo = (root() / (std::string("fifo.") + ext)).string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const bytes content = fixture::file_bytes(at(std::string("in.") + ext));
        std::thread feeder([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd >= 0) {
                ssize_t done = 0;
                while (done < static_cast<ssize_t>(content.size())) {
                    const ssize_t n = write(fd, content.data() + done, content.size() - static_cast<size_t>(done));
                    if (n <= 0)
                        break;
                    done += n;
                }
                close(fd);
            }
        });
        const run_result r = run({fifo, at("from_fifo.png")}, {0, 0, 30});
        feeder.join();
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(ext) == "png") {
            EXPECT_EQ(fixture::file_bytes(at("from_fifo.png")), want_png);
        }
        unlink(fifo.c_str());
    }
    // /dev/stdin through a pipe-like input: the test's stdin file is a regular file, so a pipe
    // is made here.
    // The tool inherits the read end only: a write end left open in it would never let the
    // pipe end.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFD, 0), 0);
    const bytes content = fixture::file_bytes(at("in.png"));
    std::thread feeder([&] {
        ssize_t done = 0;
        while (done < static_cast<ssize_t>(content.size())) {
            const ssize_t n = write(fds[1], content.data() + done, content.size() - static_cast<size_t>(done));
            if (n <= 0)
                break;
            done += n;
        }
        close(fds[1]);
    });
    const std::string pipe_path = "/dev/fd/" + std::to_string(fds[0]);
    const run_result r = run({pipe_path, at("from_pipe.png")}, {0, 0, 30});
    feeder.join();
    close(fds[0]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::file_bytes(at("from_pipe.png")), want_png);
}

TEST_F(ToolCli, StandardOutputNeedsAFormatAndNoTerminal)
{
    make_inputs();
    run_result r = run({"IN", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard output as OUTPUT needs --format"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // Under a pseudo-terminal as standard output.
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string in = at("in.png");
        execl(QEL_TOOL_PATH, QEL_TOOL_PATH, "-f", "png", in.c_str(), "-", nullptr);
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, static_cast<size_t>(n));
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    close(master);
    EXPECT_EQ(status_of(wstatus), 2);
    EXPECT_NE(seen.find("standard output is a terminal"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("PNG"), std::string::npos) << "picture bytes on the terminal";
}

// A batch: each input written into the folder under its own name, in its own format or
// --format's; a broken file among good ones is reported on one line, the others are written,
// and the status is the worst. -j 3 gives the same files.
TEST_F(ToolCli, BatchGoesOnAfterAFailedFile)
{
    make_inputs();
    const bytes whole = png_of(9, 9, PNG_COLOR_TYPE_GRAY);
    fixture::write_bytes(at("broken.png"), bytes(whole.begin(), whole.begin() + 60));
    const std::string dir1 = at("out1"), dir2 = at("out2"), dir3 = at("out3");
    for (const std::string& d : {dir1, dir2, dir3})
        fs::create_directory(d);
    // Each in its own format.
    std::vector<std::string> args = {"-o", dir1, at("in.png"), at("broken.png")};
    run_result r = run(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("qelscale: " + at("broken.png") + ": truncated PNG", 0), 0u) << r.err;
    EXPECT_TRUE(fs::exists(dir1 + "/in.png"));
    EXPECT_FALSE(fs::exists(dir1 + "/broken.png"));

    // Every format to TIFF, one at a time and three at once; the trailing folder form.
    std::vector<std::string> tiffs;
    for (const char* in : {"in.png", "broken.png"})
        tiffs.push_back(at(in));
    fs::copy_file(at("in.jpg"), at("photo.jpg"));
    fs::copy_file(at("in.bmp"), at("scan.bmp"));
    tiffs.push_back(at("photo.jpg"));
    tiffs.push_back(at("scan.bmp"));
    std::vector<std::string> one = {"-f", "tiff", "-j", "1"};
    one.insert(one.end(), tiffs.begin(), tiffs.end());
    one.push_back(dir2);
    std::vector<std::string> three = {"--format=tiff", "--jobs=3", "-o", dir3};
    three.insert(three.end(), tiffs.begin(), tiffs.end());
    const run_result r1 = run(one), r3 = run(three);
    EXPECT_EQ(r1.status, 3) << r1.err;
    EXPECT_EQ(r3.status, 3) << r3.err;
    EXPECT_EQ(std::count(r3.err.begin(), r3.err.end(), '\n'), 1) << r3.err;
    for (const char* name : {"in.tif", "photo.tif", "scan.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir2 + "/" + name));
        EXPECT_EQ(fixture::file_bytes(dir2 + "/" + name), fixture::file_bytes(dir3 + "/" + name));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir3), fs::directory_iterator()), 3);
}

TEST_F(ToolCli, BatchCollisionsAreRefusedBeforeAnyWork)
{
    make_inputs();
    fs::create_directory(at("sub"));
    fs::copy_file(at("in.png"), at("sub/in.png"));
    fs::create_directory(at("out"));
    const run_result r = run({"-o", at("out"), at("in.png"), at("sub/in.png")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would be written to the same output as " + at("in.png")),
              std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(at("out")));

    const run_result no_dir = run({"-o", at("nowhere"), at("in.png")});
    EXPECT_EQ(no_dir.status, 4);
    EXPECT_NE(no_dir.err.find("is not a folder"), std::string::npos) << no_dir.err;

    // Several inputs and a last name that is no folder.
    const run_result three = run({at("in.png"), at("in.bmp"), at("x.png")});
    EXPECT_EQ(three.status, 2);
    EXPECT_NE(three.err.find("for several inputs, give -o FOLDER"), std::string::npos) << three.err;
}

// An existing output: a symbolic link is written through (its target replaced, the link
// kept), the replaced file keeps its permission bits, --no-clobber keeps every existing file,
// and a folder is named as one before its name is judged for a format.
TEST_F(ToolCli, ExistingOutputs)
{
    make_inputs();
    ASSERT_EQ(run({"IN", at("want.png")}).status, 0);
    const bytes want = fixture::file_bytes(at("want.png"));

    fs::create_directory(at("elsewhere"));
    fixture::write_bytes(at("elsewhere/target.png"), {1, 2, 3});
    chmod(at("elsewhere/target.png").c_str(), 0640);
    fs::create_symlink("elsewhere/target.png", at("link.png"));
    run_result r = run({"IN", at("link.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(at("link.png")));
    EXPECT_EQ(fixture::file_bytes(at("elsewhere/target.png")), want);
    EXPECT_EQ(fs::status(at("elsewhere/target.png")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing was left beside the link or the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(at("elsewhere")), fs::directory_iterator()), 1);

    fixture::write_bytes(at("kept.png"), {4, 5, 6});
    r = run({"-n", "IN", at("kept.png")});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find(at("kept.png") + ": already exists, and is not replaced (--no-clobber)"),
              std::string::npos) << r.err;
    EXPECT_EQ(fixture::file_bytes(at("kept.png")), (bytes{4, 5, 6}));
    r = run({"--no-clobber", "IN", at("new.png")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::file_bytes(at("new.png")), want);

    fs::create_directory(at("folder"));
    r = run({"IN", at("folder")});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find(at("folder") + ": is a folder"), std::string::npos) << r.err;
}

// A file its user may not write to is not replaced, although the folder would let the tool
// rename over it. Run as another user when the test runs as root, who may write anything.
TEST_F(ToolCli, ReadOnlyOutputIsRefused)
{
    make_inputs();
    fixture::write_bytes(at("locked.png"), {7, 8, 9});
    chmod(at("locked.png").c_str(), 0444);
    const bool as_root = geteuid() == 0;
    if (as_root) {
        // The folder and the input are the other user's to read and write in.
        chmod(root().c_str(), 0777);
        chmod(work().c_str(), 0777);
        chmod(at("in.png").c_str(), 0644);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (as_root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string in = at("in.png"), out = at("locked.png");
        execl(QEL_TOOL_PATH, QEL_TOOL_PATH, in.c_str(), out.c_str(), nullptr);
        _exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_NE(status_of(wstatus), 125) << "cannot become another user";
    EXPECT_EQ(status_of(wstatus), 4);
    EXPECT_EQ(fixture::file_bytes(at("locked.png")), (bytes{7, 8, 9}));
    // And the message, run as this user when that is not root.
    if (!as_root) {
        const run_result r = run({"IN", at("locked.png")});
        EXPECT_NE(r.err.find(at("locked.png") + ": exists and may not be written: Permission denied"),
                  std::string::npos) << r.err;
    }
}

// One set of options for every format: --quality is ignored where there is no quality, and
// --quiet drops the warnings (here: alpha that a BMP cannot hold).
TEST_F(ToolCli, OptionsEveryFormatTakes)
{
    make_inputs();
    ASSERT_EQ(run({"IN", at("plain.png")}).status, 0);
    run_result r = run({"--quality", "40", "IN", at("q.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::file_bytes(at("q.png")), fixture::file_bytes(at("plain.png")));

    fixture::png_data rgba;
    rgba.width = 5;
    rgba.height = 4;
    rgba.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.rows.assign(4, bytes(20, 200));
    std::string problem;
    ASSERT_TRUE(fixture::write_png(at("rgba.png"), rgba, problem)) << problem;
    r = run({at("rgba.png"), at("rgba.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: a BMP file holds no alpha channel"), std::string::npos) << r.err;
    r = run({"-q", at("rgba.png"), at("quiet.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixture::file_bytes(at("quiet.bmp")), fixture::file_bytes(at("rgba.bmp")));
}

// The progress line: shown on a terminal for a large file, drawn over itself and cleared at
// the end; never when standard error is not a terminal, or with --quiet.
TEST_F(ToolCli, ProgressOnATerminalOnly)
{
    // 4096 x 4096 gray: a 64 MiB result, which takes the writer a while.
    fixture::png_data big;
    big.width = 4096;
    big.height = 4096;
    big.color_type = PNG_COLOR_TYPE_GRAY;
    big.rows.assign(4096, bytes(4096, 0));
    for (size_t y = 0; y < big.rows.size(); ++y)
        big.rows[y][y] = 255;
    std::string problem;
    ASSERT_TRUE(fixture::write_png(at("big.png"), big, problem)) << problem;

    const auto under_pty = [&](const std::vector<std::string>& args, int& status) {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);  // stdout is not the terminal: only stderr is
            std::vector<std::string> text{QEL_TOOL_PATH};
            text.insert(text.end(), args.begin(), args.end());
            std::vector<char*> argv = argv_of(text);
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::string seen;
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            seen.append(buf, static_cast<size_t>(n));
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        close(master);
        status = status_of(wstatus);
        return seen;
    };
    int status = -1;
    const std::string seen = under_pty({at("big.png"), at("big2.png")}, status);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("\rqelscale: " + at("big.png") + ": "), std::string::npos) << seen;
    EXPECT_NE(seen.find('%'), std::string::npos) << seen;
    // Cleared at the end: the last thing on the terminal erases the line.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << seen;

    const std::string quiet = under_pty({"--quiet", at("big.png"), at("big3.png")}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");

    const run_result r = run({at("big.png"), at("big4.png")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
