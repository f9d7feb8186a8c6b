/* Tone-map a generated gradient with the shared library and write it as a binary PPM.
 * Usage: tone_map [OUTPUT.ppm] [EXPOSURE] */
#include <quorvalith_fx.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "tone_map.ppm";
    const double exposure = argc > 2 ? atof(argv[2]) : 1.5;
    const int32_t width = 512, height = 256;
    uint32_t* pixels = malloc(sizeof(uint32_t) * (size_t)width * (size_t)height);
    if (pixels == NULL) return 1;

    /* Left half: the input ramp; right half: the same ramp, to be tone-mapped. */
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t level = (uint32_t)((x % (width / 2)) * 255 / (width / 2 - 1));
            uint32_t r = level, g = (level * (uint32_t)y) / (uint32_t)(height - 1), b = 255 - level;
            pixels[y * width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        /* A sub-image: the right half of each row, with the full row as its stride. */
        int32_t status = tq_fx_tone_map_aces(pixels + y * width + width / 2, width / 2, 1,
                                             width * 4, exposure);
        if (status != TQ_FX_OK) {
            fprintf(stderr, "tone mapping failed: %d\n", (int)status);
            return 1;
        }
    }

    FILE* out = fopen(path, "wb");
    if (out == NULL) {
        perror(path);
        return 1;
    }
    fprintf(out, "P6\n%d %d\n255\n", (int)width, (int)height);
    for (int32_t k = 0; k < width * height; ++k) {
        unsigned char rgb[3] = {(unsigned char)(pixels[k] >> 16), (unsigned char)(pixels[k] >> 8),
                                (unsigned char)pixels[k]};
        fwrite(rgb, 1, 3, out);
    }
    if (fclose(out) != 0) {
        perror(path);
        return 1;
    }
    free(pixels);
    printf("wrote %s (exposure %.2f)\n", path, exposure);
    return 0;
}
