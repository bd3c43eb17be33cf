#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/pixman_image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelin {
namespace {

// pixman computes sample positions in 16.16 fixed point, so no image it sees
// may be 32768 pixels wide or tall. Large images are resampled in tiles whose
// source windows stay well below that.
constexpr int kMaxSpan = 16384;

struct Kernel {
  pixman_kernel_t kind;
  double support;  // width in source pixels before any widening
};
constexpr Kernel kLanczos3{PIXMAN_KERNEL_LANCZOS3, 6.0};
constexpr Kernel kLinear{PIXMAN_KERNEL_LINEAR, 2.0};

// How one axis is filtered: a 1-tap copy when its size is unchanged; when
// shrinking, the kernel is stretched by the scale factor so that it
// antialiases; when enlarging, the kernel interpolates between samples.
struct AxisFilter {
  pixman_kernel_t reconstruct = PIXMAN_KERNEL_BOX;
  pixman_kernel_t sample = PIXMAN_KERNEL_IMPULSE;
  int phase_bits = 0;
  double scale = 1.0;  // source pixels per output pixel
};

AxisFilter axis_filter(int src_size, int dst_size, const Kernel& kernel) {
  if (src_size == dst_size) return {};
  const double scale = static_cast<double>(src_size) / dst_size;
  // Sample positions are rounded to 1/256 of a pixel, or to 1/16 where the
  // kernel is so wide that finer tables would crowd the cache.
  const int bits = kernel.support * std::max(1.0, scale) <= 64 ? 8 : 4;
  if (scale > 1.0) return {PIXMAN_KERNEL_IMPULSE, kernel.kind, bits, scale};
  return {kernel.kind, PIXMAN_KERNEL_IMPULSE, bits, scale};
}

struct FreeDeleter {
  void operator()(pixman_fixed_t* p) const noexcept { std::free(p); }
};

// pixman's separable filter: tap counts, then (1 << phase bits) tables of
// taps_x weights for x and likewise for y, each table summing to 1.0.
struct FilterParams {
  std::unique_ptr<pixman_fixed_t, FreeDeleter> values;
  int count = 0;
  int taps_x = 0;
  int taps_y = 0;
  const pixman_fixed_t* x_tables() const { return values.get() + 4; }
};

FilterParams make_filter(const AxisFilter& x, const AxisFilter& y) {
  FilterParams params;
  params.values.reset(pixman_filter_create_separable_convolution(
      &params.count, pixman_double_to_fixed(x.scale), pixman_double_to_fixed(y.scale), x.reconstruct,
      y.reconstruct, x.sample, y.sample, x.phase_bits, y.phase_bits));
  if (!params.values) throw std::bad_alloc();
  params.taps_x = pixman_fixed_to_int(params.values.get()[0]);
  params.taps_y = pixman_fixed_to_int(params.values.get()[1]);
  return params;
}

// The height-unchanged resize, the engine's width correction: pixman's filter
// tables applied row by row by our own loop. It needs neither a premultiplied
// copy of the image nor pixman's per-pixel set-up, and works on two taps at a
// time, which makes it about ten times as fast as a pixman composite with a
// 1-tap vertical filter.
class HorizontalPass {
 public:
  HorizontalPass(const RgbaImage& src, int new_width, const AxisFilter& axis)
      : src_(src), columns_(new_width) {
    const FilterParams filter = make_filter(axis, AxisFilter{});
    const int taps = filter.taps_x;
    pairs_ = (taps + 1) / 2;
    const int phases = 1 << axis.phase_bits;
    weights_.resize(static_cast<std::size_t>(phases) * pairs_);
    for (int phase = 0; phase < phases; ++phase) {
      store_weights(filter.x_tables() + static_cast<std::ptrdiff_t>(phase) * taps, taps,
                    &weights_[static_cast<std::size_t>(phase) * pairs_]);
    }

    // Output column x samples the source at (x + 0.5) * scale; its taps are
    // the table of the nearest of pixman's phases, placed as pixman places it.
    int lowest = 0, highest = src.width - 1;
    for (int x = 0; x < new_width; ++x) {
      const double at = (x + 0.5) * axis.scale;
      const double whole = std::floor(at);
      const int phase = std::min(phases - 1, static_cast<int>((at - whole) * phases));
      const double frac = (phase + 0.5) / phases;
      const int first = static_cast<int>(whole) + static_cast<int>(std::ceil(frac - taps / 2.0 - 0.5));
      columns_[x] = {first, first + taps - 1, phase * pairs_};
      lowest = std::min(lowest, first);
      highest = std::max(highest, first + 2 * pairs_ - 1);
    }
    pad_left_ = -lowest;
    padded_width_ = highest + 1 + pad_left_;
  }

