// The determinism set (determinism_set.hpp) through the exported functions and every kernel variant,
// each effect's checksum compared with the recorded one. The same values must come out of every
// compiler, optimisation level and instruction-set variant: the effects are defined to the bit.
// A changed value names the effect whose output changed; if the change is intended, record the new
// values printed by the failing test.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "band_runner.hpp"
#include "determinism_set.hpp"

namespace {

using qfx_test::Fx;
using qfx_test::recorded_total;
using qfx_test::Result;
using qfx_test::run_all;
using qfx_test::Variant;

void expect_recorded(const Result& got, const char* what) {
    bool all = got.total == recorded_total;
    for (int f = 0; f < qfx_test::fx_count; ++f) {
        EXPECT_EQ(got.per_effect[f], qfx_test::expected_checksum(f))
            << what << ": the output of " << qfx_test::fx_name(static_cast<Fx>(f)) << " changed";
        all = all && got.per_effect[f] == qfx_test::expected_checksum(f);
    }
    EXPECT_EQ(got.total, recorded_total) << what;
    if (!all) {
        std::printf("checksums of %s:\n", what);
        for (int f = 0; f < qfx_test::fx_count; ++f) {
            std::printf("    0x%016" PRIX64 "ull,  // %s\n", got.per_effect[f], qfx_test::fx_name(static_cast<Fx>(f)));
        }
        std::printf("total 0x%016" PRIX64 "ull\n", got.total);
    }
}

TEST(Determinism, ExportedFunctionsGiveTheRecordedChecksums) { expect_recorded(run_all(std::nullopt), "exported"); }

// Every tier this build has and this CPU runs (an effect without kernels of a tier runs the widest
// below it).
TEST(Determinism, EveryTierGivesTheRecordedChecksums) {
    for (const qfx::Isa isa : qfx::isas) {
        if (qfx::isa_runs(isa)) expect_recorded(run_all(isa), qfx::isa_name(isa));
    }
}

// Cut into bands as the parallel library cuts them, with the widest kernels.
TEST(Determinism, BandsGiveTheRecordedChecksums) {
    expect_recorded(run_all(qfx::chosen_isa(), qfx_test::band_runner(7)), "7 bands");
}

}  // namespace
