/*
 * quorvalith_fx_parallel.h - the effects of quorvalith_fx.h on all cores, with the same words.
 *
 * Plain C (C99 or later, and C++). A companion library, libquorvalith_fx_parallel, separate from
 * libquorvalith_fx (which stays single-threaded and never starts a thread). Each function below takes
 * exactly the parameters of its tq_fx_ counterpart, in the same order, followed by how to run it, and
 * returns the same status values in the same cases: read quorvalith_fx.h for every effect's
 * geometry, walk, edge behaviour and statuses. For every thread count, every pool and every geometry
 * the words written equal those of the tq_fx_ function: the work is cut into bands of rows, or for
 * the blurs into strips of columns that each walk every row, whose boundaries depend only on the
 * image size and the thread count, and every band computes exactly the words the whole call would.
 *
 * ENGINE
 *   Threads come from oneTBB (its one pool of worker threads per process, shared with any other user
 *   of oneTBB in the host, so calls from many host threads at once do not oversubscribe the cores).
 *   Idle workers sleep; a call from inside a oneTBB parallel region nests without deadlock.
 *
 * THREADS
 *   threads = 0  every core the process may use (its CPU affinity mask)
 *   threads = 1  the serial path on the calling thread, exactly the tq_fx_ function
 *   threads > 1  at most that many threads; more than the cores is allowed (no more than the cores
 *                then run at once). A negative count is taken as 0.
 *   Images too small for threads to pay (below about 64 K words of work per thread) run serially.
 *
 * A HOST'S OWN THREADS
 *   The tq_fx_parallel_*_on functions run the bands on a pool the host provides instead: a job system,
 *   a game engine's task graph, a server's executor. The library keeps nothing of the pool between
 *   calls (only scratch blocks, see MEMORY); all it knows of the pool is the tq_fx_pool given to the
 *   call.
 *
 * MEMORY
 *   Scratch memory is obtained before any caller memory is written, as by the serial functions, plus
 *   at most one band's working memory per thread for the effects that need it (for a blur in strips
 *   of columns: the columns each strip reads beyond its own, copied before any strip writes); a
 *   failure leaves caller memory unchanged and returns the serial function's status. Workers
 *   allocate nothing. Scratch comes from oneTBB's scalable allocator (libtbbmalloc), and the library
 *   keeps the few largest blocks of the last calls for the next ones, so that a host calling once a
 *   frame does not touch fresh pages each time; it keeps too, for the process, one oneTBB arena for
 *   each thread count below the cores that a call has asked for. Nothing else is kept between calls.
 */
#ifndef QUORVALITH_FX_PARALLEL_H
#define QUORVALITH_FX_PARALLEL_H

#include <stdint.h>

#if defined(_WIN32) && defined(QUORVALITH_FX_SHARED)
#if defined(QUORVALITH_FX_PARALLEL_BUILDING)
#define TQ_FX_PARALLEL_API __declspec(dllexport)
#else
#define TQ_FX_PARALLEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define TQ_FX_PARALLEL_API __attribute__((visibility("default")))
#else
#define TQ_FX_PARALLEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A host's pool. `parallel_for` must call task(task_context, i) exactly once for every i in
 * 0 .. count - 1, on any of its threads (the calling one included) and in any order, possibly several
 * at once, and return only when all of them have returned. count never exceeds `workers`. The tasks
 * never block on each other, so a pool that runs them one after another on the calling thread is
 * correct too. `pool_context` is passed through untouched.
 */
typedef struct tq_fx_pool {
    int32_t workers; /* the most tasks the pool runs at once; values below 2 run serially */
    void (*parallel_for)(void* pool_context, int32_t count, void (*task)(void* task_context, int32_t index),
                         void* task_context);
    void* pool_context;
} tq_fx_pool;

/*
 * Which kernel variant each effect runs on this CPU, the same choice libquorvalith_fx makes when it
 * loads (at most QFX_ISA, see quorvalith_fx.h), as a static text of lines:
 *   tier <tier>               the tier chosen at load
 *   tiers <tier> <tier> ...   every tier this build has and this CPU runs, narrowest first
 *   <effect> <variant>        one line per effect: the tier of the kernels it runs (an effect
 *                             without kernels of the chosen tier runs the widest below it)
 * Tiers are portable, avx2 and avx512.
 */
TQ_FX_PARALLEL_API const char* tq_fx_parallel_variants(void);

