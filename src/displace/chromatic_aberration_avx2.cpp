// The aberration row merge and the row copy with AVX2, eight words per step.
#include <immintrin.h>

#include "chromatic_aberration.hpp"

namespace qfx {

namespace {

// Builds each output word from three sources: R from the red word, A and G from the centre word, B
// from the blue word. The row function hands its spans to the merge loop here, and a separate
// routine copies rows unchanged. A linear channel is read word by word along the span; otherwise
// one fixed word serves the whole span and its pointer is never read.
template <bool red_linear, bool blue_linear>
void merge_span(uint32_t* out, const uint32_t* centre, const AberrationSpan& span) {
    const __m256i red_mask = _mm256_set1_epi32(0x00FF0000);
    const __m256i centre_mask = _mm256_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
    const __m256i blue_mask = _mm256_set1_epi32(0x000000FF);
    // Masked once here, so the loop can OR the pinned channel in directly.
    const __m256i red_pinned = _mm256_set1_epi32(static_cast<int32_t>(span.red_word & 0x00FF0000u));
    const __m256i blue_pinned = _mm256_set1_epi32(static_cast<int32_t>(span.blue_word & 0x000000FFu));
    const int32_t n = span.count;
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i r = red_pinned;
        if constexpr (red_linear) {
            r = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(span.red + k)), red_mask);
        }
        __m256i b = blue_pinned;
        if constexpr (blue_linear) {
            b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(span.blue + k)), blue_mask);
        }
        const __m256i c =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + k)), centre_mask);
        // The three masks are disjoint and cover all 32 bits, so OR merges without carries: red
        // 0x11223344, centre 0x55667788 and blue 0x99AABBCC give 0x552277CC.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_or_si256(_mm256_or_si256(r, c), b));
    }
    for (; k < n; ++k) {
        out[k] = aberration_merge(red_linear ? span.red[k] : span.red_word, centre[k],
                                  blue_linear ? span.blue[k] : span.blue_word);
    }
}

}  // namespace

void aberration_row_avx2(const AberrationRow& row, int32_t width, const AberrationOffsets& o) {
    // The flags arrive as template arguments, so each combination used gets its own loop with no
    // test per step.
    merge_row_spans(row, width, o, []<bool red_linear, bool blue_linear>(uint32_t* out, const uint32_t* centre,
                                                                     const AberrationSpan& span) {
        merge_span<red_linear, blue_linear>(out, centre, span);
    });
}

// Loads and stores are unaligned, so neither pointer needs 32-byte alignment. With n = 19, two
// steps copy 16 words and the tail loop 3; n <= 0 copies nothing.
void aberration_copy_row_avx2(uint32_t* out, const uint32_t* in, int32_t n) {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k)));
    }
    for (; k < n; ++k) out[k] = in[k];
}

const ChromaticAberrationKernels chromatic_aberration_avx2{Isa::avx2, &aberration_row_avx2,
                                                           &aberration_copy_row_avx2};

}  // namespace qfx
