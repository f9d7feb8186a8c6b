/*
 * quorvalith_fx.h - raster image effects on 32-bit pixel words.
 *
 * Plain C (C99 or later, and C++). Every function works synchronously on the calling thread, keeps no
 * state between calls, starts no threads and returns a 32-bit signed status. Results are exact to the
 * bit: equal arguments on equal images give equal images, on every CPU the library runs on.
 *
 * PIXEL WORDS
 *   One pixel is one uint32_t: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7 (in memory on a
 *   little-endian machine the bytes run B, G, R, A). Colour parameters are pixel words too; each
 *   function says which of their bytes it uses.
 *
 * GEOMETRY
 *   pixels        address of row 0
 *   width, height pixels per row, number of rows
 *   stride_bytes  bytes from the start of one row to the next. row_pitch = stride_bytes / 4 (truncated
 *                 toward zero), so a stride of 4 * width + 3 addresses the same words as 4 * width.
 *   Pixel (x, y) is the word pixels[y * row_pitch + x]; words width .. row_pitch - 1 of a row are its
 *   padding. buffer_words = height * row_pitch is the size of the image: it includes the padding of the
 *   last row, and the buffer must hold that many words.
 *
 * WALKS
 *   A row pass visits the first `width` words of each row and leaves padding alone. A whole-buffer pass
 *   treats all buffer_words words as one array and transforms padding words exactly like pixels (tone
 *   mapping, colour grade, film grain, and the composites of the bloom and drop shadow).
 *
 * CALLS OUTSIDE THE CONTRACT (a choice of this library)
 *   Every function that takes stride_bytes rejects, with its rejection status and before anything is
 *   obtained, read or written:
 *     - a row_pitch below width (rows would overlap; also stride_bytes from -3 to 3),
 *     - a height * |row_pitch| beyond 2,147,483,647 words.
 *   A negative stride_bytes (a bottom-up image: pixels addresses the top row, the rows lie at decreasing
 *   addresses) is served by tq_fx_vignette, tq_fx_scanlines and tq_fx_box_blur_integral when
 *   |row_pitch| >= width; every other function rejects it. tq_fx_integral_image takes any row_pitch,
 *   0 and negative included, since it only reads.
 *   A buffer shorter than the geometry promises cannot be detected and remains the caller's duty.
 *
 * STATUS VALUES
 *   0  the call completed (or had nothing to do).
 *   -1 TQ_FX_REJECTED: the arguments were rejected; memory untouched. Eight functions use it.
 *   The four functions tq_fx_gaussian_blur, tq_fx_scanlines, tq_fx_glitch_displacement and
 *   tq_fx_box_blur_integral return 0 for rejected arguments as well.
 *   Scratch memory that cannot be obtained (memory exhausted, or a size beyond what the platform can
 *   address) leaves all caller memory unchanged and returns -1 from the eight functions above, and
 *   TQ_FX_OUT_OF_MEMORY (-2) from the four whose rejection status is 0.
 *
 * INSTRUCTION SETS
 *   Each effect has a portable kernel and, on x86-64, faster ones for the tiers avx2 and avx512 where
 *   they pay; all give the same words. When the library is loaded it picks, once, the widest tier this
 *   build compiled and this CPU and operating system run. The environment variable QFX_ISA caps that
 *   choice (read once, at load; later changes have no effect):
 *     QFX_ISA=portable | avx2 | avx512   the widest tier at most the one named
 *     unset or empty                     no cap
 *     any other text                     portable (a misspelt cap never runs a wider tier)
 *   A tier the CPU lacks falls to the next one below it. Each library loaded (this one, the parallel
 *   companion) reads it for itself; the parallel library's variant report and `qfx --version` show
 *   the result. The WebAssembly build has the tier wasm128 (128-bit SIMD) in its SIMD module, which a
 *   host loads only where the engine runs it; a module reads no environment, so QFX_ISA does not
 *   apply there (the host picks the module instead).
 *
 * THREADS
 *   Calls on distinct images may run concurrently. The same image or tables must not be given to two
 *   overlapping calls, nor touched by the host during a call.
 */
#ifndef QUORVALITH_FX_H
#define QUORVALITH_FX_H

#include <stdint.h>

