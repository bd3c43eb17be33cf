#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/gore_conversion.h"
#include "workflow/sheet_file.h"

namespace orvelin {
namespace {

constexpr int kWidth = 8000;
constexpr int kHeight = 4000;

// A smooth gradient with a little noise, about as hard to compress as a
// photograph of the earth.
const RgbaImage& photo() {
  static const RgbaImage image = [] {
    RgbaImage picture(kWidth, kHeight);
    std::mt19937 noise(7);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = picture.at(x, y);
        const std::uint32_t n = noise();
        p[0] = static_cast<std::uint8_t>(x * 200 / kWidth + (n & 1));
        p[1] = static_cast<std::uint8_t>(y * 200 / kHeight + (n >> 8 & 1));
        p[2] = static_cast<std::uint8_t>((x + y) * 100 / (kWidth + kHeight) + (n >> 16 & 1));
        p[3] = 255;
      }
    return picture;
  }();
  return image;
}

RgbaImage convert(const RgbaImage& image) {
  return convert_to_curved_gores_symmetric_cv2_parallel(image, 12, "cos", 1.0, 0.0, 0.3, 0.7, 0.5, 0.3, 2,
                                                        false, 1.0, 1.0, 1.0, true);
}

struct OutputFolder {
  std::filesystem::path dir;
  OutputFolder() {
    char pattern[] = "/tmp/orvelin-save-bench-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~OutputFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const OutputFolder& output_folder() {
  static const OutputFolder folder;
  return folder;
}

void count_bytes(png_structp png, png_bytep, size_t size) {
  *static_cast<std::size_t*>(png_get_io_ptr(png)) += size;
}

// The size of libpng's single-stream encoding at zlib level 6 with its
// adaptive filters: the yardstick for our parallel encoder's output.
std::size_t single_stream_png_size(const RgbaImage& image) {
  std::size_t size = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &size, count_bytes, nullptr);
  png_set_compression_level(png, 6);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return size;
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
    write_seconds += std::chrono::duration<double>(Clock::now() - converted).count();
    convert_seconds += std::chrono::duration<double>(converted - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["convert_ms"] = 1e3 * convert_seconds / runs;
  state.counters["write_ms"] = 1e3 * write_seconds / runs;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_SaveSheetPngTransparent(benchmark::State& state) {
  save_sheet(state, "sheet.png", "transparent");
  state.counters["size_vs_single_stream"] =
      static_cast<double>(std::filesystem::file_size(output_folder().dir / "sheet.png")) /
      static_cast<double>(single_stream_png_size(convert(photo())));
}

void BM_SaveSheetPngOverWhite(benchmark::State& state) { save_sheet(state, "white.png", "white"); }

void BM_SaveSheetJpeg(benchmark::State& state) { save_sheet(state, "sheet.jpg", "transparent"); }

BENCHMARK(BM_SaveSheetPngTransparent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveSheetPngOverWhite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveSheetJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace orvelin
