// The benchmark: the library's paths against the bandwidth floor, a fresh buffer and the peers,
// then a table of medians and ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "pixel_heap.h"
#include "qelscale.h"
#include "rows.h"
#include "scale_with_path.h"

#if defined(QEL_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if defined(QEL_BENCH_LIBYUV)
#include <libyuv/scale.h>
#include <libyuv/scale_rgb.h>
#endif

namespace {

struct bench_case {
    const char* kind;   // "gray" or "color"
    int pixel_bytes;
    int w, h;           // the source region; the result is 2w x 2h

    std::string name() const
    {
        return std::string(kind) + "/" + std::to_string(w) + "x" + std::to_string(h);
    }
    size_t src_pitch() const { return static_cast<size_t>(w) * pixel_bytes; }
    size_t dst_pitch() const { return (2 * src_pitch() + 3) / 4 * 4; }
    size_t result_bytes() const { return dst_pitch() * 2 * static_cast<size_t>(h); }
};

const bench_case kCases[] = {
    {"gray", 1, 64, 64},     {"gray", 1, 512, 512},     {"gray", 1, 1920, 1080},
    {"gray", 1, 4096, 4096}, {"color", 3, 64, 64},      {"color", 3, 512, 512},
    {"color", 3, 1920, 1080}, {"color", 3, 4096, 4096},
};

// Narrow regions, 64 rows tall: every row is mostly its ends (the last column, the overlapping
// final step, the padding), which the wide cases hide. Only the library's paths and copy.
const bench_case kNarrowCases[] = {
    {"gray", 1, 3, 64},   {"gray", 1, 4, 64},   {"gray", 1, 5, 64},   {"gray", 1, 8, 64},
    {"gray", 1, 16, 64},  {"gray", 1, 17, 64},  {"gray", 1, 33, 64},  {"gray", 1, 80, 64},
    {"color", 3, 3, 64},  {"color", 3, 4, 64},  {"color", 3, 5, 64},  {"color", 3, 8, 64},
    {"color", 3, 16, 64}, {"color", 3, 17, 64}, {"color", 3, 33, 64}, {"color", 3, 80, 64},
};

// A warm source of the case's size, with values that vary from sample to sample.
std::vector<uint8_t> make_source(const bench_case& c)
{
    std::vector<uint8_t> src(c.src_pitch() * static_cast<size_t>(c.h));
    uint32_t state = 12345;
    for (uint8_t& b : src) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return src;
}

void count_bytes(benchmark::State& state, const bench_case& c)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(c.result_bytes()));
}

