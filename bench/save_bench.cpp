/*
 * Times a full-resolution save in its two stages, conversion and writing, for a transparent PNG, a
 * PNG over white and a JPEG. The benchmarks share save_sheet, which converts the photo anew in
 * each run, because the sheet is moved into the writer, and reports the average of each stage. The
 * files go to a temporary folder made on first use and removed at exit.
 */
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/gore_conversion.h"
#include "workflow/sheet_file.h"

namespace orvelin {
namespace {

constexpr int kWidth = 8000;
constexpr int kHeight = 4000;

const RgbaImage& photo() {
  static const RgbaImage image = bench::gradient_with_noise(kWidth, kHeight, 1);
  return image;
}

// Fixes the settings to 12 gores in "cos" mode at high resolution. Each call starts its own worker
// pool, so convert_ms includes that cost.
RgbaImage convert(const RgbaImage& image) {
  return convert_to_curved_gores_symmetric_cv2_parallel(image, 12, "cos", 1.0, 0.0, 0.3, 0.7, 0.5, 0.3, 2,
                                                        false, 1.0, 1.0, 1.0, true);
}

struct OutputFolder {
  std::filesystem::path dir;
  OutputFolder() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/orvelin-save-bench-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~OutputFolder() {
    // Takes the error instead of an exception, which must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const OutputFolder& output_folder() {
  static const OutputFolder folder;
  return folder;
}

// What a save does between its dialog and its box: the full-resolution
// conversion, the background, the encoding and the atomic write.
void save_sheet(benchmark::State& state, const char* name, const char* bg_color) {
  using Clock = std::chrono::steady_clock;
  const std::filesystem::path path = output_folder().dir / name;
  double convert_seconds = 0, write_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    RgbaImage sheet = convert(photo());
    const auto converted = Clock::now();
    write_sheet_file(path, std::move(sheet), bg_color, Dpi{300.0, 300.0});
    // The clock is read first here, so the bookkeeping for the conversion does not count as
    // writing.
    write_seconds += std::chrono::duration<double>(Clock::now() - converted).count();
    convert_seconds += std::chrono::duration<double>(converted - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  // Total seconds become average milliseconds: 4 s over 5 runs gives 800.
  state.counters["convert_ms"] = 1e3 * convert_seconds / runs;
  state.counters["write_ms"] = 1e3 * write_seconds / runs;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_SaveSheetPngTransparent(benchmark::State& state) {
  save_sheet(state, "sheet.png", "transparent");
  // The loop's sheets are gone by now, so the photo is converted once more for the reference size,
  // outside the timing. Above 1 the saved file is the larger one.
  state.counters["size_vs_single_stream"] =
      static_cast<double>(std::filesystem::file_size(output_folder().dir / "sheet.png")) /
      static_cast<double>(bench::single_stream_png_size(convert(photo())));
}

void BM_SaveSheetPngOverWhite(benchmark::State& state) { save_sheet(state, "white.png", "white"); }

// JPEG has no alpha channel, so this also covers how the writer handles transparent pixels for
// that format.
void BM_SaveSheetJpeg(benchmark::State& state) { save_sheet(state, "sheet.jpg", "transparent"); }

BENCHMARK(BM_SaveSheetPngTransparent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveSheetPngOverWhite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveSheetJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace orvelin
