/* A host program in C99: tone-map one pixel through the installed library. */
#include <quorvalith_fx.h>
#include <stdio.h>

int main(void) {
    uint32_t pixels[2] = {0x80FFFFFFu, 0xFF404040u};
    int32_t status = tq_fx_tone_map_aces(pixels, 2, 1, 8, 1.0);
    printf("%d %08x %08x\n", (int)status, (unsigned)pixels[0], (unsigned)pixels[1]);
    return status == TQ_FX_OK && pixels[0] == 0x80CCCCCCu && pixels[1] == 0xFF5F5F5Fu ? 0 : 1;
}
