/* The benchmark host of the Windows DLL: the shipped Qelscale.dll against the same baselines as
 * the Linux benchmark (copy, fresh), measured in one process with QueryPerformanceCounter, the
 * repetitions interleaved in a shuffled order, and a Markdown table of medians and ratios.
 *
 * Usage: qelscale_winbench [repetitions] [milliseconds per sample] [case filter]
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelscale.h"

typedef struct {
    const char* kind; /* "gray" or "color" */
    int pixel_bytes;
    int w, h; /* the source region; the result is 2w x 2h */
} bench_case;

/* The Linux benchmark's cases, and two more whose results (64 and 62 KiB), like those of the
 * 64 x 64 cases, still come from a warm heap: under Wine here, results from about 100 KiB on
 * are fresh pages from the system on every call. */
static const bench_case kCases[] = {
    {"gray", 1, 64, 64},      {"gray", 1, 128, 128},   {"gray", 1, 512, 512},
    {"gray", 1, 1920, 1080},  {"gray", 1, 4096, 4096}, {"color", 3, 64, 64},
    {"color", 3, 72, 72},   {"color", 3, 512, 512},  {"color", 3, 1920, 1080},
    {"color", 3, 4096, 4096},
};
enum { kCaseCount = sizeof kCases / sizeof kCases[0], kContenders = 3, kMaxRepetitions = 99 };
static const char* const kContenderNames[kContenders] = {"copy", "fresh", "qelscale"};

typedef struct {
    const bench_case* c;
    int enabled;
    size_t src_pitch, dst_pitch, result_bytes;
    uint8_t* src;
    uint8_t* warm; /* copy's result buffer, allocated once */
    long iterations[kContenders];
    double seconds[kContenders][kMaxRepetitions]; /* per iteration */
} fixture;

/* Results go through here, and the fresh buffer's calls through pointers the compiler cannot
 * see through, so that no compiler can drop the work (a memset before a free is otherwise a
 * dead store). */
static uint8_t* volatile g_sink;
static void* (*volatile g_malloc)(size_t) = malloc;
static void* (*volatile g_memset)(void*, int, size_t) = memset;

static void run_copy(fixture* f)
{
    const size_t row = f->src_pitch;
    for (int y = 0; y < 2 * f->c->h; ++y) {
        const uint8_t* s = f->src + (size_t)(y / 2) * row;
        uint8_t* d = f->warm + (size_t)y * f->dst_pitch;
        memcpy(d, s, row);
        memcpy(d + row, s, row);
    }
    g_sink = f->warm;
}

static void run_fresh(fixture* f)
{
    uint8_t* p = (uint8_t*)g_malloc(f->result_bytes);
    if (p == NULL)
        abort();
    g_memset(p, 1, f->result_bytes);
    g_sink = p;
    free(p);
}

static void run_qelscale(fixture* f)
{
    image_desc src, dst;
    memset(&src, 0, sizeof src);
    memset(&dst, 0, sizeof dst);
    src.data = f->src;
    src.bits_per_pixel = 8 * f->c->pixel_bytes;
    src.line_bytes = (int32_t)f->src_pitch;
    src.right = f->c->w - 1;
    src.bottom = f->c->h - 1;
    scale_request req = {QEL_SCALE_DOUBLE, 0};
    const int32_t rc = f->c->pixel_bytes == 1 ? Qel_gray_scale(&src, &req, &dst, NULL)
                                              : Qel_color_scale(&src, &req, &dst, NULL);
    if (rc != QEL_OK)
        abort();
    g_sink = dst.data;
    Qel_gray_scale_free(NULL, NULL, &dst, NULL);
}

static void run(fixture* f, int contender)
{
    if (contender == 0)
        run_copy(f);
    else if (contender == 1)
        run_fresh(f);
    else
        run_qelscale(f);
}

static double now_seconds(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER t;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)frequency.QuadPart;
}

