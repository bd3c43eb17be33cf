#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvelin {
namespace {

using ResizeFn = RgbaImage (*)(const RgbaImage&, int, int);

struct Filter {
  const char* name;
  ResizeFn resize;
};
const Filter kFilters[] = {{"lanczos", &resize_lanczos}, {"bilinear", &resize_bilinear}};

RgbaImage random_image(int w, int h, unsigned seed) {
  RgbaImage image(w, h);
  std::mt19937 rng(seed);
  for (auto& v : image.pixels) v = static_cast<std::uint8_t>(rng());
  return image;
}

RgbaImage filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  RgbaImage image(w, h);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r, image.pixels[i + 1] = g, image.pixels[i + 2] = b, image.pixels[i + 3] = a;
  }
  return image;
}

TEST(Resample, ConstantOpaqueImageStaysConstantAtExactSize) {
  struct Case {
    int w, h, new_w, new_h;
  };
  const Case cases[] = {
      {667, 40, 675, 40},  // the width correction: slight enlargement, height unchanged
      {667, 40, 634, 40},  // slight reduction
      {50, 30, 7, 5},      // strong reduction of both sides
      {5, 3, 23, 17},      // enlargement of both sides
      {1, 1, 4, 2},        // from one pixel
      {9, 9, 1, 1},        // to one pixel
      {20000, 2, 1, 2},    // reductions so strong that the kernel stops widening
      {20000, 3, 1, 1},
  };
  for (const Filter& f : kFilters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                   std::to_string(c.new_w) + "x" + std::to_string(c.new_h));
      const RgbaImage out = f.resize(filled(c.w, c.h, 200, 90, 17, 255), c.new_w, c.new_h);
      ASSERT_EQ(out.width, c.new_w);
      ASSERT_EQ(out.height, c.new_h);
      EXPECT_EQ(out, filled(c.new_w, c.new_h, 200, 90, 17, 255));
    }
  }
}

TEST(Resample, SameSizeGivesAnUnchangedCopy) {
  const RgbaImage src = random_image(13, 7, 1);
  for (const Filter& f : kFilters) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.resize(src, 13, 7), src);
  }
}

// An opaque red block on a transparent surround whose hidden colours are
// black and white: the edge pixels that filtering makes translucent must stay
// pure red, neither darkened by the black nor lightened by the white.
TEST(Resample, TranslucentEdgesKeepTheirColour) {
  RgbaImage src(24, 10);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      std::uint8_t* p = src.at(x, y);
      const bool inside = x >= 6 && x < 18 && y >= 2 && y < 8;
      const std::uint8_t hidden = (x + y) % 2 ? 255 : 0;
      p[0] = inside ? 255 : hidden, p[1] = inside ? 0 : hidden, p[2] = inside ? 0 : hidden;
      p[3] = inside ? 255 : 0;
    }
  }
  struct Case {
    int new_w, new_h;
  };
  const Case cases[] = {{25, 10}, {22, 10}, {17, 7}, {37, 15}};
  for (const Filter& f : kFilters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " -> " + std::to_string(c.new_w) + "x" + std::to_string(c.new_h));
      const RgbaImage out = f.resize(src, c.new_w, c.new_h);
      int translucent = 0;
      for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        const std::uint8_t* p = &out.pixels[i];
        if (p[3] == 0) continue;
        translucent += p[3] < 255;
        EXPECT_EQ(p[0], 255) << "pixel " << i / 4 << " alpha " << int(p[3]);
        EXPECT_EQ(p[1], 0) << "pixel " << i / 4;
        EXPECT_EQ(p[2], 0) << "pixel " << i / 4;
      }
      EXPECT_GT(translucent, 0);
    }
  }
}

// A plain floating-point resampler to hold ours against: premultiplied
// colours, the kernel stretched by the scale factor when shrinking, edge
// pixels repeated outwards.
double lanczos3(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = 3.14159265358979323846 * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}
double triangle(double x) { return std::max(0.0, 1 - std::abs(x)); }