/* Generated from catalogue/effects.json by catalogue/registry.py: begin */
/* The threads entries: the parameters of tq_fx_<effect>, then the thread count. */
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_gaussian_blur(uint32_t* pixels, int32_t width, int32_t height,
                                                        int32_t stride_bytes, double sigma, int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_bloom(uint32_t* pixels, int32_t width, int32_t height,
                                                int32_t stride_bytes, double threshold, double intensity,
                                                double sigma, uint32_t tint_color, int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_tone_map_aces(uint32_t* pixels, int32_t width, int32_t height,
                                                        int32_t stride_bytes, double exposure,
                                                        int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_chromatic_aberration(uint32_t* pixels, int32_t width,
                                                               int32_t height, int32_t stride_bytes,
                                                               double amount_x, double amount_y, double angle,
                                                               int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_vignette(uint32_t* pixels, int32_t width, int32_t height,
                                                   int32_t stride_bytes, double strength, double radius,
                                                   double softness, uint32_t vignette_color, int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_film_grain(uint32_t* pixels, int32_t width, int32_t height,
                                                     int32_t stride_bytes, double amount, uint32_t seed,
                                                     int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_color_grade(uint32_t* pixels, int32_t width, int32_t height,
                                                      int32_t stride_bytes, double brightness,
                                                      double contrast, double saturation, double gamma,
                                                      int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_scanlines(uint32_t* pixels, int32_t width, int32_t height,
                                                    int32_t stride_bytes, int32_t spacing, double intensity,
                                                    int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_glitch_displacement(uint32_t* pixels, int32_t width, int32_t height,
                                                              int32_t stride_bytes, int32_t band_count,
                                                              int32_t max_shift, uint32_t seed,
                                                              int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_drop_shadow(const uint32_t* src_pixels, uint32_t* dst_pixels,
                                                      int32_t width, int32_t height, int32_t stride_bytes,
                                                      double offset_x, double offset_y, double sigma,
                                                      uint32_t shadow_color, int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_integral_image(const uint32_t* pixels, uint64_t* sum_r,
                                                         uint64_t* sum_g, uint64_t* sum_b, int32_t width,
                                                         int32_t height, int32_t row_pitch, int32_t threads);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_box_blur_integral(uint32_t* pixels, int32_t width, int32_t height,
                                                            int32_t stride_bytes, int32_t box_radius,
                                                            int32_t threads);

/* The pool entries: the parameters of tq_fx_<effect>, then the host's pool (null runs serially). */
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_gaussian_blur_on(uint32_t* pixels, int32_t width, int32_t height,
                                                           int32_t stride_bytes, double sigma,
                                                           const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_bloom_on(uint32_t* pixels, int32_t width, int32_t height,
                                                   int32_t stride_bytes, double threshold, double intensity,
                                                   double sigma, uint32_t tint_color, const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_tone_map_aces_on(uint32_t* pixels, int32_t width, int32_t height,
                                                           int32_t stride_bytes, double exposure,
                                                           const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_chromatic_aberration_on(uint32_t* pixels, int32_t width,
                                                                  int32_t height, int32_t stride_bytes,
                                                                  double amount_x, double amount_y,
                                                                  double angle, const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_vignette_on(uint32_t* pixels, int32_t width, int32_t height,
                                                      int32_t stride_bytes, double strength, double radius,
                                                      double softness, uint32_t vignette_color,
                                                      const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_film_grain_on(uint32_t* pixels, int32_t width, int32_t height,
                                                        int32_t stride_bytes, double amount, uint32_t seed,
                                                        const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_color_grade_on(uint32_t* pixels, int32_t width, int32_t height,
                                                         int32_t stride_bytes, double brightness,
                                                         double contrast, double saturation, double gamma,
                                                         const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_scanlines_on(uint32_t* pixels, int32_t width, int32_t height,
                                                       int32_t stride_bytes, int32_t spacing,
                                                       double intensity, const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_glitch_displacement_on(uint32_t* pixels, int32_t width,
                                                                 int32_t height, int32_t stride_bytes,
                                                                 int32_t band_count, int32_t max_shift,
                                                                 uint32_t seed, const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_drop_shadow_on(const uint32_t* src_pixels, uint32_t* dst_pixels,
                                                         int32_t width, int32_t height, int32_t stride_bytes,
                                                         double offset_x, double offset_y, double sigma,
                                                         uint32_t shadow_color, const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_integral_image_on(const uint32_t* pixels, uint64_t* sum_r,
                                                            uint64_t* sum_g, uint64_t* sum_b, int32_t width,
                                                            int32_t height, int32_t row_pitch,
                                                            const tq_fx_pool* pool);
TQ_FX_PARALLEL_API int32_t tq_fx_parallel_box_blur_integral_on(uint32_t* pixels, int32_t width,
                                                               int32_t height, int32_t stride_bytes,
                                                               int32_t box_radius, const tq_fx_pool* pool);
/* Generated from catalogue/effects.json by catalogue/registry.py: end */

#ifdef __cplusplus
}
#endif

#endif /* QUORVALITH_FX_PARALLEL_H */
