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

#include "bench/bench_support.h"
#include "imaging/image_encode.h"
#include "imaging/image_file.h"

namespace orvelin {
namespace {

constexpr int kWidth = 8000;
constexpr int kHeight = 4000;
constexpr int kGores = 12;

// A smooth gradient with a little noise, which as PNG takes about 0.85 bytes
// a pixel, as much as a photographic world map of this size.
// With `gores`, everything outside twelve lens-shaped gores is transparent,
// as on a sheet.
RgbaImage make_picture(bool gores) {
  RgbaImage image = bench::gradient_with_noise(kWidth, kHeight, 1, 255, 42);
  const double gore_width = double(kWidth) / kGores;
  for (int y = 0; y < kHeight; ++y) {
    const double half = 0.5 * gore_width * std::cos((double(y) / kHeight - 0.5) * std::numbers::pi);
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = image.at(x, y);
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
  state.counters["size_vs_single_stream"] =
      double(out.size()) / double(bench::single_stream_png_size(sheet()));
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