// Resamples `lines` lines of `n` four-band pixels each to `new_n` pixels.
std::vector<double> reference_axis(const std::vector<double>& in, int n, int lines, int new_n,
                                   double (*kernel)(double), double support) {
  std::vector<double> out(static_cast<std::size_t>(new_n) * lines * 4);
  const double scale = static_cast<double>(n) / new_n;
  const double stretch = std::max(1.0, scale);
  for (int line = 0; line < lines; ++line) {
    const double* src = &in[static_cast<std::size_t>(line) * n * 4];
    for (int j = 0; j < new_n; ++j) {
      double* dst = &out[(static_cast<std::size_t>(line) * new_n + j) * 4];
      if (n == new_n) {
        std::copy(src + j * 4, src + j * 4 + 4, dst);
        continue;
      }
      const double at = (j + 0.5) * scale;
      double total = 0;
      for (int i = static_cast<int>(at - support * stretch) - 1; i <= at + support * stretch + 1; ++i) {
        const double w = kernel((i + 0.5 - at) / stretch);
        for (int c = 0; c < 4; ++c) dst[c] += w * src[std::clamp(i, 0, n - 1) * 4 + c];
        total += w;
      }
      for (int c = 0; c < 4; ++c) dst[c] /= total;
    }
  }
  return out;
}

// Four-band lines of `w` x `h` pixels turned into columns.
std::vector<double> transpose(const std::vector<double>& in, int w, int h) {
  std::vector<double> out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::copy_n(&in[(static_cast<std::size_t>(y) * w + x) * 4], 4,
                  &out[(static_cast<std::size_t>(x) * h + y) * 4]);
    }
  }
  return out;
}

RgbaImage reference_resize(const RgbaImage& src, int new_w, int new_h, bool lanczos) {
  auto kernel = lanczos ? &lanczos3 : &triangle;
  const double support = lanczos ? 3 : 1;
  std::vector<double> p(src.pixels.size());
  for (std::size_t i = 0; i < src.pixels.size(); i += 4) {
    const double a = src.pixels[i + 3];
    for (int c = 0; c < 3; ++c) p[i + c] = src.pixels[i + c] * a / 255;
    p[i + 3] = a;
  }
  const std::vector<double> rows = reference_axis(p, src.width, src.height, new_w, kernel, support);
  const std::vector<double> columns =
      transpose(reference_axis(transpose(rows, new_w, src.height), src.height, new_w, new_h, kernel, support),
                new_h, new_w);
  RgbaImage out(new_w, new_h);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    const double a = std::clamp(columns[i + 3], 0.0, 255.0);
    for (int c = 0; c < 3; ++c) {
      out.pixels[i + c] = static_cast<std::uint8_t>(
          a > 0 ? std::lround(std::clamp(columns[i + c] * 255 / a, 0.0, 255.0)) : 0);
    }
    out.pixels[i + 3] = static_cast<std::uint8_t>(std::lround(a));
  }
  return out;
}

TEST(Resample, AgreesWithAFloatingPointReference) {
  // Smooth colours and alpha, so that the comparison measures where and how
  // the filter samples rather than 8-bit rounding.
  RgbaImage src(30, 20);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      std::uint8_t* p = src.at(x, y);
      p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(0.35 * x + 0.2 * y));
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(0.25 * x - 0.3 * y));
      p[2] = static_cast<std::uint8_t>(20 + 9 * x);
      p[3] = static_cast<std::uint8_t>(176 + 79 * std::sin(0.3 * y - 0.15 * x));
    }
  }
  struct Case {
    int new_w, new_h;
  };
  const Case cases[] = {{31, 20}, {23, 20}, {71, 20}, {9, 20}, {30, 27}, {45, 13}, {12, 9}, {70, 53}};
  for (const Filter& f : kFilters) {
    const bool lanczos = f.resize == &resize_lanczos;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " -> " + std::to_string(c.new_w) + "x" + std::to_string(c.new_h));
      const RgbaImage out = f.resize(src, c.new_w, c.new_h);
      const RgbaImage want = reference_resize(src, c.new_w, c.new_h, lanczos);
      // Colours carry the 8-bit rounding of premultiplied pixels, which the
      // division by alpha enlarges to a few levels where alpha is lowest (97);
      // alpha itself is filtered directly.
      int worst[4] = {0, 0, 0, 0};
      for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        worst[i % 4] = std::max(worst[i % 4], std::abs(int(out.pixels[i]) - int(want.pixels[i])));
      }
      EXPECT_LE(std::max({worst[0], worst[1], worst[2]}), 4);
      EXPECT_LE(worst[3], 1);
    }
  }
}

