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

using pixman::kMaxSpan;

// The widest filter used, in source pixels: a kernel stretched further for a
// stronger reduction would no longer fit pixman's tables or windows, so
// beyond about 680 times (Lanczos) or 2000 times (linear) smaller the
// antialiasing stops growing with the factor.
constexpr double kMaxSupport = 4096;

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
  double scale = 1.0;    // source pixels per output pixel
  double stretch = 1.0;  // the factor the sample kernel is widened by
};

AxisFilter axis_filter(int src_size, int dst_size, const Kernel& kernel) {
  if (src_size == dst_size) return {};
  const double scale = static_cast<double>(src_size) / dst_size;
  const double stretch = std::min(scale, kMaxSupport / kernel.support);
  // Sample positions are rounded to 1/256 of a pixel, or to 1/16 where the
  // kernel is so wide that finer tables would crowd the cache.
  const int bits = kernel.support * std::max(1.0, stretch) <= 64 ? 8 : 4;
  if (scale > 1.0) return {PIXMAN_KERNEL_IMPULSE, kernel.kind, bits, scale, stretch};
  return {kernel.kind, PIXMAN_KERNEL_IMPULSE, bits, scale, scale};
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
      &params.count, pixman_double_to_fixed(x.stretch), pixman_double_to_fixed(y.stretch), x.reconstruct,
      y.reconstruct, x.sample, y.sample, x.phase_bits, y.phase_bits));
  if (!params.values) throw std::bad_alloc();
  params.taps_x = pixman_fixed_to_int(params.values.get()[0]);
  params.taps_y = pixman_fixed_to_int(params.values.get()[1]);
  return params;
}

// The resize of the rows, which is all of the engine's width correction (it
// keeps the height): pixman's filter tables applied row by row by our own
// loop, two taps at a time. It needs no premultiplied copy of the image and
// none of pixman's per-pixel set-up, and is about six times as fast as a
// pixman composite with a 1-tap vertical filter.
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

  // Fills rows [first_row, end_row) of `out`, premultiplied when
  // `premultiplied_out` is set (for a vertical pass that follows).
  void run(RgbaImage& out, int first_row, int end_row, bool premultiplied_out) const {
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
      if (!premultiplied_out) pixman::unpremultiply(out.row(y), static_cast<std::size_t>(out.width));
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
// each reading the source window that its filter taps reach, which stays
// below kMaxSpan.
struct AxisPlan {
  int src_size = 0;
  double scale = 1.0;
  int margin = 0;
  int tile = 0;

  AxisPlan(int src, int dst, double s, int taps) : src_size(src), scale(s), margin(taps / 2 + 2) {
    // n output pixels read (n - 1) * scale + 2 * margin + 1 source pixels.
    const double room = kMaxSpan - 2.0 * margin - 2.0;
    tile = static_cast<int>(
        std::min<double>({static_cast<double>(dst), kMaxSpan, std::floor(room / scale) + 1}));
  }

  // The first source pixel and the count of source pixels that output pixels
  // [first, end) read.
  std::pair<int, int> window(int first, int end) const {
    const int lo = std::max(0, static_cast<int>(std::floor((first + 0.5) * scale)) - margin);
    const int hi = std::min(src_size, static_cast<int>(std::ceil((end - 0.5) * scale)) + margin);
    return {lo, hi - lo};
  }
};

pixman_fixed_t to_fixed(double v) { return static_cast<pixman_fixed_t>(std::lround(v * 65536.0)); }

// The resize of the columns: pixman's separable convolution with a 1-tap
// horizontal filter, a band of output rows and up to a few thousand columns
// at a time. A source that is not yet premultiplied is premultiplied window
// by window into a small buffer, so no premultiplied copy of it is held.
class VerticalPass {
 public:
  VerticalPass(const RgbaImage& src, bool premultiplied, int new_height, const AxisFilter& fy)
      : src_(src),
        premultiplied_(premultiplied),
        filter_(make_filter(AxisFilter{}, fy)),
        y_(src.height, new_height, fy.scale, filter_.taps_y) {
    // pixman steps from row to row by the 16.16 rounding of the scale, so a
    // chunk is kept short enough for that error to stay far below a pixel.
    const int max_rows = std::min(kMaxChunkRows, y_.tile);
    if (premultiplied_) {
      chunk_rows_ = max_rows;
      chunk_columns_ = kMaxSpan;
    } else {
      // Enough output rows that the window's margins cost little extra work.
      chunk_rows_ = std::clamp(static_cast<int>(std::ceil(8.0 * y_.margin / y_.scale)), 1, max_rows);
      const double window_rows = (chunk_rows_ - 1) * y_.scale + 2.0 * y_.margin + 2.0;
      chunk_columns_ = std::clamp(static_cast<int>(kWindowPixels / window_rows), 1, kMaxSpan);
    }
  }

  void run(RgbaImage& out, int first_row, int end_row) const {
    std::vector<std::uint8_t> buffer;
    for (int y0 = first_row; y0 < end_row; y0 += chunk_rows_) {
      const int h = std::min(chunk_rows_, end_row - y0);
      for (int x0 = 0; x0 < out.width; x0 += chunk_columns_) {
        filter_chunk(out, x0, y0, std::min(chunk_columns_, out.width - x0), h, buffer);
      }
    }
    pixman::unpremultiply(out.row(first_row), static_cast<std::size_t>(end_row - first_row) * out.width);
  }

  int taps() const { return filter_.taps_y; }

 private:
  // Source pixels premultiplied at once by one chunk, about 4 MB.
  static constexpr double kWindowPixels = 1 << 20;
  static constexpr int kMaxChunkRows = 256;

  // Filters output pixels [x0, x0 + w) x [y0, y0 + h).
  void filter_chunk(RgbaImage& out, int x0, int y0, int w, int h, std::vector<std::uint8_t>& buffer) const {
    const auto [wy, wh] = y_.window(y0, y0 + h);
    // pixman only reads the source, but its API takes a mutable pointer.
    std::uint8_t* window = const_cast<std::uint8_t*>(src_.at(x0, wy));
    int stride = static_cast<int>(src_.row_bytes());
    if (!premultiplied_) {
      const std::size_t bytes = static_cast<std::size_t>(w) * 4;
      if (buffer.size() < bytes * wh) buffer.resize(bytes * wh);
      for (int r = 0; r < wh; ++r) pixman::premultiply(src_.at(x0, wy + r), buffer.data() + r * bytes, w);
      window = buffer.data();
      stride = static_cast<int>(bytes);
    }
    pixman::Image source = pixman::wrap(window, w, wh, stride);
    pixman::Image target = pixman::wrap(out.at(x0, y0), w, h, static_cast<int>(out.row_bytes()));
    // Output row centre (y + 0.5) of the chunk lies at (y0 + y + 0.5) * scale
    // in the source, i.e. at that minus wy in the window.
    pixman_transform_t transform{};
    transform.matrix[0][0] = pixman_fixed_1;
    transform.matrix[1][1] = to_fixed(y_.scale);
    transform.matrix[1][2] = to_fixed(y0 * y_.scale - wy);
    transform.matrix[2][2] = pixman_fixed_1;
    if (!pixman_image_set_transform(source.get(), &transform) ||
        !pixman_image_set_filter(source.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, filter_.values.get(),
                                 filter_.count)) {
      throw std::bad_alloc();
    }
    // Edge rows repeat outwards, so the border neither fades nor darkens;
    // inner window edges lie beyond the reach of the taps.
    pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0, 0, w, h);
  }

  const RgbaImage& src_;
  bool premultiplied_;
  FilterParams filter_;
  AxisPlan y_;
  int chunk_rows_ = 1;
  int chunk_columns_ = 1;
};

