// The aberration row pass with AVX2. Over the columns of a row, each sample column is either pinned
// to an edge column (before or after the span where x + dx lies inside the row) or runs alongside x;
// the at most four borders of the two samples cut the row into spans of one kind each.
#include <immintrin.h>

#include <algorithm>

#include "chromatic_aberration.hpp"

namespace qfx {

namespace {

// Where a sample with column offset dx needs no clamp: x in [lo, hi), empty when |dx| >= width.
struct Run {
    int32_t lo, hi;

    Run(int64_t dx, int32_t width)
        : lo(static_cast<int32_t>(std::clamp<int64_t>(-dx, 0, width))),
          hi(static_cast<int32_t>(std::clamp<int64_t>(width - dx, 0, width))) {}
};

// Merges n words. A linear sample reads red[k] / blue[k]; a pinned one uses the given word.
template <bool red_linear, bool blue_linear>
void merge_span(uint32_t* out, const uint32_t* centre, const uint32_t* red, uint32_t red_word,
                const uint32_t* blue, uint32_t blue_word, int32_t n) {
    const __m256i red_mask = _mm256_set1_epi32(0x00FF0000);
    const __m256i centre_mask = _mm256_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
    const __m256i blue_mask = _mm256_set1_epi32(0x000000FF);
    const __m256i red_pinned = _mm256_set1_epi32(static_cast<int32_t>(red_word & 0x00FF0000u));
    const __m256i blue_pinned = _mm256_set1_epi32(static_cast<int32_t>(blue_word & 0x000000FFu));
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i r = red_pinned;
        if constexpr (red_linear) {
            r = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + k)), red_mask);
        }
        __m256i b = blue_pinned;
        if constexpr (blue_linear) {
            b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + k)), blue_mask);
        }
        const __m256i c =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + k)), centre_mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_or_si256(_mm256_or_si256(r, c), b));
    }
    for (; k < n; ++k) {
        out[k] = aberration_merge(red_linear ? red[k] : red_word, centre[k], blue_linear ? blue[k] : blue_word);
    }
}

}  // namespace

void chromatic_aberration_rows_avx2(const Image& image, const uint32_t* copy,
                                    const AberrationOffsets& o) {
    const int32_t width = image.width;
    const Run red_run(o.red_dx, width), blue_run(o.blue_dx, width);
    int32_t cuts[6] = {0, red_run.lo, red_run.hi, blue_run.lo, blue_run.hi, width};
    std::sort(cuts, cuts + 6);

    for (int32_t y = 0; y < image.height; ++y) {
        const uint32_t* red_row = copy + image.index(0, clamp_index_wide(y + o.red_dy, image.height));
        const uint32_t* blue_row = copy + image.index(0, clamp_index_wide(y + o.blue_dy, image.height));
        const uint32_t* centre = copy + image.index(0, y);
        uint32_t* out = image.row(y);
        for (int i = 0; i < 5; ++i) {
            const int32_t start = cuts[i], n = cuts[i + 1] - cuts[i];
            if (n == 0) continue;
            const bool red_linear = start >= red_run.lo && start < red_run.hi;
            const bool blue_linear = start >= blue_run.lo && start < blue_run.hi;
            // Pinned spans lie before lo (column 0) or from hi on (the last column).
            const uint32_t red_word = red_row[start < red_run.lo ? 0 : width - 1];
            const uint32_t blue_word = blue_row[start < blue_run.lo ? 0 : width - 1];
            // Only dereferenced for linear spans, where start + dx lies in [0, width - 1].
            const uint32_t* red = red_linear ? red_row + (start + o.red_dx) : red_row;
            const uint32_t* blue = blue_linear ? blue_row + (start + o.blue_dx) : blue_row;
            uint32_t* o_span = out + start;
            const uint32_t* c_span = centre + start;
            if (red_linear && blue_linear) {
                merge_span<true, true>(o_span, c_span, red, red_word, blue, blue_word, n);
            } else if (red_linear) {
                merge_span<true, false>(o_span, c_span, red, red_word, blue, blue_word, n);
            } else if (blue_linear) {
                merge_span<false, true>(o_span, c_span, red, red_word, blue, blue_word, n);
            } else {
                merge_span<false, false>(o_span, c_span, red, red_word, blue, blue_word, n);
            }
        }
    }
}

}  // namespace qfx
