// `qfx demo`: a built-in test image, every effect applied to it, and an HTML gallery.
#pragma once

#include <filesystem>

#include "image.hpp"

namespace qfx_cli {

// The test image: hue and brightness gradients, saturated colour bars, small bright highlights on a
// dark panel, fine lines and a zone plate, and a transparent area holding an opaque and a
// partly transparent shape.
qfx_io::Image demo_image();

// Writes original.png, one PNG per effect (and a chain), integral_image.npy and index.html into
// `dir` (created if missing). Returns the process exit status.
int run_demo(const std::filesystem::path& dir);

}  // namespace qfx_cli
