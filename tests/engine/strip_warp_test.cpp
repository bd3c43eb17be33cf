/*
 * Checks _warp_worker pixel by pixel: each source row must appear resized to its own width,
 * centred on a canvas as wide as the widest row, with transparent bytes around it. Tests build a
 * noisy strip, wrap it with task(), adjust the parameters and give expect_rows() the x and width
 * of every row. The expected pixels come from a separate one-row OpenCV resize in lanczos_row(),
 * so the comparison is exact to the byte. Further tests cover the factor limits, the minimum row
 * width, degenerate sizes and rejected input.
 */
#include "engine/strip_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/width_profile.h"

namespace orvelin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every channel noisy, alpha included, so that any blending, premultiplying or
// misplaced column shows.
RgbaImage noisy_strip(int width, int height, unsigned seed = 7) {
  RgbaImage strip(width, height);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  for (auto& byte : strip.pixels) byte = static_cast<std::uint8_t>(rng() & 0xff);
  return strip;
}

// Parameters other than the mode keep their defaults. The default minimum row width acts as 2 in
// the "cos" tests: rows of one pixel are dropped and rows of two are drawn.
WarpTask task(const RgbaImage& strip, const std::string& mode) {
  WarpTask t;
  t.image_segment = strip;
  t.mode = mode;
  return t;
}

std::vector<std::uint8_t> lanczos_row(const RgbaImage& strip, int y, int width) {
  // The Mat wraps the row without copying it; the const_cast is needed because the constructor
  // takes a mutable pointer, and resize only reads its source. Alpha is resized as a plain fourth
  // channel, with no premultiplying.
  const cv::Mat src(1, strip.width, CV_8UC4, const_cast<std::uint8_t*>(strip.row(y)));
  cv::Mat dst;
  cv::resize(src, dst, cv::Size(width, 1), 0.0, 0.0, cv::INTER_LANCZOS4);
  return {dst.data, dst.data + static_cast<std::size_t>(width) * 4};
}

std::vector<std::uint8_t> gore_row(const RgbaImage& gore, int y) {
  return {gore.row(y), gore.row(y) + gore.row_bytes()};
}

// Row y of the gore is the source row resized to `width` at column `x`, and
// transparent everywhere else; a width of 0 means wholly transparent.
void expect_row(const RgbaImage& gore, const RgbaImage& strip, int y, int x, int width) {
  SCOPED_TRACE("row " + std::to_string(y));
  std::vector<std::uint8_t> expected(gore.row_bytes(), 0);
  if (width > 0) {
    const std::vector<std::uint8_t> resized = lanczos_row(strip, y, width);
    std::copy(resized.begin(), resized.end(), expected.begin() + static_cast<std::ptrdiff_t>(x) * 4);
  }
  EXPECT_EQ(gore_row(gore, y), expected);
}

// Looks at all four channels, so colour left behind under a zero alpha also fails.
void expect_transparent(const RgbaImage& gore) {
  EXPECT_TRUE(std::all_of(gore.pixels.begin(), gore.pixels.end(), [](std::uint8_t b) { return b == 0; }));
}

// Where one source row lands in the gore, in pixels. A dropped row has width 0, and its x is then
// ignored.
struct Row {
  int x;
  int width;
};

void expect_rows(const RgbaImage& gore, const RgbaImage& strip, int gore_width,
                 const std::vector<Row>& rows) {
  ASSERT_EQ(gore.width, gore_width);
  ASSERT_EQ(gore.height, strip.height);
  // An ASSERT leaves this helper at once, which keeps the loop below from indexing past the end of
  // rows.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(strip.height));
  for (int y = 0; y < strip.height; ++y) expect_row(gore, strip, y, rows[y].x, rows[y].width);
}

TEST(StripWarp, CosStripDropsRowsNarrowerThanTheMinimum) {
  const RgbaImage strip = noisy_strip(3, 5);
  const RgbaImage gore = _warp_worker(task(strip, "cos"));
  // Row 1 has factor 0.7071: 3 * 0.7071 = 2.12 truncates to 2 pixels, placed at 3 / 2 - 2 / 2 = 0.
  // The end rows have a factor near zero and fall below the minimum.
  expect_rows(gore, strip, 3, {{0, 0}, {0, 2}, {0, 3}, {0, 2}, {0, 0}});
  EXPECT_EQ(gore_row(gore, 2), gore_row(strip, 2)) << "a factor of 1.0 copies the row unchanged";
}

TEST(StripWarp, FrustumDrawsNarrowRowsAndWrapsTheBottomRow) {
  const RgbaImage strip = noisy_strip(4, 5);
  WarpTask t = task(strip, "frustum");
  t.f_top = 1.0;
  t.f_bottom = 0.0;
  const RgbaImage gore = _warp_worker(t);
  // The factors are 1, 0.75, 0.5 and 0.25, then 1 again because the bottom position wraps to the
  // top. Row 3 is one pixel wide and still drawn, unlike in "cos".
  expect_rows(gore, strip, 4, {{0, 4}, {1, 3}, {1, 2}, {2, 1}, {0, 4}});
  EXPECT_EQ(gore_row(gore, 0), gore_row(strip, 0));
  EXPECT_EQ(gore_row(gore, 4), gore_row(strip, 4));
}