// Calls `run(first_row, end_row)` over bands of `height` rows on a few
// threads; `work` is the number of filter taps to be computed.
template <typename Run>
void in_bands(int height, std::size_t work, const Run& run) {
  pixman::for_each_row_band(height, work / 4, [&](int first, int end) { run(first, end); });
}

// Colours are filtered premultiplied, i.e. weighted by their alpha, so a
// transparent neighbour adds nothing and never darkens an edge. The rows are
// resized first, then the columns, the image staying premultiplied between
// the two.
RgbaImage resample(const RgbaImage& src, int new_width, int new_height, const Kernel& kernel) {
  if (src.empty()) throw std::invalid_argument("cannot resize an empty image");
  if (new_width < 1 || new_height < 1) {
    throw std::invalid_argument("cannot resize an image to " + std::to_string(new_width) + " x " +
                                std::to_string(new_height) + " pixels");
  }
  // Both filters reproduce their samples exactly at the source's own pixel
  // positions, and a copy keeps the colours of translucent pixels untouched.
  if (new_width == src.width && new_height == src.height) return src;

  const bool resize_columns = new_height != src.height;
  RgbaImage rows;
  if (new_width != src.width) {
    const HorizontalPass pass(src, new_width, axis_filter(src.width, new_width, kernel));
    rows = RgbaImage(new_width, src.height);
    in_bands(src.height, static_cast<std::size_t>(new_width) * src.height * pass.taps(),
             [&](int first, int end) { pass.run(rows, first, end, resize_columns); });
    if (!resize_columns) return rows;
  }

  const RgbaImage& input = rows.empty() ? src : rows;
  const VerticalPass pass(input, !rows.empty(), new_height, axis_filter(src.height, new_height, kernel));
  RgbaImage out(new_width, new_height);
  in_bands(new_height, static_cast<std::size_t>(new_width) * new_height * pass.taps(),
           [&](int first, int end) { pass.run(out, first, end); });
  return out;
}

}  // namespace

RgbaImage resize_lanczos(const RgbaImage& src, int new_width, int new_height) {
  return resample(src, new_width, new_height, kLanczos3);
}

RgbaImage resize_bilinear(const RgbaImage& src, int new_width, int new_height) {
  return resample(src, new_width, new_height, kLinear);
}

}  // namespace orvelin
