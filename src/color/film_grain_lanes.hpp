// For the vector film grain files only: the constants of the grain, set once for any vector width.
// Internal linkage, so each file's copy is compiled with that file's flags only.
#pragma once

#include "film_grain.hpp"

namespace qfx {
namespace {

// The noise's doubling is folded into the two constants of u / 65535 (scaling by 2 is exact, so
// 2 * fl(a + b) = fl(2a + 2b)); words whose fraction lies within 2^-30 of 1 are redone by the
// portable grain. `doubles` and `ints` broadcast a double and a 32-bit integer.
template <class Grain, class Doubles, class Ints>
void set_grain_constants(Grain& g, double scale, Doubles doubles, Ints ints) {
    g.head2 = doubles(2.0 * grain_head);
    g.tail2 = doubles(2.0 * grain_tail);
    g.one = doubles(1.0);
    g.scale = doubles(scale);
    g.limit = doubles(255.0);
    g.minus_limit = doubles(-255.0);
    g.almost_one = doubles(1.0 - 0x1p-30);
    g.low16 = ints(0xFFFF);
    g.scale_scalar = scale;
}

}  // namespace
}  // namespace qfx