  void run(RgbaImage& out, int first_row, int end_row) const {
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(padded_width_) * 4);
    std::uint8_t* row = padded.data() + static_cast<std::size_t>(pad_left_) * 4;
    const int width = src_.width;
    for (int y = first_row; y < end_row; ++y) {
      pixman::premultiply(src_.row(y), row, static_cast<std::size_t>(width));
      // Edge pixels repeat outwards, so the border neither fades nor darkens.
      for (int i = -pad_left_; i < 0; ++i) std::copy(row, row + 4, row + i * 4);
      for (int i = width; i < padded_width_ - pad_left_; ++i)
        std::copy(row + (width - 1) * 4, row + width * 4, row + i * 4);

      // Columns whose taps see only transparent pixels stay transparent.
      int seen_first = 0, seen_last = width - 1;
      while (seen_first < width && row[seen_first * 4 + 3] == 0) ++seen_first;
      while (seen_last > seen_first && row[seen_last * 4 + 3] == 0) --seen_last;

      std::uint8_t* dst = out.row(y);
      for (const Column& c : columns_) {
        if (std::min(c.last, width - 1) < seen_first || std::max(c.first, 0) > seen_last) {
          std::fill(dst, dst + 4, std::uint8_t{0});
        } else {
          filter_pixel(row + static_cast<std::ptrdiff_t>(c.first) * 4, &weights_[c.weights], dst);
        }
        dst += 4;
      }
      pixman::unpremultiply(out.row(y), static_cast<std::size_t>(out.width));
    }
  }

  int taps() const { return 2 * pairs_; }

 private:
  static constexpr int kWeightBits = 14;

  struct Column {
    int first, last;  // source pixels of the first and last tap
    int weights;      // offset of the column's weight pairs
  };