// Row 5 of 8 sits at 5 * (1.0 / 7), one bit below 5 / 7.0; in a strip 7 wide
// with factors equal to the positions that is 4.9999... and truncates to 4.
TEST(StripWarp, RowPositionsAreMultiplesOfOneStep) {
  const RgbaImage strip = noisy_strip(7, 8);
  WarpTask t = task(strip, "frustum");
  t.f_top = 0.0;
  t.f_bottom = 1.0;
  // The bottom row wraps to factor 0, so row 6 is the widest and the canvas is 6 columns, not 7.
  // Row 3 is 3 wide and starts at 6 / 2 - 3 / 2 = 2.
  expect_rows(_warp_worker(t), strip, 6, {{0, 0}, {3, 1}, {2, 2}, {2, 3}, {1, 4}, {1, 4}, {0, 6}, {0, 0}});
}

TEST(StripWarp, MinimumRowWidthOfZeroOrOneDrawsEveryRow) {
  const RgbaImage strip = noisy_strip(3, 5);
  for (const int min_row_width : {0, 1, -3}) {
    SCOPED_TRACE("min_row_width " + std::to_string(min_row_width));
    WarpTask t = task(strip, "cos");
    t.min_row_width = min_row_width;
    // The end rows would truncate to 0 pixels but are raised to one, at x = 3 / 2 - 1 / 2 = 1.
    // Zero and negative minimums act like 1.
    expect_rows(_warp_worker(t), strip, 3, {{1, 1}, {0, 2}, {0, 3}, {0, 2}, {1, 1}});
  }
}

TEST(StripWarp, TextNamingNoCurveGivesTheStripBack) {
  const RgbaImage strip = noisy_strip(9, 6);
  // An unknown mode is not an error: the factors stay at 1.0, so size and pixels are unchanged.
  EXPECT_EQ(_warp_worker(task(strip, "no such mode")), strip);
}

// NaN factors become 0.0, then the mode's lower bound: 0.001 outside
// "frustum", where W * 0.001 reaches 2 pixels only from W = 2000 on.
TEST(StripWarp, NaNFactorsLeaveTheNarrowestRows) {
  const struct {
    const char* mode;
    int width;
    int min_row_width;
    int gore_width;
    int drawn_width;
  } cases[] = {
      {"cos", 10, 2, 1, 0},   {"cos", 10, 1, 1, 1},     {"cos", 1999, 2, 1, 0},
      {"cos", 2000, 2, 2, 2}, {"frustum", 10, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " W " + std::to_string(c.width) + " min " +
                 std::to_string(c.min_row_width));
    const RgbaImage strip = noisy_strip(c.width, 3);
    WarpTask t = task(strip, c.mode);
    t.bias = kNaN;
    t.min_row_width = c.min_row_width;
    // In "cos", 1999 * 0.001 truncates to 1 and is dropped at a minimum of 2, while 2000 gives 2
    // and is drawn. The canvas keeps one column even when no row is drawn.
    expect_rows(_warp_worker(t), strip, c.gore_width, std::vector<Row>(3, {0, c.drawn_width}));
  }
}

TEST(StripWarp, FrustumWithZeroFactorsIsOneTransparentColumn) {
  WarpTask t = task(noisy_strip(6, 4), "frustum");
  t.f_top = 0.0;
  t.f_bottom = 0.0;
  const RgbaImage gore = _warp_worker(t);
  EXPECT_EQ(gore.width, 1);
  EXPECT_EQ(gore.height, 4);
  expect_transparent(gore);
}

// "linear" with strength -1 gives +inf at the top and bottom (held at 1.0,
// the strip's full width) and exactly 2.0 in rows 1 and 3.
TEST(StripWarp, InfiniteFactorKeepsTheFullWidthAndTwoDoublesIt) {
  const RgbaImage strip = noisy_strip(5, 5);
  WarpTask t = task(strip, "linear");
  t.strength = -1.0;
  const RgbaImage gore = _warp_worker(t);
  // The factor 2.0 makes the canvas 10 wide; rows of 5 start at 10 / 2 - 5 / 2 = 3.
  expect_rows(gore, strip, 10, {{3, 5}, {0, 10}, {3, 5}, {0, 10}, {3, 5}});
  EXPECT_EQ(std::vector<std::uint8_t>(gore.at(3, 0), gore.at(8, 0)), gore_row(strip, 0));
}

TEST(StripWarp, FactorsAboveTwoAreHeldAtTwo) {
  const RgbaImage strip = noisy_strip(4, 5);
  WarpTask t = task(strip, "frustum");
  t.f_top = 10.0;
  t.f_bottom = 2.5;
  // The smallest raw factor is 4.375, in row 3, so every row is held at 2.0 and becomes 8 wide.
  expect_rows(_warp_worker(t), strip, 8, std::vector<Row>(5, {0, 8}));
}