// The bandwidth floor: every result row gets its source row twice, into a warm buffer that is
// allocated once.
void bench_copy(benchmark::State& state, bench_case c)
{
    const std::vector<uint8_t> src = make_source(c);
    std::vector<uint8_t> dst(c.result_bytes(), 1);
    const size_t row = c.src_pitch();
    for (auto _ : state) {
        for (int y = 0; y < 2 * c.h; ++y) {
            const uint8_t* s = src.data() + static_cast<size_t>(y / 2) * row;
            uint8_t* d = dst.data() + static_cast<size_t>(y) * c.dst_pitch();
            std::memcpy(d, s, row);
            std::memcpy(d + row, s, row);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    count_bytes(state, c);
}

// What any enlargement into a fresh buffer pays: allocate, write every byte, release. malloc
// hands back warm memory for results below its mapping limit and fresh pages above it.
void bench_fresh(benchmark::State& state, bench_case c)
{
    for (auto _ : state) {
        auto* p = static_cast<uint8_t*>(std::malloc(c.result_bytes()));
        std::memset(p, 1, c.result_bytes());
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        std::free(p);
    }
    count_bytes(state, c);
}

// The same with fresh pages every call, whatever the size: one fault per 4 KiB page.
void bench_fresh_pages(benchmark::State& state, bench_case c)
{
    for (auto _ : state) {
        void* m = mmap(nullptr, c.result_bytes(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        std::memset(m, 1, c.result_bytes());
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
        munmap(m, c.result_bytes());
    }
    count_bytes(state, c);
}

using scale_fn = qel::export_fn;

// The library through a set of its entry points: enlarge, then release.
void bench_library(benchmark::State& state, bench_case c, scale_fn gray, scale_fn color,
                   scale_fn release)
{
    const std::vector<uint8_t> pixels = make_source(c);
    image_desc src{};
    src.data = const_cast<uint8_t*>(pixels.data());
    src.bits_per_pixel = 8 * c.pixel_bytes;
    src.line_bytes = static_cast<int32_t>(c.src_pitch());
    src.right = c.w - 1;
    src.bottom = c.h - 1;
    const scale_request req{QEL_SCALE_DOUBLE, 0};
    const scale_fn scale = c.pixel_bytes == 1 ? gray : color;
    for (auto _ : state) {
        image_desc dst{};
        if (scale(&src, &req, &dst, nullptr) != QEL_OK) {
            state.SkipWithError("enlargement failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
        release(nullptr, nullptr, &dst, nullptr);
    }
    count_bytes(state, c);
}

#if defined(QEL_BENCH_OPENCV)
// Bilinear 2x into a destination that is allocated on every call, on one thread.
void bench_opencv(benchmark::State& state, bench_case c)
{
    std::vector<uint8_t> pixels = make_source(c);
    const cv::Mat src(c.h, c.w, c.pixel_bytes == 1 ? CV_8UC1 : CV_8UC3, pixels.data(),
                      c.src_pitch());
    for (auto _ : state) {
        cv::Mat dst;
        cv::resize(src, dst, cv::Size(2 * c.w, 2 * c.h), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    count_bytes(state, c);
}
#endif

#if defined(QEL_BENCH_LIBYUV)
// Bilinear 2x into a destination that is allocated on every call: ScalePlane for gray, and
// for 3-byte pixels the library's 24-bit scaler.
void bench_libyuv(benchmark::State& state, bench_case c)
{
    const std::vector<uint8_t> pixels = make_source(c);
    const int src_stride = static_cast<int>(c.src_pitch());
    const int dst_stride = static_cast<int>(c.dst_pitch());
    for (auto _ : state) {
        auto* dst = static_cast<uint8_t*>(std::malloc(c.result_bytes()));
        if (c.pixel_bytes == 1)
            libyuv::ScalePlane(pixels.data(), src_stride, c.w, c.h, dst, dst_stride, 2 * c.w,
                               2 * c.h, libyuv::kFilterBilinear);
        else
            libyuv::RGBScale(pixels.data(), src_stride, c.w, c.h, dst, dst_stride, 2 * c.w,
                             2 * c.h, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        std::free(dst);
    }
    count_bytes(state, c);
}
#endif

// The heap's two kinds over result sizes around the threshold: allocate, write every byte (as
// the kernel does), release.
void bench_heap(benchmark::State& state, bool mapped)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    for (auto _ : state) {
        uint8_t* p = mapped ? qel::allocate_mapped(bytes) : qel::allocate_from_malloc(bytes);
        if (p == nullptr) {
            state.SkipWithError("allocation failed");
            break;
        }
        std::memset(p, 1, bytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        qel::release_buffer(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes));
}

// The contenders in the order of the table; the first two are what the ratios divide by.
const char* const kContenders[] = {"copy",           "fresh",          "fresh_pages",
                                   "qelscale",       "qelscale_plain", "qelscale_sse2",
                                   "qelscale_ssse3", "qelscale_avx2",  "qelscale_neon",
                                   "opencv",         "libyuv"};

void register_all()
{
    auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(
            benchmark::kMicrosecond);
    };
    auto add_library = [&add](const bench_case& c) {
        // The shipped library, which picks its rows itself, then each path it can take here.
        add("qelscale/" + c.name(), [c](benchmark::State& s) {
            bench_library(s, c, Qel_gray_scale, Qel_color_scale, Qel_gray_scale_free);
        });
        for (const qel::path_exports& p : qel::kPathExports) {
            if (!qel::runs_here(p.path))
                continue;
            add("qelscale_" + std::string(p.name) + "/" + c.name(), [c, p](benchmark::State& s) {
                bench_library(s, c, p.gray_scale, p.color_scale, p.release);
            });
        }
    };
    for (const bench_case& c : kNarrowCases) {
        add("copy/" + c.name(), [c](benchmark::State& s) { bench_copy(s, c); });
        add_library(c);
    }
    for (const bench_case& c : kCases) {
        add("copy/" + c.name(), [c](benchmark::State& s) { bench_copy(s, c); });
        add("fresh/" + c.name(), [c](benchmark::State& s) { bench_fresh(s, c); });
        add("fresh_pages/" + c.name(), [c](benchmark::State& s) { bench_fresh_pages(s, c); });
        add_library(c);
#if defined(QEL_BENCH_OPENCV)
        add("opencv/" + c.name(), [c](benchmark::State& s) { bench_opencv(s, c); });
#endif
#if defined(QEL_BENCH_LIBYUV)
        add("libyuv/" + c.name(), [c](benchmark::State& s) { bench_libyuv(s, c); });
#endif
    }
    for (bool mapped : {false, true}) {
        benchmark::RegisterBenchmark(mapped ? "heap/mapped" : "heap/malloc",
                                     [mapped](benchmark::State& s) { bench_heap(s, mapped); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(31)->Arg(32)->Arg(48)->Arg(64)
            ->Arg(192);
    }
}

// Prints the usual console lines, keeps each benchmark's median (or its only run) and, at the
// end, prints the tables as Markdown.
class table_reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved table stays plain text.
    table_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (median || single)
                seconds_[r.run_name.function_name + "/" + r.run_name.args] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        print_enlarge_table(kCases);
        print_enlarge_table(kNarrowCases);
        print_heap_table();
    }

private:
    const double* find(const std::string& name) const
    {
        const auto it = seconds_.find(name + "/");
        return it == seconds_.end() ? nullptr : &it->second;
    }

    template <size_t N>
    void print_enlarge_table(const bench_case (&cases)[N]) const
    {
        bool header = false;
        for (const bench_case& c : cases) {
            const double* copy = find("copy/" + c.name());
            const double* fresh = find("fresh/" + c.name());
            for (const char* who : kContenders) {
                const double* t = find(std::string(who) + "/" + c.name());
                if (t == nullptr)
                    continue;
                if (!header)
                    std::printf("\n| case | contender | median µs | GB/s of result | × copy "
                                "| × fresh |\n|---|---|---:|---:|---:|---:|\n");
                header = true;
                std::printf("| %s %dx%d | %s | %.1f | %.2f |", c.kind, c.w, c.h, who, *t * 1e6,
                            static_cast<double>(c.result_bytes()) / *t / 1e9);
                print_ratio(t, copy);
                print_ratio(t, fresh);
                std::printf("\n");
            }
        }
    }

    void print_heap_table() const
    {
        std::vector<std::pair<int, std::string>> sizes;
        for (const auto& [name, t] : seconds_) {
            if (name.rfind("heap/malloc/", 0) == 0) {
                const std::string mib = name.substr(std::strlen("heap/malloc/"));
                sizes.emplace_back(std::atoi(mib.c_str()), mib);
            }
        }
        std::sort(sizes.begin(), sizes.end());
        bool header = false;
        for (const auto& [n, mib] : sizes) {
            const auto mapped = seconds_.find("heap/mapped/" + mib);
            if (mapped == seconds_.end())
                continue;
            if (!header)
                std::printf("\n| result MiB | malloc µs | mapping µs | mapping × malloc |\n"
                            "|---:|---:|---:|---:|\n");
            header = true;
            const double t = seconds_.at("heap/malloc/" + mib);
            std::printf("| %d | %.1f | %.1f | %.2f |\n", n, t * 1e6, mapped->second * 1e6,
                        mapped->second / t);
        }
    }

    static void print_ratio(const double* t, const double* base)
    {
        if (base != nullptr)
            std::printf(" %.2f |", *t / *base);
        else
            std::printf(" – |");
    }

    std::map<std::string, double> seconds_;
};

}  // namespace

// --no_huge_pages: this process gets no transparent huge pages, as on a system that offers
// none, so the mapped heap's fallback to small pages can be measured.
bool take_no_huge_pages_flag(int* argc, char** argv)
{
    bool found = false;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--no_huge_pages") == 0)
            found = true;
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    return found;
}

int main(int argc, char** argv)
{
    if (take_no_huge_pages_flag(&argc, argv) && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        std::perror("prctl(PR_SET_THP_DISABLE)");
        return 1;
    }
#if defined(QEL_BENCH_OPENCV)
    cv::setNumThreads(0);   // no worker threads: every contender runs on the calling thread
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_all();
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