  // pixman's 16.16 weights in 14 bits, so that two taps fit one 32-bit pair
  // of 16-bit lanes; the rounding error goes to the largest weight so that
  // each table still sums to exactly 1 and flat areas stay exactly flat.
  void store_weights(const pixman_fixed_t* table, int taps, std::uint32_t* pairs) const {
    std::vector<int> w(static_cast<std::size_t>(2 * pairs_), 0);
    int sum = 0, largest = 0;
    for (int t = 0; t < taps; ++t) {
      w[t] = static_cast<int>(std::lround(table[t] / 4.0));
      sum += w[t];
      if (w[t] > w[largest]) largest = t;
    }
    w[largest] += (1 << kWeightBits) - sum;
    for (int i = 0; i < pairs_; ++i) {
      pairs[i] = static_cast<std::uint16_t>(w[2 * i]) |
                 static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[2 * i + 1])) << 16;
    }
  }

  // One output pixel: the premultiplied bands of the taps, weighted, rounded
  // and clamped to 0..255.
  void filter_pixel(const std::uint8_t* s, const std::uint32_t* pairs, std::uint8_t* dst) const {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_set1_epi32(1 << (kWeightBits - 1));
    for (int i = 0; i < pairs_; ++i, s += 8) {
      // Bands of two neighbouring pixels side by side: r0 r1 g0 g1 b0 b1 a0 a1.
      const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
      const __m128i bands = _mm_unpacklo_epi8(_mm_unpacklo_epi8(two, _mm_srli_si128(two, 4)), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(bands, _mm_set1_epi32(static_cast<int>(pairs[i]))));
    }
    acc = _mm_srai_epi32(acc, kWeightBits);
    acc = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
    const int packed = _mm_cvtsi128_si32(acc);
    std::memcpy(dst, &packed, 4);
#else
    std::int32_t acc[4] = {1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 1 << (kWeightBits - 1),
                           1 << (kWeightBits - 1)};
    for (int i = 0; i < pairs_; ++i, s += 8) {
      const auto w0 = static_cast<std::int16_t>(pairs[i] & 0xffff);
      const auto w1 = static_cast<std::int16_t>(pairs[i] >> 16);
      for (int band = 0; band < 4; ++band) acc[band] += s[band] * w0 + s[band + 4] * w1;
    }
    for (int band = 0; band < 4; ++band)
      dst[band] = static_cast<std::uint8_t>(std::clamp(acc[band] >> kWeightBits, 0, 255));
#endif
  }

  const RgbaImage& src_;
  int pairs_ = 0;
  std::vector<std::uint32_t> weights_;
  std::vector<Column> columns_;
  int pad_left_ = 0;
  int padded_width_ = 0;
};

// The tiling of one axis for pixman: output runs of at most `tile` pixels,
// each reading the source window that its filter taps reach.
struct AxisPlan {
  int src_size = 0;
  double scale = 1.0;
  int margin = 0;
  int tile = 0;

  AxisPlan(int src, int dst, double s, int taps) : src_size(src), scale(s), margin(taps / 2 + 2) {
    const double room = kMaxSpan - 2.0 * margin - 2.0;
    tile = static_cast<int>(std::min<double>({static_cast<double>(dst), kMaxSpan, std::floor(room / scale)}));
    if (tile < 1) {
      throw std::invalid_argument("cannot shrink " + std::to_string(src) + " pixels to " +
                                  std::to_string(dst) + " in one step");
    }
  }

  // The first source pixel and the count of source pixels that output pixels
  // [first, end) read.
  std::pair<int, int> window(int first, int end) const {
    const int lo = std::max(0, static_cast<int>(std::floor(first * scale)) - margin);
    const int hi = std::min(src_size, static_cast<int>(std::ceil(end * scale)) + margin);
    return {lo, hi - lo};
  }
};

pixman_fixed_t to_fixed(double v) { return static_cast<pixman_fixed_t>(std::lround(v * 65536.0)); }

// Any other resize: pixman's separable convolution over a premultiplied copy.
class PixmanPass {
 public:
  PixmanPass(const RgbaImage& src, int new_width, int new_height, const AxisFilter& fx, const AxisFilter& fy)
      : src_(src),
        filter_(make_filter(fx, fy)),
        x_(src.width, new_width, fx.scale, filter_.taps_x),
        y_(src.height, new_height, fy.scale, filter_.taps_y),
        // Left uninitialised: the bands below touch it first, in parallel.
        premultiplied_(new std::uint8_t[src.pixels.size()]) {
    pixman::for_each_row_band(src.height, src.pixels.size() / 4, [&](int first, int end) {
      const std::size_t offset = static_cast<std::size_t>(first) * src.row_bytes();
      pixman::premultiply(src.pixels.data() + offset, premultiplied_.get() + offset,
                          static_cast<std::size_t>(end - first) * src.width);
    });
  }

  void run(RgbaImage& out, int first_row, int end_row) const {
    for (int y0 = first_row; y0 < end_row; y0 += y_.tile) {
      const int h = std::min(y_.tile, end_row - y0);
      for (int x0 = 0; x0 < out.width; x0 += x_.tile)
        filter_tile(out, x0, y0, std::min(x_.tile, out.width - x0), h);
    }
    pixman::unpremultiply(out.row(first_row), static_cast<std::size_t>(end_row - first_row) * out.width);
  }

