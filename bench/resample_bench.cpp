/*
 * Times the image operations behind a conversion, a preview and a save: Lanczos widening, pasting
 * with alpha, bilinear shrinking and compositing over a background. The gores are synthetic, so
 * neither the strip warp nor the worker pool is involved. gores() builds its set on first use, and
 * make_sheet and two of the benchmarks share it. Inputs are ready before the timed loops begin.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/composite.h"
#include "imaging/resample.h"

namespace orvelin {
namespace {

constexpr int kSheetWidth = 8000;
constexpr int kSheetHeight = 4000;
constexpr int kGores = 12;
// Twelve gores of 667 make 8004 columns, so the last one starts at 7337 and reaches four columns
// past the sheet's right edge.
constexpr int kGoreWidth = 667;

// A gore as the strip warp leaves it: opaque, varied colours in the middle of
// each row, transparent on both sides, the row width following a cosine.
RgbaImage make_gore(int width, int height) {
  RgbaImage gore(width, height);
  for (int y = 0; y < height; ++y) {
    const double t = (y + 0.5) / height;
    // At 667 x 4000 the first row comes to 0.26, which is cut to 0 and raised to 2, so no row is
    // empty. The middle row comes to just under 667 and is cut to 666.
    const int row_width = std::max(2, static_cast<int>(width * std::sin(t * 3.14159265358979)));
    const int left = (width - row_width) / 2;
    for (int x = left; x < left + row_width; ++x) {
      std::uint8_t* p = gore.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(x ^ y);
      p[2] = static_cast<std::uint8_t>(y * 3);
      p[3] = 255;
    }
  }
  return gore;
}

const std::vector<RgbaImage>& gores() {
  // The vector holds twelve separate copies of about 10.7 MB each, so the loops walk through
  // distinct memory instead of one gore that stays in the cache.
  static const std::vector<RgbaImage> set(kGores, make_gore(kGoreWidth, kSheetHeight));
  return set;
}

// The engine's width correction of a full-resolution sheet: every gore made
// 8000 / 7900 times as wide, its height unchanged.
void BM_LanczosWidthCorrection12Gores(benchmark::State& state) {
  // 667 * 8000 / 7900 is 675.4, rounded to 675.
  const int new_width = static_cast<int>(std::lround(kGoreWidth * 8000.0 / 7900.0));
  const std::vector<RgbaImage>& set = gores();
  for (auto _ : state) {
    for (const RgbaImage& gore : set) {
      benchmark::DoNotOptimize(resize_lanczos(gore, new_width, gore.height).pixels.data());
    }
  }
  // Items are source pixels, not resized ones. The product starts with the 64-bit iteration count,
  // so it does not overflow int after some 67 runs of 32 million pixels.
  state.SetItemsProcessed(state.iterations() * kGores * kGoreWidth * kSheetHeight);
}
BENCHMARK(BM_LanczosWidthCorrection12Gores)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_PasteGoresOntoSheet(benchmark::State& state) {
  // Not cleared between runs, so from the second run on the gores are pasted over their own
  // earlier pixels.
  RgbaImage sheet = solid_image(kSheetWidth, kSheetHeight, Rgba{255, 255, 255, 0});
  const std::vector<RgbaImage>& set = gores();
  for (auto _ : state) {
    int x = 0;
    for (const RgbaImage& gore : set) {
      paste_with_alpha_mask(sheet, gore, x, 0);
      x += gore.width;
    }
    benchmark::DoNotOptimize(sheet.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kGores * kGoreWidth * kSheetHeight);
}
BENCHMARK(BM_PasteGoresOntoSheet)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

RgbaImage make_sheet(int width, int height) {
  RgbaImage sheet = solid_image(width, height, Rgba{255, 255, 255, 0});
  // Stops at the right edge: a sheet 4000 wide gets six gores, the last starting at 3335 and
  // ending at 4002. At 2000 rows high it takes only the upper half of each.
  for (int i = 0, x = 0; i < kGores && x < width; ++i, x += kGoreWidth) {
    paste_with_alpha_mask(sheet, gores()[i], x, 0);
  }
  return sheet;
}

// The preview's scaling of an opened image into the 960 x 480 box.
void BM_BilinearPreviewScale(benchmark::State& state) {
  const RgbaImage image = make_sheet(4000, 2000);
  for (auto _ : state) benchmark::DoNotOptimize(resize_bilinear(image, 960, 480).pixels.data());
  state.SetItemsProcessed(state.iterations() * 4000 * 2000);
}
BENCHMARK(BM_BilinearPreviewScale)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A full-resolution save over a background colour.
void BM_CompositeOverBackground(benchmark::State& state) {
  const RgbaImage sheet = make_sheet(kSheetWidth, kSheetHeight);
  // The name has to be one that color_from_name knows, since the result is dereferenced at once.
  const RgbaImage background = solid_image(kSheetWidth, kSheetHeight, *color_from_name("green"));
  for (auto _ : state) benchmark::DoNotOptimize(composite_over(sheet, background).pixels.data());
  state.SetItemsProcessed(state.iterations() * kSheetWidth * kSheetHeight);
}
BENCHMARK(BM_CompositeOverBackground)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace orvelin
