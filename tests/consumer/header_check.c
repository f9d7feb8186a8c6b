/* Compiled as strict C99: the public header must be plain C. */
#include <quorvalith_fx.h>

int header_check(void) {
    uint32_t pixel = 0xFF808080u;
    return tq_fx_tone_map_aces(&pixel, 1, 1, 4, 1.0);
}