  int taps() const { return filter_.taps_x * filter_.taps_y; }

 private:
  // Filters output pixels [x0, x0 + w) x [y0, y0 + h), one tile.
  void filter_tile(RgbaImage& out, int x0, int y0, int w, int h) const {
    const auto [wx, ww] = x_.window(x0, x0 + w);
    const auto [wy, wh] = y_.window(y0, y0 + h);
    const int stride = static_cast<int>(src_.row_bytes());
    std::uint8_t* window =
        premultiplied_.get() + static_cast<std::size_t>(wy) * stride + static_cast<std::size_t>(wx) * 4;
    pixman::Image source = pixman::wrap(window, ww, wh, stride);
    pixman::Image target = pixman::wrap(out.at(x0, y0), w, h, static_cast<int>(out.row_bytes()));

    // Output pixel centre (x + 0.5) of the tile lies at (x0 + x + 0.5) * scale
    // in the source, i.e. at that minus wx in the window.
    pixman_transform_t transform{};
    transform.matrix[0][0] = to_fixed(x_.scale);
    transform.matrix[0][2] = to_fixed(x0 * x_.scale - wx);
    transform.matrix[1][1] = to_fixed(y_.scale);
    transform.matrix[1][2] = to_fixed(y0 * y_.scale - wy);
    transform.matrix[2][2] = pixman_fixed_1;
    if (!pixman_image_set_transform(source.get(), &transform) ||
        !pixman_image_set_filter(source.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, filter_.values.get(),
                                 filter_.count)) {
      throw std::bad_alloc();
    }
    // Edge pixels repeat outwards, so the border neither fades nor darkens.
    pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0, 0, w, h);
  }

  const RgbaImage& src_;
  FilterParams filter_;
  AxisPlan x_;
  AxisPlan y_;
  std::unique_ptr<std::uint8_t[]> premultiplied_;
};

template <typename Pass>
RgbaImage run_in_bands(const Pass& pass, int new_width, int new_height) {
  RgbaImage out(new_width, new_height);
  const std::size_t work = static_cast<std::size_t>(new_width) * new_height * std::max(1, pass.taps() / 4);
  pixman::for_each_row_band(new_height, work, [&](int first, int end) { pass.run(out, first, end); });
  return out;
}

// Colours are filtered premultiplied, i.e. weighted by their alpha, so a
// transparent neighbour adds nothing and never darkens an edge.
RgbaImage resample(const RgbaImage& src, int new_width, int new_height, const Kernel& kernel) {
  if (src.empty()) throw std::invalid_argument("cannot resize an empty image");
  if (new_width < 1 || new_height < 1) {
    throw std::invalid_argument("cannot resize an image to " + std::to_string(new_width) + " x " +
                                std::to_string(new_height) + " pixels");
  }
  // Both filters reproduce their samples exactly at the source's own pixel
  // positions, and a copy keeps the colours of translucent pixels untouched.
  if (new_width == src.width && new_height == src.height) return src;

  const AxisFilter fx = axis_filter(src.width, new_width, kernel);
  if (new_height == src.height)
    return run_in_bands(HorizontalPass(src, new_width, fx), new_width, new_height);
  const AxisFilter fy = axis_filter(src.height, new_height, kernel);
  return run_in_bands(PixmanPass(src, new_width, new_height, fx, fy), new_width, new_height);
}

}  // namespace

RgbaImage resize_lanczos(const RgbaImage& src, int new_width, int new_height) {
  return resample(src, new_width, new_height, kLanczos3);
}

RgbaImage resize_bilinear(const RgbaImage& src, int new_width, int new_height) {
  return resample(src, new_width, new_height, kLinear);
}

}  // namespace orvelin