// With the height unchanged every output row is the resize of its own input
// row alone. The larger case is split over several threads.
TEST(Resample, HeightUnchangedFiltersEachRowOnItsOwn) {
  struct Case {
    int w, h, new_w;
  };
  const Case cases[] = {{37, 9, 41}, {37, 9, 30}, {667, 500, 675}};
  for (const Filter& f : kFilters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                   std::to_string(c.new_w));
      const RgbaImage src = random_image(c.w, c.h, 7);
      const RgbaImage out = f.resize(src, c.new_w, c.h);
      for (int y = 0; y < c.h; ++y) {
        RgbaImage row(c.w, 1);
        std::copy(src.row(y), src.row(y) + src.row_bytes(), row.pixels.begin());
        const RgbaImage alone = f.resize(row, c.new_w, 1);
        ASSERT_TRUE(std::equal(alone.pixels.begin(), alone.pixels.end(), out.row(y))) << "row " << y;
      }
    }
  }
}

TEST(Resample, DownscalingAntialiasesAFineCheckerboard) {
  RgbaImage board(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      std::uint8_t* p = board.at(x, y);
      p[0] = p[1] = p[2] = v, p[3] = 255;
    }
  }
  for (const Filter& f : kFilters) {
    SCOPED_TRACE(f.name);
    const RgbaImage out = f.resize(board, 9, 7);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      EXPECT_NEAR(out.pixels[i], 128, 4) << "pixel " << i / 4;
      EXPECT_EQ(out.pixels[i + 3], 255);
    }
  }
}

// A linear ramp resamples to the same ramp away from the borders; this checks
// where each output pixel samples, including images wider or taller than the
// 32767 pixels that pixman's fixed-point coordinates can address at once.
TEST(Resample, RampKeepsItsShapeAtEverySize) {
  struct Case {
    int n, new_n;
    bool vertical;
  };
  const Case cases[] = {
      {100, 37, false}, {20, 61, false}, {40000, 1000, false}, {40000, 39000, true}, {40000, 1000, true}};
  for (const Filter& f : kFilters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.n) + " -> " + std::to_string(c.new_n) +
                   (c.vertical ? " vertical" : " horizontal"));
      RgbaImage src = c.vertical ? RgbaImage(1, c.n) : RgbaImage(c.n, 1);
      for (int i = 0; i < c.n; ++i) {
        std::uint8_t* p = src.pixels.data() + static_cast<std::size_t>(i) * 4;
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::lround(255.0 * i / (c.n - 1)));
        p[3] = 255;
      }
      const RgbaImage out = c.vertical ? f.resize(src, 1, c.new_n) : f.resize(src, c.new_n, 1);
      const double scale = static_cast<double>(c.n) / c.new_n;
      const int border = static_cast<int>(std::ceil(4 / std::min(1.0, scale))) + 1;
      for (int j = border; j < c.new_n - border; ++j) {
        const double at = (j + 0.5) * scale - 0.5;
        EXPECT_NEAR(out.pixels[static_cast<std::size_t>(j) * 4], 255.0 * at / (c.n - 1), 1.6)
            << "pixel " << j;
      }
    }
  }
}

TEST(Resample, RejectsEmptyImagesAndSizesBelowOnePixel) {
  const RgbaImage src = filled(4, 4, 1, 2, 3, 255);
  for (const Filter& f : kFilters) {
    SCOPED_TRACE(f.name);
    EXPECT_THROW(f.resize(src, 0, 4), std::invalid_argument);
    EXPECT_THROW(f.resize(src, 4, -1), std::invalid_argument);
    EXPECT_THROW(f.resize(RgbaImage(), 4, 4), std::invalid_argument);
  }
}

}  // namespace
}  // namespace orvelin