/* One sample: `iterations` runs, timed as a whole. */
static double sample(fixture* f, int contender, long iterations)
{
    const double start = now_seconds();
    for (long i = 0; i < iterations; ++i)
        run(f, contender);
    return (now_seconds() - start) / (double)iterations;
}

static int compare_doubles(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(const double* values, int count)
{
    double sorted[kMaxRepetitions];
    memcpy(sorted, values, (size_t)count * sizeof *values);
    qsort(sorted, (size_t)count, sizeof *sorted, compare_doubles);
    return count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
}

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? atoi(argv[1]) : 9;
    const double target = (argc > 2 ? atof(argv[2]) : 20.0) / 1000.0;
    const char* filter = argc > 3 ? argv[3] : "";
    if (repetitions < 1 || repetitions > kMaxRepetitions)
        repetitions = 9;

    static fixture fixtures[kCaseCount];
    for (int i = 0; i < kCaseCount; ++i) {
        fixture* f = &fixtures[i];
        char name[64];
        f->c = &kCases[i];
        snprintf(name, sizeof name, "%s/%dx%d", f->c->kind, f->c->w, f->c->h);
        f->enabled = strstr(name, filter) != NULL;
        if (!f->enabled)
            continue;
        f->src_pitch = (size_t)f->c->w * (size_t)f->c->pixel_bytes;
        f->dst_pitch = (2 * f->src_pitch + 3) / 4 * 4;
        f->result_bytes = f->dst_pitch * 2 * (size_t)f->c->h;
        f->src = (uint8_t*)malloc(f->src_pitch * (size_t)f->c->h);
        f->warm = (uint8_t*)malloc(f->result_bytes);
        if (f->src == NULL || f->warm == NULL) {
            fprintf(stderr, "no memory for %s\n", name);
            return 1;
        }
        uint32_t state = 12345;
        for (size_t b = 0; b < f->src_pitch * (size_t)f->c->h; ++b) {
            state = state * 1664525u + 1013904223u;
            f->src[b] = (uint8_t)(state >> 24);
        }
        memset(f->warm, 1, f->result_bytes);
        /* Warm up, then enough iterations per sample to last about `target`. */
        for (int k = 0; k < kContenders; ++k) {
            long n = 1;
            double t = sample(f, k, n);
            while (t * (double)n < target && n < (1L << 24)) {
                n *= 2;
                t = sample(f, k, n);
            }
            f->iterations[k] = n;
        }
    }

    /* Every (case, contender) once per repetition, in an order shuffled each time. */
    int order[kCaseCount * kContenders];
    uint32_t state = 2024;
    for (int r = 0; r < repetitions; ++r) {
        for (int j = 0; j < kCaseCount * kContenders; ++j)
            order[j] = j;
        for (int j = kCaseCount * kContenders - 1; j > 0; --j) {
            state = state * 1664525u + 1013904223u;
            const int k = (int)((state >> 8) % (uint32_t)(j + 1));
            const int t = order[j];
            order[j] = order[k];
            order[k] = t;
        }
        for (int j = 0; j < kCaseCount * kContenders; ++j) {
            fixture* f = &fixtures[order[j] / kContenders];
            const int k = order[j] % kContenders;
            if (f->enabled)
                f->seconds[k][r] = sample(f, k, f->iterations[k]);
        }
    }

    printf("| case | contender | median us | GB/s of result | x copy | x fresh |\n"
           "|---|---|---:|---:|---:|---:|\n");
    for (int i = 0; i < kCaseCount; ++i) {
        const fixture* f = &fixtures[i];
        if (!f->enabled)
            continue;
        const double copy = median(f->seconds[0], repetitions);
        const double fresh = median(f->seconds[1], repetitions);
        for (int k = 0; k < kContenders; ++k) {
            const double t = median(f->seconds[k], repetitions);
            printf("| %s %dx%d | %s | %.2f | %.2f | %.2f | %.2f |\n", f->c->kind, f->c->w,
                   f->c->h, kContenderNames[k], t * 1e6, (double)f->result_bytes / t / 1e9,
                   t / copy, t / fresh);
        }
    }
    return 0;
}
