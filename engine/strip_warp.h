#pragma once

#include <string>

#include "imaging/rgba_image.h"

namespace orvelin {

// One task of the process pool: a strip and the gore parameters, in the order
// the worker hands them to warp_to_gore_symmetric_cv2.
struct WarpTask {
  RgbaImage image_segment;
  std::string mode;
  double strength = 1.0;
  double bias = 0.0;
  double p1 = 0.3;
  double p2 = 0.7;
  double flat_center = 0.5;
  double slope_width = 0.3;
  int min_row_width = 2;
  bool invert = false;
  double frequency = 1.0;
  double f_top = 1.0;
  double f_bottom = 1.0;
};

// Warps one strip into one gore: every row resized to the strip's width times
// its width factor and centred on a transparent canvas as wide as the widest
// row. Throws std::invalid_argument for a strip without pixels.
RgbaImage warp_to_gore_symmetric_cv2(const RgbaImage& image_segment, const std::string& mode, double strength,
                                     double bias, double p1, double p2, double flat_center,
                                     double slope_width, int min_row_width, bool invert, double frequency,
                                     double f_top, double f_bottom);

// The task entry of the worker processes.
RgbaImage _warp_worker(const WarpTask& args);

}  // namespace orvelin
