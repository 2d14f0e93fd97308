// The C++ header over the shipped library: results that release themselves, row views, and each
// failure told apart, against the plain model.
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_buffer.h"
#include "model.h"
#include "qelscale.hpp"

namespace {

// A source of w x h pixels of p samples with the given pitch, ending flush against an
// inaccessible page, each sample a different value.
struct test_source {
    testimg::guarded_buffer buffer;
    int pitch;
    test_source(int w, int h, int p, int pitch_bytes)
        : buffer(static_cast<size_t>(pitch_bytes) * static_cast<size_t>(h - 1) +
                 static_cast<size_t>(w) * static_cast<size_t>(p)),
          pitch(pitch_bytes)
    {
        const size_t bytes = static_cast<size_t>(pitch_bytes) * static_cast<size_t>(h - 1) +
                             static_cast<size_t>(w) * static_cast<size_t>(p);
        for (size_t i = 0; i < bytes; ++i)
            buffer.data()[i] = static_cast<uint8_t>(i * 37 + i / 7);
    }
};

template <int P>
::testing::AssertionResult matches(const qelscale::result& r, const qelscale::source_image<P>& s)
{
    return model::matches_model(r.desc(), model::source_view::of(s.desc()));
}

TEST(CppHeader, EnlargesAsTheModelWithRowViews)
{
    struct case_ {
        int w, h, p, pitch;
        int left, top, right, bottom;
    };
    const case_ cases[] = {
        {3, 3, 1, 3, 0, 0, 2, 2},       // the smallest, every pixel an edge
        {17, 9, 1, 20, 2, 1, 15, 8},    // an offset region with a wider pitch
        {5, 4, 3, 16, 0, 0, 4, 3},      // color
        {40, 7, 3, 123, 5, 2, 37, 6},   // color, offset, an odd pitch
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " p" << c.p);
        test_source src(c.w, c.h, c.p, c.pitch);
        if (c.p == 1) {
            qelscale::gray_image img(src.buffer.data(), c.w, c.h, c.pitch);
            img.region(c.left, c.top, c.right, c.bottom).resolution(300, 150);
            const qelscale::result r = qelscale::enlarge(img);
            ASSERT_TRUE(r);
            EXPECT_TRUE(matches(r, img));
            EXPECT_EQ(r.x_resolution(), 600);
            EXPECT_EQ(r.y_resolution(), 300);
            // Each result row as a view: width() samples, the result's bytes.
            for (int y = 0; y < r.height(); ++y) {
                const auto row = r.row(y);
                ASSERT_EQ(row.size(), static_cast<size_t>(r.width()));
                ASSERT_EQ(row.data(), r.desc().data + static_cast<ptrdiff_t>(y) * r.line_bytes());
                EXPECT_EQ(row.end() - row.begin(), r.width());
            }
            // And a source row as a view of the caller's pixels.
            EXPECT_EQ(img.row(1).data(), src.buffer.data() + c.pitch);
            EXPECT_EQ(img.row(1).size(), static_cast<size_t>(c.w));
        } else {
            qelscale::color_image img(src.buffer.data(), c.w, c.h, c.pitch);
            img.region(c.left, c.top, c.right, c.bottom);
            const qelscale::result r = qelscale::enlarge(img);
            ASSERT_TRUE(r);
            EXPECT_TRUE(matches(r, img));
            EXPECT_EQ(r.row(0).size(), static_cast<size_t>(r.width()) * 3);
            EXPECT_EQ(img.row(0).size(), static_cast<size_t>(c.w) * 3);
        }
    }
}

TEST(CppHeader, ResultsMoveAndReleaseThemselves)
{
    test_source src(8, 8, 3, 24);
    const qelscale::gray_image img(src.buffer.data(), 24, 8, 24);
    qelscale::result a = qelscale::enlarge(img);
    ASSERT_TRUE(a);
    const uint8_t* pixels = a.desc().data;
    qelscale::result b = std::move(a);
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(b.desc().data, pixels);
    // Many results made and dropped: a release that kept its buffer would show as a leak under
    // the sanitizers and valgrind, which run this suite.
    for (int i = 0; i < 1000; ++i) {
        std::vector<qelscale::result> kept;
        kept.push_back(qelscale::enlarge(img));
        kept.push_back(qelscale::enlarge(qelscale::color_image(src.buffer.data(), 8, 8, 24)));
        ASSERT_TRUE(kept[0] && kept[1]);
    }
}

TEST(CppHeader, EachFailureIsToldApart)
{
    test_source src(8, 8, 3, 24);
    struct case_ {
        const char* what;
        const uint8_t* pixels;
        int w, h;
        qelscale::failure why;
    };
    const case_ cases[] = {
        {"2 pixels wide", src.buffer.data(), 2, 8, qelscale::failure::region_too_small},
        {"2 pixels high", src.buffer.data(), 8, 2, qelscale::failure::region_too_small},
        {"no pixels", nullptr, 8, 8, qelscale::failure::null_pixels},
        // Refused from its size alone, before any pixel is read.
        {"a result past 2^31 - 1 bytes", src.buffer.data(), 30000, 30000,
         qelscale::failure::result_too_large},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const qelscale::color_image img(c.pixels, c.w, c.h, 24);
        qelscale::failure why = qelscale::failure::none;
        EXPECT_FALSE(qelscale::try_enlarge(img, why));
        EXPECT_EQ(why, c.why);
        try {
            (void)qelscale::enlarge(img);
            ADD_FAILURE() << "enlarge did not throw";
        } catch (const qelscale::error& e) {
            EXPECT_EQ(e.why(), c.why);
            EXPECT_STREQ(e.what(), qelscale::describe(c.why));
        }
    }
}

}  // namespace