#if defined(_WIN32) && defined(QUORVALITH_FX_SHARED)
#if defined(QUORVALITH_FX_BUILDING)
#define TQ_FX_API __declspec(dllexport)
#else
#define TQ_FX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TQ_FX_API __attribute__((visibility("default")))
#else
#define TQ_FX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TQ_FX_VERSION_MAJOR 1
#define TQ_FX_VERSION_MINOR 0
#define TQ_FX_VERSION_PATCH 0

/* Status values. */
#define TQ_FX_OK 0
#define TQ_FX_REJECTED (-1)
#define TQ_FX_OUT_OF_MEMORY (-2)

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_gaussian_blur - blur in place with three box passes approximating a Gaussian of `sigma` pixels.
 *
 * Box plan (double arithmetic in this order): P = 12*sigma*sigma, s = sqrt(P/3 + 1), n = floor(s),
 * wl = n if odd else n - 1, wu = wl + 2, m = round(q) with q = (P - 3wl^2 - 12wl - 9) / (-4wl - 4); the
 * first m of the three boxes are wl wide, the rest wu, radius r = (box - 1) / 2, and a radius of 0
 * skips its pass. Sigma 1 gives radii 0, 0, 1; a whole sigma k gives k-1, k-1, k; sigma up to about
 * 0.577 gives no pass.
 * Each pass that runs is a horizontal pass (image rows into the scratch buffer) and a vertical pass
 * (its columns back into the image). Every window sum is the sum over k = -r..r of the pixel at
 * clamp(x + k) within its row or column (positions beyond an end are copies of the end pixel), kept
 * with constant work per pixel whatever the radius; each channel's average is trunc(sum * (1.0 / (2r +
 * 1))) in double precision, so some box sizes lower a uniform value (49 * (1.0 / 49) < 1: a radius-24
 * pass turns 128 into 127). Every pass stores 8-bit values. All four channels, alpha included, are
 * blurred alike and independently. Row passes: padding words are neither read nor written.
 * Boxes wider than the image (2r + 1 > width or height, e.g. sigma about half the smaller side or
 * more): the same clamped window sums, so every sigma gives a defined, in-bounds result that equals
 * the sliding window wherever the box fits; the end pixels then count several times.
 * Huge sigma: a finite sigma whose box would not fit 32 bits (s >= 2147483646, sigma about 1.07e9 and
 * above, DBL_MAX included, even where P overflows to infinity) is planned as three boxes of the
 * largest size 2^31 - 1 (radius 2^30 - 1), giving the same result for all such sigmas.
 * NaN or +infinity sigma: no pass runs; the scratch buffer is still obtained and released, and the
 * image is unchanged. Sigma <= 0 (and -infinity) is rejected.
 * Scratch: one zero-filled block per call, obtained after the plan and before any write: the
 * horizontal result (buffer_words words) and 70 to 90 KiB of working memory (8 bytes a column on
 * images wider than about 10,000 pixels). The AVX2 path streams all passes through one sweep whose ring rows (per pass
 * 2r + 10) and column sums live in that block; calls too small for it run pass by pass, and radii
 * above 128 take the plain passes. The result is the same word for word on every CPU.
 * Status: 0 always, also for a null image, width or height below 1, sigma <= 0 and calls outside the
 * contract (see the top of this header); TQ_FX_OUT_OF_MEMORY when the scratch buffer cannot be
 * obtained, the image then unchanged.
 */
