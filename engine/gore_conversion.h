#pragma once

#include <string>

#include "imaging/rgba_image.h"

namespace orvelin {

// The engine's one entry: cuts `image` into `num_gores` vertical strips, warps
// each into a gore in worker processes, corrects the gores' widths so that
// together they are as wide as the source, and lays them side by side on a
// transparent sheet of the source's size. `highres` only changes the worker
// count. Every failure (a task's, a worker's, the pool's) is thrown.
RgbaImage convert_to_curved_gores_symmetric_cv2_parallel(const RgbaImage& image, long long num_gores,
                                                         const std::string& mode, double strength, double bias,
                                                         double p1, double p2, double flat_center = 0.5,
                                                         double slope_width = 0.3, int min_row_width = 2,
                                                         bool invert = false, double frequency = 1.0,
                                                         double f_top = 1.0, double f_bottom = 1.0,
                                                         bool highres = false);

}  // namespace orvelin
