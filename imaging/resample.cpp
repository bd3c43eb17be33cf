#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/pixman_image.h"

namespace orvelin {
namespace {

// Filter positions are rounded to 1/32 of a source pixel.
constexpr int kPhaseBits = 5;

// pixman computes sample positions in 16.16 fixed point, so no image it sees
// may be 32768 pixels wide or tall. Large images are resampled in tiles whose
// source windows stay well below that.
constexpr int kMaxSpan = 16384;

// How one axis is filtered: a 1-tap copy when its size is unchanged; when
// shrinking, the kernel is stretched by the scale factor so that it
// antialiases; when enlarging, the kernel interpolates between samples.
struct AxisFilter {
  pixman_kernel_t reconstruct = PIXMAN_KERNEL_BOX;
  pixman_kernel_t sample = PIXMAN_KERNEL_IMPULSE;
  int phase_bits = 0;
  double scale = 1.0;  // source pixels per output pixel
};

AxisFilter axis_filter(int src_size, int dst_size, pixman_kernel_t kernel) {
  if (src_size == dst_size) return {};
  const double scale = static_cast<double>(src_size) / dst_size;
  if (scale > 1.0) return {PIXMAN_KERNEL_IMPULSE, kernel, kPhaseBits, scale};
  return {kernel, PIXMAN_KERNEL_IMPULSE, kPhaseBits, scale};
}

struct FreeDeleter {
  void operator()(pixman_fixed_t* p) const noexcept { std::free(p); }
};

struct FilterParams {
  std::unique_ptr<pixman_fixed_t, FreeDeleter> values;
  int count = 0;
  int taps_x = 0;
  int taps_y = 0;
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

pixman_fixed_t to_fixed(double v) { return static_cast<pixman_fixed_t>(std::lround(v * 65536.0)); }

// The tiling of one axis: output runs of at most `tile` pixels, each reading
// the source window that its filter taps reach.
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

struct Job {
  const RgbaImage* premultiplied;
  RgbaImage* out;
  const FilterParams* filter;
  const AxisPlan* x;
  const AxisPlan* y;
};

// Filters output pixels [x0, x0 + w) x [y0, y0 + h), one tile.
void filter_tile(const Job& job, int x0, int y0, int w, int h) {
  const auto [wx, ww] = job.x->window(x0, x0 + w);
  const auto [wy, wh] = job.y->window(y0, y0 + h);
  RgbaImage& out = *job.out;
  const RgbaImage& src = *job.premultiplied;

  // pixman only reads the source, but its API takes a mutable pointer.
  auto* src_data = const_cast<std::uint8_t*>(src.at(wx, wy));
  pixman::Image source = pixman::wrap(src_data, ww, wh, static_cast<int>(src.row_bytes()));
  pixman::Image target = pixman::wrap(out.at(x0, y0), w, h, static_cast<int>(out.row_bytes()));

  // Output pixel centre (x + 0.5) of the tile lies at (x0 + x + 0.5) * scale
  // in the source, i.e. at that minus wx in the window.
  pixman_transform_t transform{};
  transform.matrix[0][0] = to_fixed(job.x->scale);
  transform.matrix[0][2] = to_fixed(x0 * job.x->scale - wx);
  transform.matrix[1][1] = to_fixed(job.y->scale);
  transform.matrix[1][2] = to_fixed(y0 * job.y->scale - wy);
  transform.matrix[2][2] = pixman_fixed_1;
  if (!pixman_image_set_transform(source.get(), &transform) ||
      !pixman_image_set_filter(source.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, job.filter->values.get(),
                               job.filter->count)) {
    throw std::bad_alloc();
  }
  // Edge pixels repeat outwards, so the border neither fades nor darkens.
  pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0, 0, w, h);
}

RgbaImage resample(const RgbaImage& src, int new_width, int new_height, pixman_kernel_t kernel) {
  if (src.empty()) throw std::invalid_argument("cannot resize an empty image");
  if (new_width < 1 || new_height < 1) {
    throw std::invalid_argument("cannot resize an image to " + std::to_string(new_width) + " x " +
                                std::to_string(new_height) + " pixels");
  }
  // Both filters reproduce their samples exactly at the source's own pixel
  // positions, and a copy keeps the colours of translucent pixels untouched.
  if (new_width == src.width && new_height == src.height) return src;

  const AxisFilter fx = axis_filter(src.width, new_width, kernel);
  const AxisFilter fy = axis_filter(src.height, new_height, kernel);
  const FilterParams filter = make_filter(fx, fy);
  const AxisPlan plan_x(src.width, new_width, fx.scale, filter.taps_x);
  const AxisPlan plan_y(src.height, new_height, fy.scale, filter.taps_y);

  // Filtering premultiplied colours weights each colour by its alpha, so a
  // transparent neighbour adds nothing and never darkens an edge.
  RgbaImage premultiplied(src.width, src.height);
  pixman::for_each_row_band(src.height, src.pixels.size() / 4, [&](int first, int end) {
    const std::size_t count = static_cast<std::size_t>(end - first) * src.width;
    pixman::premultiply(src.row(first), premultiplied.row(first), count);
  });

  RgbaImage out(new_width, new_height);
  const Job job{&premultiplied, &out, &filter, &plan_x, &plan_y};
  const std::size_t work =
      static_cast<std::size_t>(new_width) * new_height * std::max(1, (filter.taps_x * filter.taps_y) / 4);
  pixman::for_each_row_band(new_height, work, [&](int first, int end) {
    for (int y0 = first; y0 < end; y0 += plan_y.tile) {
      const int h = std::min(plan_y.tile, end - y0);
      for (int x0 = 0; x0 < new_width; x0 += plan_x.tile) {
        filter_tile(job, x0, y0, std::min(plan_x.tile, new_width - x0), h);
      }
    }
    pixman::unpremultiply(out.row(first), static_cast<std::size_t>(end - first) * new_width);
  });
  return out;
}

}  // namespace

RgbaImage resize_lanczos(const RgbaImage& src, int new_width, int new_height) {
  return resample(src, new_width, new_height, PIXMAN_KERNEL_LANCZOS3);
}

RgbaImage resize_bilinear(const RgbaImage& src, int new_width, int new_height) {
  return resample(src, new_width, new_height, PIXMAN_KERNEL_LINEAR);
}

}  // namespace orvelin
