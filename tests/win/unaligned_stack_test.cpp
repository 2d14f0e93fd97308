// The exported functions called from a stack that is only 4-byte aligned, as hosts built by other
// compilers call them, over regions wide enough for every vector row path and tail.
#include <gtest/gtest.h>

#include "../model.h"
#include "qelscale.h"
#include "../test_image.h"
#include "unaligned_call.h"

namespace {

#if defined(QELSCALE_STDCALL)
constexpr uint32_t kArgumentBytesLeft = 0;   // the callee pops them
#else
constexpr uint32_t kArgumentBytesLeft = 16;  // the caller pops them
#endif

int32_t call_unaligned(void* fn, const image_desc* src, const scale_request* req, image_desc* dst)
{
    const void* const args[4] = {src, req, dst, nullptr};
    uint32_t left = 0;
    const int32_t rc = qel_call_from_unaligned_stack(fn, args, &left);
    EXPECT_EQ(left, kArgumentBytesLeft) << "calling convention of the DLL and the header differ";
    return rc;
}

TEST(UnalignedStack, EveryWidthMatchesTheModel)
{
    const scale_request& req = testimg::kDouble;
    void* const scale[2] = {reinterpret_cast<void*>(&Qel_gray_scale),
                            reinterpret_cast<void*>(&Qel_color_scale)};
    void* const release[2] = {reinterpret_cast<void*>(&Qel_gray_scale_free),
                              reinterpret_cast<void*>(&Qel_color_scale_free)};
    for (int kind = 0; kind < 2; ++kind) {
        const int px = kind == 0 ? 1 : 3;
        for (int w = 3; w <= 72; ++w) {
            for (int h : {3, 5}) {
                SCOPED_TRACE(::testing::Message() << "px " << px << " " << w << "x" << h);
                testimg::image img(px, w + 2, h + 1, 0, static_cast<uint32_t>(w * 7 + h));
                const image_desc src = img.source(1, 1, w, h);
                image_desc dst = testimg::poisoned_record();
                ASSERT_EQ(call_unaligned(scale[kind], &src, &req, &dst), QEL_OK);
                EXPECT_TRUE(model::matches_model(dst, model::source_view::of(src)));
                EXPECT_TRUE(model::padding_is_clean(dst));
                EXPECT_EQ(call_unaligned(release[kind], nullptr, nullptr, &dst), QEL_OK);
            }
        }
    }
}

}  // namespace
