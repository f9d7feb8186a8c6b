// Calls the fuzz targets found faulty, kept as they were found (minimised). Each compares the exported
// result with the simplest kernel of the effect; built with clang's UndefinedBehaviorSanitizer (as the
// fuzz preset builds the library) they also stop at the undefined behaviour they showed.
#include <gtest/gtest.h>

#include <vector>

#include "box_blur_reference.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"

namespace {

// Box blur, AVX2 kernel, small windows (quotients without an area table): the kernel offset a null
// area pointer (pointer arithmetic on null, undefined behaviour) for every row. Found on a 1 x 6
// image with radius 1, and again (another offset) on a 12 x 9 image with radius 2.
TEST(Regressions, BoxBlurSmallWindowOnNarrowImages) {
    for (int32_t width : {1, 2, 7, 9, 12, 17}) {
        for (int32_t radius : {1, 2}) {
            qfx_test::TestImage image(width, 6, 1, static_cast<uint32_t>(width * 10 + radius));
            std::vector<uint32_t> expected = image.words;
            const qfx::Image view{expected.data(), width, 6, width + 1, (width + 1) * 6};
            qfx_test::box_blur_by_tables(view, radius);
            EXPECT_EQ(tq_fx_box_blur_integral(image.data(), width, 6, image.stride_bytes(), radius), 0);
            EXPECT_EQ(qfx_test::first_difference(image.words, expected), -1)
                << "width " << width << " radius " << radius;
        }
    }
}

}  // namespace
