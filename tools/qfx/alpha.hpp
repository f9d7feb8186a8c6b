// Straight and premultiplied alpha. Files store straight (unassociated) alpha; the effects work on
// premultiplied words, so qfx converts on the way in and back on the way out, in exact integers:
//   premultiply:    c' = round(c * a / 255)            = (c * a + 127) / 255   (never a tie)
//   unpremultiply:  c  = min(255, round(c' * 255 / a)) = (c' * 255 + a / 2) / a, ties up; a = 0 gives 0
// Opaque words (a = 255) are unchanged both ways, and unpremultiplying then premultiplying gives back
// every word whose colour channels are at most its alpha: an effect's result written to a file and
// read back is the same result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.hpp"

namespace qfx_io {

uint32_t premultiply_word(uint32_t word);
uint32_t unpremultiply_word(uint32_t word);
// The same on `count` words in place (a row of a video frame, say).
void premultiply(uint32_t* words, size_t count);
void unpremultiply(uint32_t* words, size_t count);
void premultiply(Image& image);
void unpremultiply(Image& image);

// Composites the premultiplied image over `background` (#AARRGGBB, straight), every channel rounded
// to nearest and saturated: out = p + round(b' * (255 - a) / 255), with b' the background premultiplied.
// An opaque background gives an opaque image.
void flatten(Image& image, uint32_t background);

bool has_transparency(const Image& image);  // some alpha below 255
bool is_grey(const Image& image);           // R = G = B in every word

}  // namespace qfx_io
