#include "engine/strip_warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/width_profile.h"

namespace orvelin {
namespace {

constexpr double kMaxScale = 2.0;

void check_strip(const RgbaImage& strip) {
  if (strip.width <= 0 || strip.height <= 0) {
    throw std::invalid_argument("cannot warp an empty strip (" + std::to_string(strip.width) + " x " +
                                std::to_string(strip.height) + " pixels)");
  }
  const std::size_t expected = strip.row_bytes() * static_cast<std::size_t>(strip.height);
  if (strip.pixels.size() != expected) {
    throw std::invalid_argument("cannot warp a strip of " + std::to_string(strip.width) + " x " +
                                std::to_string(strip.height) + " pixels whose buffer holds " +
                                std::to_string(strip.pixels.size()) + " bytes instead of " +
                                std::to_string(expected));
  }
}

// Position i is i * (1 / (H - 1)), not i / (H - 1): the two can differ in the
// last bit, and that can flip a truncated row width.
std::vector<double> row_positions(int height) {
  std::vector<double> y(static_cast<std::size_t>(height), 0.0);
  if (height == 1) return y;
  const double step = 1.0 / (height - 1);
  for (int i = 0; i < height; ++i) y[static_cast<std::size_t>(i)] = static_cast<double>(i) * step;
  y.back() = 1.0;
  return y;
}

double clean_and_clip(double v, double min_scale) {
  if (std::isnan(v)) {
    v = 0.0;
  } else if (std::isinf(v)) {
    v = v > 0.0 ? 1.0 : 0.0;
  }
  return std::clamp(v, min_scale, kMaxScale);
}

// Truncation toward zero of a product that is never negative and at most twice
// an int.
std::int64_t truncated_width(int width, double scale) {
  return static_cast<std::int64_t>(static_cast<double>(width) * scale);
}

// Resizes `rows` strip rows that share one target width into the gore. With
// the height unchanged OpenCV's Lanczos filter gives each row exactly what a
// call for that row alone gives, at a fraction of the per-call cost (most of
// which is building the filter's coefficient tables). Consecutive rows are
// resized in place; rows spread over the strip (the two halves of a symmetric
// profile) are gathered into scratch rows first.
class RowResizer {
 public:
  RowResizer(const RgbaImage& strip, RgbaImage& gore) : strip_(strip), gore_(gore) {}

  void resize(const std::vector<int>& rows, int paste_x, int row_width) {
    const int count = static_cast<int>(rows.size());
    if (rows.back() - rows.front() + 1 == count) {
      // OpenCV wants a non-const pointer for a header; the source is only read.
      const cv::Mat src(count, strip_.width, CV_8UC4, const_cast<std::uint8_t*>(strip_.row(rows.front())),
                        strip_.row_bytes());
      cv::Mat dst(count, row_width, CV_8UC4, gore_.at(paste_x, rows.front()), gore_.row_bytes());
      run(src, dst);
      return;
    }
    gathered_.create(count, strip_.width, CV_8UC4);
    for (int i = 0; i < count; ++i)
      std::memcpy(gathered_.ptr(i), strip_.row(rows[static_cast<std::size_t>(i)]), strip_.row_bytes());
    resized_.create(count, row_width, CV_8UC4);
    run(gathered_, resized_);
    const std::size_t bytes = static_cast<std::size_t>(row_width) * 4;
    for (int i = 0; i < count; ++i)
      std::memcpy(gore_.at(paste_x, rows[static_cast<std::size_t>(i)]), resized_.ptr(i), bytes);
  }

 private:
  static void run(const cv::Mat& src, cv::Mat& dst) {
    cv::Mat out = dst;
    cv::resize(src, out, dst.size(), 0.0, 0.0, cv::INTER_LANCZOS4);
    // Not expected (the header already has the output's size and type), but a
    // reallocated result must still land where it belongs.
    if (out.data != dst.data) out.copyTo(dst);
  }

  const RgbaImage& strip_;
  RgbaImage& gore_;
  cv::Mat gathered_;
  cv::Mat resized_;
};

}  // namespace

RgbaImage warp_to_gore_symmetric_cv2(const RgbaImage& image_segment, const std::string& mode, double strength,
                                     double bias, double p1, double p2, double flat_center,
                                     double slope_width, int min_row_width, bool invert, double frequency,
                                     double f_top, double f_bottom) {
  check_strip(image_segment);
  const int width = image_segment.width;
  const int height = image_segment.height;

  const std::vector<double> y_norm = row_positions(height);
  std::vector<double> scales = warp_curve_np(y_norm, mode, strength, bias, p1, p2, flat_center, slope_width,
                                             invert, frequency, f_top, f_bottom);

  // "frustum" may narrow a row to nothing; every other mode keeps a sliver.
  const bool frustum = mode == "frustum";
  const double min_scale = frustum ? 0.0 : 0.001;
  for (double& s : scales) s = clean_and_clip(s, min_scale);

  const std::int64_t widest =
      std::max<std::int64_t>(1, truncated_width(width, *std::ranges::max_element(scales)));
  if (widest > std::numeric_limits<int>::max() / 4) {
    throw std::length_error("cannot warp a strip " + std::to_string(width) +
                            " pixels wide: the gore would be " + std::to_string(widest) + " pixels wide");
  }
  const int max_row_width = static_cast<int>(widest);
  const int center_x = max_row_width / 2;

  // Target width of every row; 0 leaves the row transparent.
  std::vector<int> row_widths(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::int64_t w = truncated_width(width, scales[static_cast<std::size_t>(y)]);
    if (!frustum) {
      w = std::max<std::int64_t>(1, w);
      if (w < min_row_width) w = 0;
    }
    row_widths[static_cast<std::size_t>(y)] = static_cast<int>(w);
  }

  // Rows grouped by target width, top to bottom within a group.
  std::map<int, std::vector<int>> rows_by_width;
  for (int y = 0; y < height; ++y) {
    const int row_width = row_widths[static_cast<std::size_t>(y)];
    if (row_width > 0) rows_by_width[row_width].push_back(y);
  }

  RgbaImage warped(max_row_width, height);
  RowResizer resizer(image_segment, warped);
  for (const auto& [row_width, rows] : rows_by_width)
    resizer.resize(rows, center_x - row_width / 2, row_width);
  return warped;
}

RgbaImage _warp_worker(const WarpTask& args) {
  return warp_to_gore_symmetric_cv2(args.image_segment, args.mode, args.strength, args.bias, args.p1, args.p2,
                                    args.flat_center, args.slope_width, args.min_row_width, args.invert,
                                    args.frequency, args.f_top, args.f_bottom);
}

}  // namespace orvelin
