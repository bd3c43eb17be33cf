/*
 * Checks colour lookup, solid fills, masked pasting, compositing and the RGB export on generated
 * images. The two blends follow different rules, which the expected values spell out:
 * paste_with_alpha_mask mixes all four bands by the pasted pixel's alpha, the sheet's own alpha
 * included, while composite_over works on straight alpha and keeps an opaque bottom opaque. Random
 * input comes from fixed seeds, so a failure can be repeated. The tests share helpers and one
 * constant but no changing state.
 */
#include "imaging/composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace orvelin {
namespace {

Rgba pixel(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void set_pixel(RgbaImage& image, int x, int y, Rgba c) {
  std::uint8_t* p = image.at(x, y);
  p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

// The alpha bytes are noise too; callers that need a set alpha overwrite every fourth byte, from
// index 3 on.
RgbaImage random_image(int w, int h, unsigned seed) {
  RgbaImage image(w, h);
  std::mt19937 rng(seed);
  for (auto& v : image.pixels) v = static_cast<std::uint8_t>(rng());
  return image;
}

// White but fully transparent. Its colour still counts in a paste, since the bands are mixed one
// by one: black of alpha 128 on it gives 127, not 0.
constexpr Rgba kFreshSheet{255, 255, 255, 0};

TEST(ColorFromName, KeywordsAnyCaseAndHexForms) {
  struct Case {
    const char* name;
    std::optional<Rgba> expected;
  };
  // The hash forms take three or six digits, and a short digit is doubled, so #AbC is aa, bb, cc.
  // The last name repeats a keyword and so begins with one, which must not count as a match.
  const Case cases[] = {
      {"green", Rgba{0, 128, 0, 255}},
      {"Green", Rgba{0, 128, 0, 255}},
      {"GREEN", Rgba{0, 128, 0, 255}},
      {"white", Rgba{255, 255, 255, 255}},
      {"black", Rgba{0, 0, 0, 255}},
      {"red", Rgba{255, 0, 0, 255}},
      {"blue", Rgba{0, 0, 255, 255}},
      {"aliceblue", Rgba{240, 248, 255, 255}},
      {"yellowgreen", Rgba{154, 205, 50, 255}},
      {"LightGoldenrodYellow", Rgba{250, 250, 210, 255}},
      {"grey", Rgba{128, 128, 128, 255}},
      {"#00f", Rgba{0, 0, 255, 255}},
      {"#AbC", Rgba{0xaa, 0xbb, 0xcc, 255}},
      {"#ff8000", Rgba{255, 128, 0, 255}},
      {"#FF8000", Rgba{255, 128, 0, 255}},
      {"", std::nullopt},
      {"transparent", std::nullopt},
      {"greenish", std::nullopt},
      {" red", std::nullopt},
      {"#12", std::nullopt},
      {"#1234", std::nullopt},
      {"#12345g", std::nullopt},
      {"00f", std::nullopt},
      {"lightgoldenrodyellowlightgoldenrodyellow", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(color_from_name(c.name), c.expected) << '"' << c.name << '"';
  }
}

TEST(SolidImage, FillsEveryPixelAndRejectsNegativeSizes) {
  const RgbaImage image = solid_image(3, 2, Rgba{1, 2, 3, 4});
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(image, x, y), (Rgba{1, 2, 3, 4}));
  }
  EXPECT_THROW(solid_image(-1, 2, Rgba{}), std::invalid_argument);
}

TEST(PasteWithAlphaMask, OnAFreshSheet) {
  struct Case {
    Rgba gore, expected;
  };
  // In the last row, red of alpha 1 leaves green at 0 + 255 * 254 / 255 = 254, and the alpha, 1 *
  // 1 / 255, rounds to 0.
  const Case cases[] = {
      {{10, 20, 30, 255}, {10, 20, 30, 255}},  // opaque: copied unchanged
      {{10, 20, 30, 0}, kFreshSheet},          // transparent: sheet untouched
      {{0, 0, 0, 128}, {127, 127, 127, 64}},   // 255 * 127 / 255 and 128 * 128 / 255 = 64.25
      {{255, 0, 0, 1}, {255, 254, 254, 0}},
  };
  for (const Case& c : cases) {
    RgbaImage sheet = solid_image(1, 1, kFreshSheet);
    paste_with_alpha_mask(sheet, solid_image(1, 1, c.gore), 0, 0);
    EXPECT_EQ(pixel(sheet, 0, 0), c.expected)
        << int(c.gore.r) << "," << int(c.gore.g) << "," << int(c.gore.b) << "," << int(c.gore.a);
  }
}

// Every alpha, on a sheet that is neither white nor transparent: each band,
// alpha included, is src * a / 255 + dst * (1 - a / 255) rounded to nearest.
TEST(PasteWithAlphaMask, MixesEveryBandByTheMaskAlpha) {
  // The x coordinate doubles as the gore's alpha, so 256 columns cover each value once a row, with
  // fresh random colours in the second row.
  RgbaImage gore(256, 2);
  RgbaImage sheet(256, 2);
  std::mt19937 rng(3);
  for (int y = 0; y < 2; ++y) {
    for (int a = 0; a < 256; ++a) {
      set_pixel(gore, a, y,
                Rgba{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(a)});
      set_pixel(sheet, a, y,
                Rgba{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
    }
  }
  // Pastes into a copy, since the expected values need the sheet as it was.
  RgbaImage result = sheet;
  paste_with_alpha_mask(result, gore, 0, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 256; ++x) {
      for (int band = 0; band < 4; ++band) {
        const double a = gore.at(x, y)[3] / 255.0;
        const double want = gore.at(x, y)[band] * a + sheet.at(x, y)[band] * (1 - a);
        // Exact, with no ties to settle: the mix is a whole number over 255, which is odd, so it
        // never falls halfway between two integers.
        EXPECT_EQ(result.at(x, y)[band], std::lround(want)) << "alpha " << x << " band " << band;
      }
    }
  }
}

TEST(PasteWithAlphaMask, DropsWhatFallsOutsideTheSheet) {
  const RgbaImage gore = solid_image(3, 2, Rgba{9, 8, 7, 255});
  struct Case {
    int x, y;
    std::vector<std::pair<int, int>> covered;  // sheet pixels the gore reaches
  };
  // The gore is 3 x 2 and the sheet 4 x 2. At (-2, 1) the gore spans x from -2 to 0 and y from 1
  // to 2, so it reaches sheet pixel (0, 1) alone.
  const Case cases[] = {
      {3, 0, {{3, 0}, {3, 1}}},  // past the right edge
      {-2, 1, {{0, 1}}},         // past the left and bottom edges
      {1, -1, {{1, 0}, {2, 0}, {3, 0}}},
      {4, 0, {}},  // entirely outside
      {-3, 0, {}},
      {0, 2, {}},
  };
  for (const Case& c : cases) {
    RgbaImage sheet = solid_image(4, 2, kFreshSheet);
    paste_with_alpha_mask(sheet, gore, c.x, c.y);
    RgbaImage expected = solid_image(4, 2, kFreshSheet);
    for (auto [x, y] : c.covered) set_pixel(expected, x, y, Rgba{9, 8, 7, 255});
    // The whole sheet is compared, so a pixel written outside the covered list fails too.
    EXPECT_EQ(sheet, expected) << "at " << c.x << "," << c.y;
  }
}

// Where the top is transparent the result is exactly the background, where
// it is opaque exactly the top; the wide case goes to pixman in pieces.
TEST(CompositeOver, TransparentTopGivesTheBottomAndOpaqueTopGivesTheTop) {
  struct Case {
    int w, h;
  };
  for (const Case& c : {Case{17, 5}, Case{40000, 2}}) {
    RgbaImage top = random_image(c.w, c.h, 5);
    // Pixels whose index is divisible by 3 become transparent and the others opaque. The
    // transparent ones keep their random colour, which must not show in the result.
    for (std::size_t i = 3; i < top.pixels.size(); i += 4) top.pixels[i] = (i / 4) % 3 ? 255 : 0;
    RgbaImage bottom = random_image(c.w, c.h, 6);
    for (std::size_t i = 3; i < bottom.pixels.size(); i += 4) bottom.pixels[i] = 255;
    const RgbaImage out = composite_over(top, bottom);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
      // Finds the alpha byte of the pixel that owns byte i: for byte 6 it is 6 / 4 * 4 + 3 = 7.
      const bool opaque = top.pixels[i / 4 * 4 + 3] == 255;
      ASSERT_EQ(out.pixels[i], opaque ? top.pixels[i] : bottom.pixels[i]) << c.w << " wide, byte " << i;
    }
  }
  const RgbaImage clear = solid_image(4, 4, Rgba{9, 9, 9, 0});
  const RgbaImage green = solid_image(4, 4, *color_from_name("green"));
  EXPECT_EQ(composite_over(clear, green), green);
}

TEST(CompositeOver, OverAnOpaqueBackgroundEverythingIsOpaque) {
  const RgbaImage out = composite_over(random_image(64, 64, 8), solid_image(64, 64, Rgba{255, 0, 0, 255}));
  for (std::size_t i = 3; i < out.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i], 255) << "pixel " << i / 4;
}

TEST(CompositeOver, TranslucentPixelsMix) {
  struct Case {
    Rgba top, bottom, expected;
  };
  const Case cases[] = {
      // Half of red over blue.
      {{255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},
      // Straight alpha: out_a = 0.5 + 0.5 * 0.5, colour (255 * 0.5) / 0.75.
      {{255, 255, 255, 128}, {0, 0, 0, 128}, {170, 170, 170, 192}},
      // A transparent bottom takes the top as it is.
      {{40, 80, 120, 200}, {0, 0, 0, 0}, {40, 80, 120, 200}},
  };
  for (const Case& c : cases) {
    const Rgba out = pixel(composite_over(solid_image(1, 1, c.top), solid_image(1, 1, c.bottom)), 0, 0);
    // One step of tolerance leaves room for rounding. In the second case the alpha is 128 + 128 *
    // 127 / 255 = 191.75 and the colour 255 * 128 / 191.75 = 170.2.
    EXPECT_NEAR(out.r, c.expected.r, 1);
    EXPECT_NEAR(out.g, c.expected.g, 1);
    EXPECT_NEAR(out.b, c.expected.b, 1);
    EXPECT_NEAR(out.a, c.expected.a, 1);
  }
}

TEST(CompositeOver, RequiresTheSameSize) {
  // Both images have 6 pixels, so comparing buffer sizes alone would not catch this.
  EXPECT_THROW(composite_over(RgbaImage(3, 2), RgbaImage(2, 3)), std::invalid_argument);
}

TEST(ToRgbBytes, DropsAlpha) {
  RgbaImage image(2, 1);
  image.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  // The colours come out unscaled by alpha: 1, 2, 3 stay as they are under an alpha of 4.
  EXPECT_EQ(to_rgb_bytes(image), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
}

}  // namespace
}  // namespace orvelin