TEST(StripWarp, OneRowStripUsesTheTopRowFactor) {
  const RgbaImage narrow = noisy_strip(10, 1);
  const RgbaImage gore = _warp_worker(task(narrow, "cos"));
  EXPECT_EQ(gore.width, 1);
  EXPECT_EQ(gore.height, 1);
  expect_transparent(gore);

  const RgbaImage wide = noisy_strip(2000, 1);
  // A lone row gets the top factor, held up to 0.001: 10 columns give 0 pixels, 2000 give 2.
  expect_rows(_warp_worker(task(wide, "cos")), wide, 2, {{0, 2}});
}

TEST(StripWarp, OnePixelWideStrip) {
  const RgbaImage strip = noisy_strip(1, 5);
  // Even the middle row, at factor 1.0, is only one pixel wide and so below the default minimum.
  const RgbaImage dropped = _warp_worker(task(strip, "cos"));
  EXPECT_EQ(dropped.width, 1);
  EXPECT_EQ(dropped.height, 5);
  expect_transparent(dropped);

  WarpTask t = task(strip, "cos");
  t.min_row_width = 1;
  EXPECT_EQ(_warp_worker(t), strip);
}

// Odd canvas, even row: half a column left of the middle; even canvas, odd
// row: half a column right.
TEST(StripWarp, RowsOfOtherParityCentreByIntegerDivision) {
  const RgbaImage odd = noisy_strip(9, 3);
  WarpTask t = task(odd, "frustum");
  t.f_top = 1.0;
  t.f_bottom = 0.0;  // middle row 4.5 -> 4 pixels
  // 9 / 2 - 4 / 2 = 2 leaves two columns on the left and three on the right.
  expect_rows(_warp_worker(t), odd, 9, {{0, 9}, {2, 4}, {0, 9}});

  const RgbaImage even = noisy_strip(10, 3);
  t = task(even, "frustum");
  t.f_top = 1.0;
  t.f_bottom = -0.3;  // middle row 3.5 -> 3 pixels
  // 10 / 2 - 3 / 2 = 4 leaves four columns on the left and three on the right.
  expect_rows(_warp_worker(t), even, 10, {{0, 10}, {4, 3}, {0, 10}});
}

TEST(StripWarp, StripWithoutPixelsFails) {
  const struct {
    int width;
    int height;
    const char* message;
  } cases[] = {
      {0, 480, "cannot warp an empty strip (0 x 480 pixels)"},
      {640, 0, "cannot warp an empty strip (640 x 0 pixels)"},
      {0, 0, "cannot warp an empty strip (0 x 0 pixels)"},
  };
  for (const auto& c : cases) {
    WarpTask t = task(RgbaImage(c.width, c.height), "cos");
    try {
      _warp_worker(t);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(StripWarp, StripWhoseBufferDoesNotMatchItsSizeFails) {
  RgbaImage strip = noisy_strip(3, 2);
  // A 3 x 2 strip needs 24 bytes; with 20 the last pixel is missing.
  strip.pixels.resize(20);
  EXPECT_THROW(_warp_worker(task(strip, "cos")), std::invalid_argument);
}

// The warp resizes runs of rows that share a width in one OpenCV call; the
// result must match one call per row to the bit.
TEST(StripWarp, GroupedRowsMatchOneResizePerRow) {
  const struct {
    int width;
    int height;
    const char* mode;
  } cases[] = {{7, 300, "cos"}, {64, 257, "hex_curve"}, {667, 400, "cos"}, {120, 200, "exp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
    const RgbaImage strip = noisy_strip(c.width, c.height, static_cast<unsigned>(c.width));
    WarpTask t = task(strip, c.mode);
    t.min_row_width = 1;
    const RgbaImage gore = _warp_worker(t);

    std::vector<double> y(static_cast<std::size_t>(c.height));
    for (int i = 0; i < c.height; ++i) y[i] = i * (1.0 / (c.height - 1));
    // Set to exactly 1.0, because the product above may round to a value just beside it.
    y.back() = 1.0;
    // These arguments have to equal the defaults that t keeps, or the expected widths no longer
    // describe the gore.
    std::vector<double> scales = warp_curve_np(y, c.mode, 1.0, 0.0, 0.3, 0.7, 0.5, 0.3, false, 1.0, 1.0, 1.0);
    for (double& s : scales) s = std::clamp(s, 0.001, 2.0);
    const int gore_width =
        std::max(1, static_cast<int>(c.width * *std::max_element(scales.begin(), scales.end())));
    ASSERT_EQ(gore.width, gore_width);
    int shared = 0;
    for (int row = 0; row < c.height; ++row) {
      const int w = std::max(1, static_cast<int>(c.width * scales[row]));
      // Counts rows as wide as the row above. Without enough of them the test would pass without
      // reaching the grouped resize.
      if (row > 0 && w == std::max(1, static_cast<int>(c.width * scales[row - 1]))) ++shared;
      expect_row(gore, strip, row, gore_width / 2 - w / 2, w);
    }
    EXPECT_GE(shared, 10) << "too few runs of equal widths to exercise the grouping";
  }
}

}  // namespace
}  // namespace orvelin
