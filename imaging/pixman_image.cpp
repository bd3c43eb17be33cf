#include "imaging/pixman_image.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orvelin::pixman {
namespace {

// Below this much work a band is not worth a thread of its own.
constexpr std::size_t kMinPixelsPerBand = 1 << 18;
constexpr unsigned kMaxThreads = 8;
constexpr std::size_t kBandsPerThread = 4;

// round(v / 255) for 0 <= v <= 255 * 255.
constexpr std::uint32_t div255(std::uint32_t v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}

std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// kUnpremultiply[a][c] = min(255, round(c * 255 / a)); row 0 is all zero.
using UnpremultiplyTable = std::array<std::array<std::uint8_t, 256>, 256>;

const UnpremultiplyTable& unpremultiply_table() {
  static const UnpremultiplyTable table = [] {
    UnpremultiplyTable t{};
    for (unsigned a = 1; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) {
        t[a][c] = static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
      }
    }
    return t;
  }();
  return table;
}

unsigned thread_budget() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, kMaxThreads);
}

}  // namespace

pixman_format_code_t rgba_format() {
  // Bytes R, G, B, A read as one 32-bit word put alpha in the top byte on a
  // little-endian machine and in the bottom byte on a big-endian one.
  return std::endian::native == std::endian::little ? PIXMAN_a8r8g8b8 : PIXMAN_b8g8r8a8;
}

Image wrap(std::uint8_t* data, int width, int height, int stride) {
  Image image(
      pixman_image_create_bits(rgba_format(), width, height, reinterpret_cast<std::uint32_t*>(data), stride));
  if (!image) {
    throw std::runtime_error("cannot set up an image of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels for resampling");
  }
  return image;
}

void premultiply(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const std::uint32_t a = src[3];
    if (a == 255) {
      const std::uint32_t v = load(src);
      std::memcpy(dst, &v, 4);
    } else if (a == 0) {
      std::memset(dst, 0, 4);
    } else {
      dst[0] = static_cast<std::uint8_t>(div255(src[0] * a));
      dst[1] = static_cast<std::uint8_t>(div255(src[1] * a));
      dst[2] = static_cast<std::uint8_t>(div255(src[2] * a));
      dst[3] = static_cast<std::uint8_t>(a);
    }
  }
}

void unpremultiply(std::uint8_t* pixels, std::size_t count) {
  const UnpremultiplyTable& table = unpremultiply_table();
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const std::uint8_t a = pixels[3];
    if (a == 255) continue;
    if (a == 0) {
      std::memset(pixels, 0, 4);
      continue;
    }
    const auto& row = table[a];
    pixels[0] = row[pixels[0]];
    pixels[1] = row[pixels[1]];
    pixels[2] = row[pixels[2]];
  }
}

void for_each_row_band(int rows, std::size_t pixels, const std::function<void(int, int)>& band) {
  if (rows <= 0) return;
  const std::size_t by_work = std::max<std::size_t>(1, pixels / kMinPixelsPerBand);
  const int threads_wanted =
      static_cast<int>(std::min<std::size_t>({by_work, thread_budget(), std::size_t(rows)}));
  if (threads_wanted == 1) {
    band(0, rows);
    return;
  }
  // Several bands a thread, taken in turn, so that a thread that the system
  // holds back does not hold back the whole call.
  const int bands = static_cast<int>(
      std::min<std::size_t>({by_work, std::size_t(rows), std::size_t(threads_wanted) * kBandsPerThread}));
  std::atomic<int> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (int index; (index = next.fetch_add(1)) < bands;) {
      try {
        const int first = static_cast<int>(static_cast<long long>(rows) * index / bands);
        const int end = static_cast<int>(static_cast<long long>(rows) * (index + 1) / bands);
        band(first, end);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(threads_wanted - 1);
    try {
      for (int i = 1; i < threads_wanted; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than hoped for: those there are do all the bands.
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvelin::pixman