TQ_FX_API int32_t tq_fx_gaussian_blur(uint32_t* pixels, int32_t width, int32_t height,
                                      int32_t stride_bytes, double sigma);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_bloom - make bright areas glow: extract a tinted bright layer, blur it, screen it back.
 *
 * threshold   luma threshold as a fraction of 255. luma = (R * 299 + G * 587 + B * 114) / 1000
 *             (integers); level = (int)(threshold * 255). A word whose luma exceeds the level glows
 *             with factor (luma - level) / max(255 - level, 1); its layer channels are
 *             (int)((c * factor) * (tint / 255)) and its layer alpha the source alpha; other words
 *             give layer word 0. A negative threshold lets every word pass (-1.0: factor
 *             (luma + 255) / 510). luma - level is taken exactly for every 32-bit level, also where a
 *             32-bit difference would overflow (levels below -2^31 + 255, thresholds near -8.42e6).
 *             A NaN threshold, or one whose level lies outside the int32 range (|threshold| above
 *             about 8.42e6, infinities), gives no glow: the layer is all 0, as for threshold 1.0.
 * intensity   gain of the blurred layer. Screen per channel, with s the image byte and b the layer
 *             byte: m = (b / 255) * intensity, held at 0.99 when not below it (NaN too), no lower
 *             limit; v = (1 - (1 - m) * (1 - s / 255)) * 255, saturated. A negative intensity darkens.
 *             Even b = 0 rewrites the byte: s in 1-4, 9-11, 17-20, 25-27, 33-36, 41-42, 49-52,
 *             57-58, 66-69, 82-85, 98-101 and 114-117 becomes s - 1, so a call without glow (threshold
 *             >= 1, black tint, intensity 0) still lowers those values by one.
 * sigma       blur sigma at full resolution, blurred as tq_fx_gaussian_blur blurs. When width >= 10,
 *             height >= 10 and sigma > 4.0 (half-resolution path) the bright layer is averaged over
 *             2 x 2 blocks ((sum of each channel) >> 2, alpha 255; with an odd width or height the last
 *             column or row takes no part) into a packed (width / 2) x (height / 2) layer blurred with
 *             sigma * 0.5; each pixel then takes the nearest sample (x >> 1, y >> 1, clamped to the
 *             layer; the odd last column and row reuse the last sample). Otherwise (full-resolution
 *             path, also for a NaN sigma) the layer keeps the image geometry; a sigma <= 0 or NaN is not
 *             blurred and the bright layer is composited as it is.
 * tint_color  its R, G, B (each / 255) scale the bright layer; its alpha is ignored.
 * Alpha bytes never change. Walks: the bright pass and the full-resolution composite are whole-buffer
 * passes (each padding word is composited with its own bright word, which the blur never reaches); the
 * half-resolution composite is a row pass and leaves padding untouched.
 * Scratch: a 64 KiB screen table and the layer rows in flight. With the vector kernels, on rows of at
 * least 64 pixels, each bright row (half-resolution row) is made as the blur first needs it and
 * composited as it leaves the blur: about 3r + 36 rows for each of the blur's box passes of radius r
 * (up to 128), under 3 MiB at 3840 x 2160 for sigma up to 12. Otherwise a layer of buffer_words words
 * (full-resolution path) or of the quarter size (half-resolution path; its bright words are computed
 * straight from the image) and the blur's buffer. All of it is obtained before the image is written:
 * when any of it cannot be obtained, the call returns -1 with the image unchanged and every layer
 * released.
 * Status: 0; -1 for a null image, width or height below 1, a call outside the contract, or scratch
 * failure.
 */
TQ_FX_API int32_t tq_fx_bloom(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                              double threshold, double intensity, double sigma, uint32_t tint_color);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_tone_map_aces - exposure gain and the ACES filmic curve on every R, G and B byte, in place.
 *
 * Per channel c: x = (c / 255) * exposure; y = ((x * 2.51 + 0.03) * x) / ((x * 2.43 + 0.59) * x + 0.14);
 * y clamped to [0, 1] (NaN becomes 1); the byte is (int)(y * 255). With exposure 1: 0->0, 64->95,
 * 128->157, 255->204. A NaN or infinite exposure makes every channel 255. Alpha is kept.
 * Whole-buffer pass: padding words are tone-mapped too. No scratch memory.
 * Status: 0, or -1 for a null image, width or height below 1, or a call outside the contract.
 */
