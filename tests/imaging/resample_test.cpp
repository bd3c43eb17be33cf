#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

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
