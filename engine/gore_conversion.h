#pragma once

#include <span>
#include <string>
#include <vector>

#include "imaging/rgba_image.h"

namespace orvelin {

// The engine's one entry: cuts `image` into `num_gores` vertical strips, warps
// each into a gore in worker processes, corrects the gores' widths so that
// together they are as wide as the source, and lays them side by side on a
// transparent sheet of the source's size. `highres` only changes the worker
// count. Every failure (a task's, a worker's, the pool's) is thrown.
RgbaImage convert_to_curved_gores_symmetric_cv2_parallel(const RgbaImage& image, long long num_gores,
                                                         const std::string& mode, double strength,
                                                         double bias, double p1, double p2,
                                                         double flat_center = 0.5, double slope_width = 0.3,
                                                         int min_row_width = 2, bool invert = false,
                                                         double frequency = 1.0, double f_top = 1.0,
                                                         double f_bottom = 1.0, bool highres = false);

// The strip boundaries of `num_gores` (> 0) strips of an image `width` wide:
// i * width / num_gores for i = 0 .. num_gores, rounded half to even.
std::vector<int> gore_edges(int width, long long num_gores);

// The width correction: the factor target_width / (sum of the gore widths),
// 1.0 when that sum is 0, and each gore's new width, the product of its width
// and the factor rounded half to even, at least 1.
struct WidthCorrection {
  double scale_correction = 1.0;
  std::vector<int> widths;
};
WidthCorrection correct_gore_widths(std::span<const int> gore_widths, int target_width);

}  // namespace orvelin
