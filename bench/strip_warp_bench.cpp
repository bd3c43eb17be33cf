/*
 * Times the warp of one strip into a gore and, for comparison, a plain version that calls
 * cv::resize for each row. Both take the same task and report input megapixels per second, in the
 * modes "cos" and "hex_curve". The comparison holds only while the plain loop computes the same
 * row widths as _warp_worker, so a change to one has to be carried over to the other.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/strip_warp.h"
#include "engine/width_profile.h"

namespace orvelin {
namespace {

// One of 12 strips of an 8000 x 4000 image.
constexpr int kWidth = 667;
constexpr int kHeight = 4000;

// A gradient with noise on top, so that Lanczos sees real detail.
const RgbaImage& strip() {
  static const RgbaImage image = bench::gradient_with_noise(kWidth, kHeight, 5, 230, 1);
  return image;
}

// Sets only the pixels and the mode; the other parameters keep the defaults of WarpTask.
WarpTask task_for(const char* mode) {
  WarpTask t;
  t.image_segment = strip();
  t.mode = mode;
  return t;
}

void report(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_StripWarp(benchmark::State& state, const char* mode) {
  const WarpTask t = task_for(mode);
  for (auto _ : state) benchmark::DoNotOptimize(_warp_worker(t));
  report(state);
}

// The same gore built with one cv::resize per drawn row, the cost the grouping
// of equal widths saves.
void BM_StripWarpOneResizePerRow(benchmark::State& state, const char* mode) {
  const WarpTask t = task_for(mode);
  const RgbaImage& s = t.image_segment;
  for (auto _ : state) {
    std::vector<double> y(kHeight);
    for (int i = 0; i < kHeight; ++i) y[i] = i * (1.0 / (kHeight - 1));
    // 3999 * (1.0 / 3999) may miss 1 by a rounding error, so the last position is set exactly.
    y.back() = 1.0;
    std::vector<double> scales = warp_curve_np(y, t.mode, t.strength, t.bias, t.p1, t.p2, t.flat_center,
                                               t.slope_width, t.invert, t.frequency, t.f_top, t.f_bottom);
    // Bounds the row widths: 2.0 allows at most 1334 pixels, and 0.001 gives 0.667, which is cut
    // to 0 and then raised to 1 below.
    for (double& v : scales) v = std::clamp(v, 0.001, 2.0);
    // As wide as the widest row, so each centred row fits: with a gore of 667, a row of 100 starts
    // at 333 - 50 = 283.
    const int gore_width =
        std::max(1, static_cast<int>(kWidth * *std::max_element(scales.begin(), scales.end())));
    RgbaImage gore(gore_width, kHeight);
    for (int row = 0; row < kHeight; ++row) {
      const int w = std::max(1, static_cast<int>(kWidth * scales[row]));
      if (w < t.min_row_width) continue;
      // cv::Mat takes only a non-const pointer; the source row is read and not written.
      const cv::Mat src(1, kWidth, CV_8UC4, const_cast<std::uint8_t*>(s.row(row)));
      // Wraps the gore's own memory. Size and type already match what cv::resize produces, so it
      // writes straight into the row; with a mismatch it would allocate a new buffer and leave the
      // gore untouched.
      cv::Mat dst(1, w, CV_8UC4, gore.at(gore_width / 2 - w / 2, row));
      cv::resize(src, dst, dst.size(), 0.0, 0.0, cv::INTER_LANCZOS4);
    }
    benchmark::DoNotOptimize(gore);
  }
  report(state);
}

BENCHMARK_CAPTURE(BM_StripWarp, cos, "cos")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StripWarp, hex_curve, "hex_curve")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StripWarpOneResizePerRow, cos, "cos")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StripWarpOneResizePerRow, hex_curve, "hex_curve")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvelin
