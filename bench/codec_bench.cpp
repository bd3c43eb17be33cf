#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_encode.h"
#include "imaging/image_file.h"

namespace orvelin {
namespace {

constexpr int kWidth = 8000;
constexpr int kHeight = 4000;
constexpr int kGores = 12;

// A smooth gradient with a little noise, which as PNG takes about as many
// bytes a pixel as the world map of the test corpus (0.85 against 0.89).
// With `gores`, everything outside twelve lens-shaped gores is transparent,
// as on a sheet.
RgbaImage make_picture(bool gores) {
  RgbaImage image(kWidth, kHeight);
  std::mt19937 noise(42);
  const double gore_width = double(kWidth) / kGores;
  for (int y = 0; y < kHeight; ++y) {
    const double half = 0.5 * gore_width * std::cos((double(y) / kHeight - 0.5) * std::numbers::pi);
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = image.at(x, y);
      const std::uint32_t n = noise();
      p[0] = static_cast<std::uint8_t>(x * 200 / kWidth + (n & 1));
      p[1] = static_cast<std::uint8_t>(y * 200 / kHeight + (n >> 8 & 1));
      p[2] = static_cast<std::uint8_t>((x + y) * 100 / (kWidth + kHeight) + (n >> 16 & 1));
      p[3] = 255;
      const double centre = (std::floor(x / gore_width) + 0.5) * gore_width;
      if (gores && std::abs(x + 0.5 - centre) > half) p[0] = p[1] = p[2] = p[3] = 0;
    }
  }
  return image;
}

const RgbaImage& photo() {
  static const RgbaImage image = make_picture(false);
  return image;
}

const RgbaImage& sheet() {
  static const RgbaImage image = make_picture(true);
  return image;
}

ByteSink collect(std::vector<std::uint8_t>& out) {
  return [&out](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
}

// The two input files, written once in a temporary folder removed at exit.
struct InputFiles {
  std::filesystem::path dir;
  std::string png;
  std::string jpeg;
  InputFiles() {
    char pattern[] = "/tmp/orvelin-codec-bench-XXXXXX";
    dir = mkdtemp(pattern);
    png = (dir / "photo.png").string();
    jpeg = (dir / "photo.jpg").string();
    using Encoder = void (*)(const RgbaImage&, Dpi, const ByteSink&);
    for (auto [path, encode] : {std::pair<std::string, Encoder>{png, encode_png}, {jpeg, encode_jpeg}}) {
      std::vector<std::uint8_t> bytes;
      encode(photo(), Dpi{300, 300}, collect(bytes));
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  ~InputFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const InputFiles& input_files() {
  static const InputFiles files;
  return files;
}

void append(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// libpng's single-stream encoding at level 6 with its adaptive filters.
std::size_t single_stream_png_size(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, nullptr);
  png_set_compression_level(png, 6);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

void BM_OpenPngToRgba(benchmark::State& state) {
  const std::string& path = input_files().png;
  for (auto _ : state) benchmark::DoNotOptimize(ImageFile::open(path).to_rgba());
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

void BM_OpenJpegToRgba(benchmark::State& state) {
  const std::string& path = input_files().jpeg;
  for (auto _ : state) benchmark::DoNotOptimize(ImageFile::open(path).to_rgba());
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

void BM_EncodeSheetPng(benchmark::State& state) {
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    encode_png(sheet(), Dpi{300, 300}, collect(out));
  }
  state.counters["file_MB"] = double(out.size()) / 1e6;
  state.counters["size_vs_single_stream"] = double(out.size()) / double(single_stream_png_size(sheet()));
}

void BM_EncodeSheetJpeg(benchmark::State& state) {
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    encode_jpeg(sheet(), Dpi{300, 300}, collect(out));
  }
  state.counters["file_MB"] = double(out.size()) / 1e6;
}

BENCHMARK(BM_OpenPngToRgba)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenJpegToRgba)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EncodeSheetPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EncodeSheetJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace orvelin