TQ_FX_API int32_t tq_fx_tone_map_aces(uint32_t* pixels, int32_t width, int32_t height,
                                      int32_t stride_bytes, double exposure);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_chromatic_aberration - sample red and blue from opposite displacements along `angle`.
 *
 * h = cos(angle) * amount_x, v = sin(angle) * amount_y, once per call (glibc's cos and sin; with another
 * C library the correctly rounded values, which glibc's equal for all but about 0.13 % of angles, so an
 * offset within an ulp of a half pixel may round the other way there). The red byte of pixel (x, y)
 * comes from (x + round(h), y + round(v)), the blue byte from (x + round(-h), y + round(-v)) (halves
 * away from zero: 1.5 gives +2 and -2), each position clamped to the nearest edge column and row;
 * green and alpha stay. Every sample is the word as it was before the call. Row pass: padding words
 * are neither read nor written.
 * Out-of-range values never reach an integer conversion: a rounded offset beyond +-2^32 acts as
 * +-2^32 (the same edge as the value itself), and a NaN component (a NaN amount or angle, an infinite
 * angle, or 0 * infinity as with angle 0 and an infinite amount_y) displaces by 0. Coordinate plus
 * offset is summed in 64 bits, so offsets near the 32-bit limits clamp to the edge they point to.
 * Scratch: rows are rewritten top-down and the original of a row is kept only while a later row
 * still samples it: (min(|round(v)|, height - 1) + 1) rows of width words, at most the whole image.
 * Status: 0, or -1 for rejected arguments (null image, width or height below 1, a call outside the
 * contract) or when the scratch rows cannot be obtained; the image is then unchanged.
 */
TQ_FX_API int32_t tq_fx_chromatic_aberration(uint32_t* pixels, int32_t width, int32_t height,
                                             int32_t stride_bytes, double amount_x, double amount_y,
                                             double angle);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_vignette - fade toward `vignette_color` with growing distance from the centre.
 *
 * strength        weight of vignette_color where the fade is complete; not clamped (above 1 the
 *                 blend overshoots and saturates, below 0 it pushes away from the colour).
 * radius          normalised distance where the fade begins (0 = centre, 1 = the top-left pixel).
 * softness        width of the fade in normalised distance.
 * vignette_color  only its R, G, B bytes are used; its alpha byte has no effect.
 * Centre (width * 0.5, height * 0.5) in pixel-index coordinates, with no half-pixel offset: for width 4
 * it lies on column 2, for width 3 between columns 1 and 2. Per pixel, in this order:
 * d = hypot(x - cx, y - cy) (horizontal offset first; the library carries its own hypot, bit for bit
 * that of glibc 2.35 and later, so every platform gives the same distances); t = (d / maxd - radius) / f
 * with maxd = hypot(cx, cy), so pixel (0, 0) is at distance 1 and the other corners are nearer;
 * f = (radius + softness) - radius in double precision, or 0.001 when that is not positive or NaN (a
 * positive f below 0.001 is used as it is); t clamped to [0, 1] (NaN becomes 1);
 * k = (3 - (t + t)) * (t * t) * strength, shared by the three channels; each of R, G, B becomes
 * saturate(c * (1 - k) + k * colour). Alpha kept. Examples (strength 1, radius 0, softness 1, black,
 * on white): 4x1 gives 0, 111, 217, 111; 1x1 takes the colour completely; NaN radius blackens every
 * pixel, NaN strength whitens every channel; strength 0 changes nothing.
 * The result is exactly what that hypot gives, also on the AVX2 path (which derives most pixels from a
 * correctly rounded distance and decides the rare pixels where that could change a byte with hypot);
 * an image that is one flat colour equal to vignette_color takes the slower exact path for most of
 * its fade.
 * Row pass: padding words untouched. A negative stride_bytes (bottom-up image: pixels addresses the
 * top row) is served when |row_pitch| >= width, with the same result as the top-down image.
 * No scratch memory. Status: 0, or -1 for a null image, width or height below 1, or a call outside the
 * contract.
 */
TQ_FX_API int32_t tq_fx_vignette(uint32_t* pixels, int32_t width, int32_t height,
                                 int32_t stride_bytes, double strength, double radius,
                                 double softness, uint32_t vignette_color);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_film_grain - add seeded monochrome noise, one offset per word to its R, G and B.
 *
 * amount  grain amplitude as a fraction of 255; not clamped; a negative value mirrors the noise.
 * seed    initial generator state; 0 selects 123456789 (so seeds 0 and 123456789 give equal grain).
 * Generator: xorshift32 with the shifts 13 (left), 17 (right), 5 (left), advanced once per word before
 * the word uses it (the first word takes the state after one step; from seed 0 that is 2714967881).
 * Noise of a word: n = u / 65535 with u the low 16 bits of its state, n = n + n, n = n - 1 (never 0),
 * noise = n * (amount * 255), in double precision; each of R, G, B becomes saturate(c + noise), so the
 * three move by the same offset before saturation. Alpha kept. amount 0 changes nothing; a NaN amount
 * makes every R, G, B 255.
 * Whole-buffer pass over buffer_words words in address order: padding words take grain and consume
 * generator steps, so the grain of a pixel depends on stride_bytes, not only on its column and row.
 * Equal seed, amount, height and stride_bytes on equal buffers give equal results, with or without
 * AVX2. No scratch memory. Status: 0, or -1 for a null image, width or height below 1, or a call
 * outside the contract (a negative stride_bytes included).
 */
