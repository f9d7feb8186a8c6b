// The WebAssembly SIMD tier against the portable kernels, inside the SIMD module's own build (run by
// Node.js): the determinism set gives the recorded checksums with the widest tier, serially and in
// 7 bands; and random calls of every effect that has wasm128 kernels, at awkward sizes with padded
// and bottom-up rows, give the portable serial words in every word of the caller's memory, serially
// and in 3 and 16 bands. Exits 1 at the first difference, naming the call.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "band_runner.hpp"
#include "determinism_set.hpp"

namespace {

using qfx_test::Call;
using qfx_test::CallMemory;
using qfx_test::Fx;

bool checksums_match(qfx::Isa isa, const qfx::Runner& runner, const char* what) {
    const qfx_test::Result got = qfx_test::run_all(isa, runner);
    bool all = got.total == qfx_test::recorded_total;
    for (int f = 0; f < qfx_test::fx_count; ++f) {
        if (got.per_effect[f] != qfx_test::expected_checksum(f)) {
            std::printf("%s: the checksum of %s is 0x%016" PRIX64 "\n", what,
                        qfx_test::fx_name(static_cast<Fx>(f)), got.per_effect[f]);
            all = false;
        }
    }
    return all;
}

// Sigmas whose plan divides by a box size with corrected quotients (49, 103, ...), which smaller
// sigmas never reach.
const std::vector<double>& corrected_sigmas() {
    static const std::vector<double> sigmas = [] {
        std::vector<double> list;
        for (double sigma = 20.0; sigma < 130.0; sigma += 0.125) {
            const qfx::BoxPlan plan = qfx::gaussian_box_plan(sigma);
            for (const qfx::BoxPass& pass : plan.pass) {
                if (pass.r > 0 && pass.has_divider && pass.divider.corrected) {
                    list.push_back(sigma);
                    break;
                }
            }
        }
        return list;
    }();
    return sigmas;
}

// A call of the determinism set's kind, sometimes on a wider image so that whole vector chunks and
// the streaming paths are reached, and for the blurs sometimes at a sigma of corrected quotients.
Call tier_call(Fx fx, qfx_test::Random& r) {
    Call c = qfx_test::random_call(fx, r);
    const std::vector<double>& sigmas = corrected_sigmas();
    if (!sigmas.empty() && r.chance(20)) {
        const double sigma = sigmas[static_cast<size_t>(r.in(0, static_cast<int32_t>(sigmas.size()) - 1))];
        if (fx == Fx::gaussian_blur) c.d[0] = sigma;
        if (fx == Fx::bloom || fx == Fx::drop_shadow) c.d[2] = sigma;
    }
    // Saturations on both sides of the vector kernels' unclamped limit 2^20 and of the first at which
    // an unclamped u would leave 32 bits (about 8.4e6).
    static const double saturations[] = {1048576.0, 1048576.0000000002, -1048576.0, -1048576.0000000002,
                                         8.4e6, -8.4e6, 9e6};
    if (fx == Fx::color_grade && r.chance(25)) c.d[2] = saturations[r.in(0, 6)];
    // Box windows beyond 4096 pixels take the corrected quotients and the whole windows' divider.
    if (fx == Fx::box_blur_integral && r.chance(30)) c.n[0] = r.in(31, 400);
    if (r.chance(25)) {
        const int32_t width = r.in(60, 700), height = r.in(8, 90);
        const int32_t pad = (c.stride < 0 ? -c.stride : c.stride) / 4 - c.width;
        c.width = width;
        c.height = height;
        if (fx == Fx::integral_image) {
            c.stride = width + r.in(0, 5);
        } else {
            c.stride = (width + (pad > 0 ? pad : 0)) * 4 + r.in(0, 3);
            if (qfx_test::serves_bottom_up(fx) && r.chance(30)) c.stride = -c.stride;
        }
    }
    return c;
}

int differences(qfx::Isa isa, int calls_per_effect) {
    const qfx::Runner runners[] = {qfx::serial_runner, qfx_test::band_runner(3), qfx_test::band_runner(16)};
    int failed = 0, compared = 0;
    for (int f = 0; f < qfx_test::fx_count; ++f) {
        const Fx fx = static_cast<Fx>(f);
        if (!qfx_test::has_table(fx, isa)) continue;
        qfx_test::Random r(0x7153'0000u + static_cast<uint64_t>(f));
        for (int k = 0; k < calls_per_effect && failed == 0; ++k) {
            const Call c = tier_call(fx, r);
            if (!qfx_test::accepted(c)) continue;
            const uint32_t seed = static_cast<uint32_t>(r.next());
            CallMemory reference(c, seed);
            const bool reference_ran = qfx_test::run_variant(qfx::Isa::portable, c, reference.buffers());
            for (const qfx::Runner& runner : runners) {
                CallMemory m(c, seed);
                const bool ran = qfx_test::run_variant(isa, c, m.buffers(), runner);
                ++compared;
                if (ran != reference_ran || !(m == reference)) {
                    std::printf("%s differs from portable: %s %dx%d stride %d, d %g %g %g %g, n %d %d, colour %08X, "
                                "%d bands\n",
                                qfx::isa_name(isa), qfx_test::fx_name(fx), c.width, c.height, c.stride, c.d[0], c.d[1],
                                c.d[2], c.d[3], c.n[0], c.n[1], c.colour, runner.bands);
                    ++failed;
                    break;
                }
            }
        }
    }
    std::printf("%s: %d calls compared with the portable kernels\n", qfx::isa_name(isa), compared);
    return failed;
}

// A box window of more than 2^31 / 255 pixels: sums of 2^31 and more, quotients in double precision.
// The image is one colour, so that every sum is an exact multiple of its area (areas vary at the
// edges).
int huge_box_differences(qfx::Isa isa) {
    if (!qfx_test::has_table(Fx::box_blur_integral, isa)) return 0;
    Call c;
    c.fx = Fx::box_blur_integral;
    c.width = 2901;
    c.height = 2903;
    c.stride = (c.width + 3) * 4;
    c.n[0] = 1451;
    CallMemory reference(c, 99);
    for (uint32_t& word : reference.image) word = 0x80C0FF41u;
    CallMemory m = reference;
    const bool reference_ran = qfx_test::run_variant(qfx::Isa::portable, c, reference.buffers());
    const bool ran = qfx_test::run_variant(isa, c, m.buffers());
    if (ran == reference_ran && m == reference) return 0;
    std::printf("%s differs from portable: box_blur_integral %dx%d, radius %d\n", qfx::isa_name(isa), c.width,
                c.height, c.n[0]);
    return 1;
}

}  // namespace

int main() {
    bool ok = true;
    for (const qfx::Isa isa : qfx::isas) {
        if (isa == qfx::Isa::portable || !qfx::isa_runs(isa)) continue;
        ok = checksums_match(isa, qfx::serial_runner, qfx::isa_name(isa)) && ok;
        ok = checksums_match(isa, qfx_test::band_runner(7), "7 bands") && ok;
        ok = differences(isa, 1500) == 0 && ok;
        ok = huge_box_differences(isa) == 0 && ok;
    }
    std::printf(ok ? "every word equal\n" : "FAILED\n");
    return ok ? 0 : 1;
}
