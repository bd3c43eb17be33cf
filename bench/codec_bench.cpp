/*
 * Times opening and decoding PNG, JPEG and TIFF files and encoding a sheet, all from one generated
 * picture of 8000 x 4000 pixels. The pictures and input files are function-local statics, built on
 * first use and shared by the benchmarks after that. Each open benchmark fetches its path before
 * its loop, so writing the inputs is not timed. The sparse-file benchmark is about memory: it
 * reports how far the peak grows, and a refused file is a valid outcome.
 */
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/image_encode.h"
#include "imaging/image_file.h"

namespace orvelin {
namespace {

// 32 million pixels, or 128 MB as RGBA.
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
    // Half the gore's width in this row: the angle runs from -90 degrees at the top to almost 90
    // at the bottom, so row 0 gives about 0 and row 2000 the full 333.3 pixels.
    const double half = 0.5 * gore_width * std::cos((double(y) / kHeight - 0.5) * std::numbers::pi);
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = image.at(x, y);
      // The middle of the gore that holds this column: x = 700 lies in gore 1 (700 / 666.7,
      // rounded down), whose centre is 1000.
      const double centre = (std::floor(x / gore_width) + 0.5) * gore_width;
      // Measured from the pixel's middle: column 700 is 299.5 from its centre, so it stays in row
      // 2000 and is cleared in row 0. Colour is cleared along with alpha, which leaves the outside
      // uniform, without noise to compress.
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

// The sink keeps a reference, so `out` must outlive it. It appends, so a caller that reuses the
// vector has to clear it first.
ByteSink collect(std::vector<std::uint8_t>& out) {
  return [&out](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
}

// The photo as an uncompressed TIFF: RGB in strips of 16 rows, or RGBA with
// straight alpha in tiles of 256 x 256 pixels.
void write_tiff(const std::string& path, bool tiled_rgba) {
  const RgbaImage& image = photo();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot write " + path);
  const int samples = tiled_rgba ? 4 : 3;
  // The tags describe the layout of the data, so they are set before the first tile or row is
  // written.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (tiled_rgba) {
    // Declares the fourth sample as alpha that the colours are not multiplied by.
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
    std::vector<std::uint8_t> tile(256 * 256 * 4);
    for (int ty = 0; ty < image.height; ty += 256) {
      for (int tx = 0; tx < image.width; tx += 256) {
        // Tiles at the right and bottom edges are only partly covered: 8000 is 31 x 256 + 64, so
        // the last column of tiles has 64 real pixels a row. Without the fill, the rest would keep
        // pixels of the tile before.
        std::fill(tile.begin(), tile.end(), 0);
        for (int y = ty; y < std::min(ty + 256, image.height); ++y) {
          const int n = std::min(256, image.width - tx);
          std::copy_n(image.at(tx, y), n * 4, &tile[std::size_t(y - ty) * 256 * 4]);
          // Alpha below 255 on every other column, so that the alpha path is taken.
          for (int x = 0; x < n; x += 2) tile[(std::size_t(y - ty) * 256 + x) * 4 + 3] = 128;
        }
        // A tile is addressed by a pixel inside it, here its top left corner, not by its index.
        TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(std::size_t(image.width) * 3);
    for (int y = 0; y < image.height; ++y) {
      // Copies three of the four bytes of each pixel, which drops alpha.
      for (int x = 0; x < image.width; ++x) std::copy_n(image.at(x, y), 3, &row[std::size_t(x) * 3]);
      TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
  }
  // Closing also writes the directory with the tags, without which the file could not be read.
  TIFFClose(tif);
}

// The input files, written once in a temporary folder removed at exit.
struct InputFiles {
  std::filesystem::path dir;
  std::string png;
  std::string jpeg;
  std::string tiff_strips;
  std::string tiff_tiles;
  InputFiles() {
    char pattern[] = "/tmp/orvelin-codec-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    dir = mkdtemp(pattern);
    png = (dir / "photo.png").string();
    jpeg = (dir / "photo.jpg").string();
    tiff_strips = (dir / "photo-rgb-strips.tif").string();
    tiff_tiles = (dir / "photo-rgba-tiles.tif").string();
    using Encoder = void (*)(const RgbaImage&, Dpi, const ByteSink&);
    for (auto [path, encode] : {std::pair<std::string, Encoder>{png, encode_png}, {jpeg, encode_jpeg}}) {
      std::vector<std::uint8_t> bytes;
      encode(photo(), Dpi{300, 300}, collect(bytes));
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // anything opens it.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    write_tiff(tiff_strips, false);
    write_tiff(tiff_tiles, true);
  }
  ~InputFiles() {
    // With an error code remove_all reports a failure there rather than throwing out of a
    // destructor.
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
  // Each pass opens the file anew, so the time covers opening and decoding together.
  for (auto _ : state) benchmark::DoNotOptimize(ImageFile::open(path).to_rgba());
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

void BM_OpenJpegToRgba(benchmark::State& state) {
  const std::string& path = input_files().jpeg;
  for (auto _ : state) benchmark::DoNotOptimize(ImageFile::open(path).to_rgba());
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

// arg 0: RGB in strips; 1: RGBA in tiles.
void BM_OpenTiffToRgba(benchmark::State& state) {
  const std::string& path = state.range(0) ? input_files().tiff_tiles : input_files().tiff_strips;
  for (auto _ : state) benchmark::DoNotOptimize(ImageFile::open(path).to_rgba());
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

// Opening a sparse file of 3 GiB named .png: arg 0, nothing but the hole;
// arg 1, a 64 x 64 PNG followed by the hole. What counts is how far the peak
// memory grows while it is opened and decoded (or refused).
void BM_OpenSparseFile(benchmark::State& state) {
  const std::filesystem::path path = input_files().dir / "sparse.png";
  std::vector<std::uint8_t> head;
  // For arg 0 `head` stays empty, and the file begins with the hole.
  if (state.range(0)) encode_png(RgbaImage(64, 64), Dpi{300, 300}, collect(head));
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  }
  // Growing the file writes no data, so 3 GiB take hardly any disk space. The 64-bit operand
  // matters: 3 << 30 does not fit a 32-bit int.
  std::filesystem::resize_file(path, std::uint64_t{3} << 30);
  double growth = 0;
  for (auto _ : state) {
    // The reset comes first, so that `before` is the memory resident now, pictures made earlier
    // included, and the difference is this pass's own growth.
    bench::reset_peak_memory();
    const double before = bench::peak_memory_bytes();
    try {
      benchmark::DoNotOptimize(ImageFile::open(path.string()).to_rgba());
    } catch (const ImageDecodeError&) {
    }
    // The worst pass counts, not the average.
    growth = std::max(growth, bench::peak_memory_bytes() - before);
  }
  std::filesystem::remove(path);
  state.counters["peak_growth_MiB"] = growth / (1024.0 * 1024.0);
}

void BM_EncodeSheetPng(benchmark::State& state) {
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    // Keeps the capacity, so later passes need not grow the vector again, and the last pass's
    // bytes remain for the counters.
    out.clear();
    encode_png(sheet(), Dpi{300, 300}, collect(out));
  }
  state.counters["file_MB"] = double(out.size()) / 1e6;
  // 1.02 would mean 2 % more bytes than one stream takes. The yardstick is encoded after the loop,
  // outside the timing.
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

// The number of passes is fixed because one pass handles a whole picture; wall-clock time also
// counts work done on other threads.
BENCHMARK(BM_OpenPngToRgba)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenJpegToRgba)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenTiffToRgba)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenSparseFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeSheetPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EncodeSheetJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace orvelin
