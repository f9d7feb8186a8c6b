#include "vignette.hpp"
namespace qfx {
void vignette_rows_avx2(const Image& image, const VignetteSettings& s) { vignette_rows(image, s); }
}  // namespace qfx
