/*
 * Makes repeatable test pictures and takes the size and memory figures that the benchmarks report.
 * The memory functions work as a pair through /proc/self: reset first, run the step, then read the
 * peak.
 */
#include "bench/bench_support.h"

#include <png.h>

#include <fstream>
#include <random>
#include <string>

namespace orvelin::bench {

RgbaImage gradient_with_noise(int width, int height, int noise_bits, std::uint8_t alpha, unsigned seed) {
  RgbaImage image(width, height);
  std::mt19937 noise(seed);
  // 4 bits give the mask 15. The gradient reaches at most 199, so up to 5 bits of noise (199 + 31
  // = 230) fit a byte without wrapping.
  const std::uint32_t mask = (std::uint32_t{1} << noise_bits) - 1;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = image.row(y);
    for (int x = 0; x < width; ++x, p += 4) {
      // One draw serves all three bands, each taking its noise from a different byte of it.
      const std::uint32_t n = noise();
      p[0] = static_cast<std::uint8_t>(x * 200 / width + (n & mask));
      p[1] = static_cast<std::uint8_t>(y * 200 / height + (n >> 8 & mask));
      p[2] = static_cast<std::uint8_t>((x + y) * 100 / (width + height) + (n >> 16 & mask));
      p[3] = alpha;
    }
  }
  return image;
}

namespace {

// Adds up the lengths and drops the data, so no buffer distorts a memory figure.
void count_bytes(png_structp png, png_bytep, size_t size) {
  *static_cast<std::size_t*>(png_get_io_ptr(png)) += size;
}

}  // namespace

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

// The peak falls back to what is resident now, not to zero.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_memory_bytes() {
  std::ifstream in("/proc/self/status");
  // The kernel gives the figure in kB: "VmHWM: 2048 kB" becomes 2097152. Without such a line the
  // result is 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0.0;
}

}  // namespace orvelin::bench