TQ_FX_API int32_t tq_fx_film_grain(uint32_t* pixels, int32_t width, int32_t height,
                                   int32_t stride_bytes, double amount, uint32_t seed);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_color_grade - brightness, contrast and gamma through a 256-entry table, then saturation.
 *
 * Note the parameter order: saturation before gamma.
 * brightness  offset added to the level after contrast (1 = full scale).
 * contrast    factor on the level's distance from mid-grey 0.5.
 * saturation  factor on each channel's distance from the pixel's luma; exactly 1 leaves colours alone.
 * gamma       the level is raised to 1 / gamma; gamma <= 0 or NaN acts as no gamma.
 * The grade table, built per call for R, G and B alike, entry i: v = i / 255; v = v - 0.5;
 * v = v * contrast; v = v + 0.5; v = v + brightness; v clamped to [0, 1] (NaN becomes 1); unless gamma
 * is exactly 1, v = pow(v, e) with e = 1 / gamma for gamma > 0 and e = 1 otherwise (the C library's
 * pow: where its last bit differs between platforms a level may come out one step apart); the entry
 * is saturate(v * 255). Every conversion truncates, so the neutral settings (0, 1, 1, 1) are not an
 * identity: they lower the twenty levels 1, 2, 5, 9, 10, 13, 17, 18, 21, 25, 26, 29, 33, 34, 41, 42,
 * 49, 50, 57, 58 by one. A NaN brightness or contrast makes every entry 255.
 * Saturation, skipped entirely when saturation is exactly 1 (the table's bytes stand): with the table
 * values tR, tG, tB, luma = (tR * 0.299 + tG * 0.587) + tB * 0.114 and each channel t becomes
 * saturate((t - luma) * saturation + luma). A NaN saturation makes every R, G, B 255.
 * Alpha kept. Whole-buffer pass: padding words are graded like pixels. No scratch memory (the table
 * lives on the stack). Status: 0, or -1 for a null image, width or height below 1, or a call outside
 * the contract (a negative stride_bytes included).
 */
TQ_FX_API int32_t tq_fx_color_grade(uint32_t* pixels, int32_t width, int32_t height,
                                    int32_t stride_bytes, double brightness, double contrast,
                                    double saturation, double gamma);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_scanlines - darken every `spacing`-th row (rows 0, spacing, 2 * spacing, ...).
 *
 * spacing    distance in rows between darkened rows: rows y with y % spacing == 0 (row 0 always; 1
 *            darkens every row; spacing >= height darkens row 0 only).
 * intensity  0 leaves the rows alone, 1 turns them black: i = intensity < 1 ? intensity : 1 (NaN
 *            becomes 1), then i > 0 ? i : 0; the line factor is 1 - i.
 * Each R, G, B of the first width words of a selected row becomes c * factor truncated toward zero
 * (intensity 0.5: 255 -> 127, 3 -> 1); alpha kept. Unselected rows and padding words are untouched.
 * Row pass. A negative stride_bytes (bottom-up image: pixels addresses the top row) is served when
 * |row_pitch| >= width, with the same result as the top-down image. No scratch memory.
 * Status: 0 always, also for a null image, width, height or spacing below 1 and calls outside the
 * contract; the buffer is then unchanged.
 */
TQ_FX_API int32_t tq_fx_scanlines(uint32_t* pixels, int32_t width, int32_t height,
                                  int32_t stride_bytes, int32_t spacing, double intensity);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_glitch_displacement - shift seeded bands of rows sideways, repeating the edge column.
 *
 * LCG state = state * 1664525 + 1013904223 (mod 2^32), starting at seed (0 selects 987654321). Per
 * band, three steps: start row = s1 % height, band height = s2 % 25 + 5 (cut at the bottom, no wrap),
 * shift = s3 % d - max_shift with d = max_shift + max_shift, in unsigned 32-bit wrapping arithmetic
 * (for max_shift > 0 the shift lies in [-max_shift, max_shift - 1]; a negative max_shift spreads the
 * shifts over most of the 32-bit range). max_shift 0 or INT32_MIN (d = 0): the shift is 0 and each
 * band still takes three steps, so the same rows are banded as for any other max_shift.
 * Each banded row takes whole words from the image as it was before the call, at column
 * clamp(x + shift) with the sum formed in 64 bits: a shift of width or more (or -width or less)
 * repeats the last (first) column across the row, also for shifts near the 32-bit limits, where
 * 32-bit wrapping would pull in the opposite edge. Where bands overlap, the last one decides the row.
 * Which rows are banded depends only on seed, height and band_count; width, stride_bytes and the
 * contents play no part. Row pass over the banded rows: padding untouched. Cost grows with band_count.
 * Scratch: one shift per row (height words); the rows are moved in place.
 * Status: 0 always, also for a null image, width, height or band_count below 1 and calls outside the
 * contract; TQ_FX_OUT_OF_MEMORY (-2) when the scratch cannot be obtained (image unchanged).
 */
TQ_FX_API int32_t tq_fx_glitch_displacement(uint32_t* pixels, int32_t width, int32_t height,
                                            int32_t stride_bytes, int32_t band_count,
                                            int32_t max_shift, uint32_t seed);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_drop_shadow - composite the source over its offset, coloured, optionally blurred shadow.
 *
 * Source and destination share the geometry (stride_bytes too). Offsets: ox = round(offset_x),
 * oy = round(offset_y), halves away from zero (0.5 -> 1, -0.5 -> -1, 2.5 -> 3, 2.4999 -> 2). Shadow
 * layer, a row pass: the word at (x, y) whose source position (x - ox, y - oy) lies in the image
 * (computed in 64 bits) gets alpha = source alpha * shadow alpha / 255 (integers, truncated) and the
 * R, G, B of shadow_color unscaled (not premultiplied); every other word, padding included, is 0. An
 * offset that is NaN, infinite, or whose rounded value lies outside the int32 range leaves the layer
 * empty, as does an offset of at least width (height) in magnitude. When sigma > 0 (not for 0,
 * negative or NaN) the layer is blurred as tq_fx_gaussian_blur blurs it, all four channels alike.
 * Composite, a whole-buffer pass over all four channels in increasing word order, each source word read
 * before its destination word is written: t = 1 - src_alpha / 255, dst = saturate(layer * t + src).
 * Where the layer word is 0 (outside the shadow, and every padding word) and where the source is opaque,
 * the destination word is an exact copy of the source word. dst_pixels may equal src_pixels (same
 * result as two buffers); buffers that overlap otherwise give the word-by-word result of that order.
 * Scratch: with the vector kernels, on rows of at least 64 pixels and buffers that are the same or do
 * not overlap, only the shadow rows in flight (each made as the blur first needs it and composited as
 * it leaves the blur; about 3r + 36 rows for each box pass of radius r) and, in place with a
 * downward shadow, the oy source rows that later shadow rows still read. Otherwise buffer_words words
 * and the blur's own buffer. All of it is obtained before the destination is written: when any of it
 * cannot be obtained, the call returns -1 with the destination (and the source) unchanged.
 * Status: 0; -1 for either address null, width or height below 1, a call outside the contract, or
 * scratch failure.
 */
TQ_FX_API int32_t tq_fx_drop_shadow(const uint32_t* src_pixels, uint32_t* dst_pixels, int32_t width,
                                    int32_t height, int32_t stride_bytes, double offset_x,
                                    double offset_y, double sigma, uint32_t shadow_color);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_integral_image - the summed-area tables of the red, green and blue channels.
 *
 * pixels     the image, only read: width words of each of height rows, row y at pixels + y * row_pitch.
 * sum_r, sum_g, sum_b
 *            caller tables of (width + 1) * (height + 1) uint64_t entries each, in rows of width + 1
 *            entries without gaps. Entry (i, j), at index j * (width + 1) + i, is the sum of the channel
 *            over the pixels x < i, y < j: row 0 and column 0 are 0, entry (width, height) is the sum
 *            over the image, and the sum over x0 <= x < x1, y0 <= y < y1 is
 *            T(x1, y1) - T(x0, y1) - T(x1, y0) + T(x0, y0). Every entry is written, so the tables need
 *            no clearing. Alpha is never summed. No entry can wrap (at most 255 * width * height).
 * row_pitch  in pixel words (not bytes), not validated and taken with its sign: a negative value reads a
 *            bottom-up image upward from `pixels` (pixels at the last row, row_pitch -width gives the
 *            tables of the image as displayed), 0 reads row 0 for every row.
 * The tables must not overlap each other or the image. No scratch memory; one pass over the rows
 * (AVX2 where the CPU has it, the same entries).
 * Status: 0; -1, with nothing read or written, when width or height is below 1 or any of the four
 * addresses is null.
 * Limit of the contract: (width + 1) * (height + 1) at most 2,147,483,647. Indices are computed in
 * 64 bits, so larger tables are filled correctly too if the caller can provide them.
 */
TQ_FX_API int32_t tq_fx_integral_image(const uint32_t* pixels, uint64_t* sum_r, uint64_t* sum_g,
                                       uint64_t* sum_b, int32_t width, int32_t height,
                                       int32_t row_pitch);

/* ---------------------------------------------------------------------------------------------------
 * tq_fx_box_blur_integral - exact mean of R, G, B over a (2 * box_radius + 1)^2 window cut at the edges.
 *
 * Pixel (x, y) gets, for each of R, G and B, the sum over the pixels x0 <= column < x1, y0 <= row < y1
 * with x0 = max(x - box_radius, 0), x1 = min(x + box_radius + 1, width) (rows alike, with height),
 * divided by the pixel count (x1 - x0) * (y1 - y0) and truncated: exactly the integer quotient that
 * summed-area tables (see tq_fx_integral_image) give. Its alpha byte is kept, whatever the neighbours
 * hold. Every sum is taken from the image as it was on entry, so the blur works in place. The work
 * per pixel does not depend on box_radius. Row pass: padding words are neither read nor written.
 * Window bounds are computed without overflow, so every box_radius up to INT32_MAX is served; one of
 * at least max(width, height) - 1 makes every window the whole image (each pixel gets the image's
 * per-channel mean, truncated, with its own alpha). A 1 x 1 image is unchanged.
 * A negative stride_bytes (bottom-up image: pixels at the top row, rows at decreasing addresses) is
 * served when |row_pitch| >= width; rows are blurred in the order they are addressed.
 * Scratch: no tables. The same window sums come from running sums (per column over the window's
 * rows, then across each row) and the same quotients from exact integer and bounded-error
 * multiplications, on every CPU: a ring of at most min(r + 1, height - r - 1) saved rows (r =
 * box_radius limited to height - 1; at most half the image) and per column 12 bytes (24 where a
 * window sum could exceed 32 bits, on images beyond 16.8 million pixels), with AVX2 under 100 bytes.
 * At 3840 x 2160 that is under 1 MiB for box_radius 10 and under 4 MiB for 100.
 * Status: 0 for a completed call and for rejected arguments (null pixels; width, height or box_radius
 * below 1; overlapping rows or height * |row_pitch| beyond 2,147,483,647), which leave the image
 * untouched. TQ_FX_OUT_OF_MEMORY (-2), image unchanged, when scratch cannot be obtained, and always
 * when the cell count (width + 1) * (height + 1) of the image's summed-area tables exceeds
 * 2,147,483,647: such tables could not be indexed, and the call is refused as if their memory could
 * not be had, before anything is obtained or read.
 */
TQ_FX_API int32_t tq_fx_box_blur_integral(uint32_t* pixels, int32_t width, int32_t height,
                                          int32_t stride_bytes, int32_t box_radius);

#ifdef __cplusplus
}
#endif

#endif /* QUORVALITH_FX_H */
