#pragma once

#include <span>
#include <string>
#include <vector>

namespace orvelin {

// The width factor of every row of a strip: the number by which the strip's
// width is multiplied in that row. `y_norm` holds the row positions, 0.0 for the
// top row and 1.0 for the bottom row. Any real inputs, NaN and infinities
// included, give a defined result; nothing is clipped or checked here, and a
// mode text that names no curve gives 1.0 per row (0.0 when inverted).
std::vector<double> warp_curve_np(std::span<const double> y_norm, const std::string& mode, double strength,
                                  double bias, double p1, double p2, double flat_center, double slope_width,
                                  bool invert, double frequency, double f_top, double f_bottom);

}  // namespace orvelin
