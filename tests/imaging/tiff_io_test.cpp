/*
 * Checks how ImageFile reads TIFF: the resolution it declares, the raw tags it keeps beside it,
 * and the pixels it returns. Ordinary files come from make_tiff, which takes a list of TiffPage
 * descriptions, while hand_made_tiff takes raw directory entries for files that are odd or
 * damaged. Each file is opened from memory, and its tags and pixels are then compared with values
 * written out in the tests. Opening and decoding are separate steps, so a file can open normally
 * and still be refused when its pixels are requested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "imaging/image_file.h"
#include "tests/imaging/codec_fixtures.h"

namespace orvelin {
namespace {

using fixtures::Bytes;
using fixtures::RawEntry;

constexpr auto kRational = TiffValueKind::rational;

// Builds the expected raw value of a rational tag. Numerator and denominator stay apart, so 300/0
// can be compared without dividing.
TiffTagValue ratio(double numerator, double denominator) { return {kRational, numerator, denominator}; }

// An empty argument leaves that tag out of the page. Size and pixels keep the defaults of
// TiffPage.
fixtures::TiffPage grey_page(std::optional<float> x, std::optional<float> y, std::optional<int> unit) {
  fixtures::TiffPage page;
  page.x_resolution = x, page.y_resolution = y, page.resolution_unit = unit;
  return page;
}

// Stores the low byte first, as in a little-endian TIFF: 300 is 0x012c and becomes 2c 01.
Bytes u16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }

TEST(TiffDecodeTest, DeclaresTheResolutionAndKeepsTheRawTags) {
  struct Case {
    const char* name;
    Bytes file;
    // The declared value is worked out from the raw ones below. It can be empty while they are
    // filled, because an unusable resolution is still reported as stored.
    std::optional<Dpi> declared;
    std::optional<TiffTagValue> raw_x;
    std::optional<TiffTagValue> raw_y;
    std::optional<std::uint16_t> raw_unit;
  };
  using fixtures::hand_made_tiff;
  using fixtures::make_tiff;
  using fixtures::rational;
  // Raw entries read as tag, type, count and value bytes; 282 and 283 are the x and y resolution
  // and 296 is the unit. A missing resolution counts as 1 and a missing unit as inches, so 96 and
  // 120 alone give 96 x 120. Centimetres are multiplied by 2.54, so 118 gives 299.72. A zero, a
  // zero denominator or a value that is no number on one axis leaves nothing declared for either.
  // In the last case the value bytes are an offset, 65535, beyond the end of the file.
  const Case cases[] = {
      {"no resolution tags", make_tiff({grey_page({}, {}, {})}), Dpi{1, 1}, {}, {}, {}},
      {"inches", make_tiff({grey_page(300, 150, RESUNIT_INCH)}), Dpi{300, 150}, ratio(300, 1), ratio(150, 1),
       2},
      {"centimetres", make_tiff({grey_page(118, 118, RESUNIT_CENTIMETER)}), Dpi{299.72, 299.72},
       ratio(118, 1), ratio(118, 1), 3},
      {"no absolute unit", make_tiff({grey_page(150, 150, RESUNIT_NONE)}), std::nullopt, ratio(150, 1),
       ratio(150, 1), 1},
      // libtiff writes tags 282 and 283 together, so this one is made by hand.
      {"a missing tag counts as 1",
       hand_made_tiff({{282, 5, 1, rational(200, 1)}, {296, 3, 1, u16(2)}}),
       Dpi{200, 1},
       ratio(200, 1),
       {},
       2},
      {"zero resolution", make_tiff({grey_page(0, 300, RESUNIT_INCH)}), std::nullopt, ratio(0, 1),
       ratio(300, 1), 2},
      {"unknown unit",
       hand_made_tiff({{282, 5, 1, rational(300, 1)}, {296, 3, 1, u16(7)}}),
       std::nullopt,
       ratio(300, 1),
       {},
       7},
      {"zero denominator, no absolute unit",
       hand_made_tiff({{282, 5, 1, rational(300, 0)}, {296, 3, 1, u16(1)}}),
       std::nullopt,
       ratio(300, 0),
       {},
       1},
      {"zero denominator in inches",
       hand_made_tiff({{282, 5, 1, rational(300, 0)}, {296, 3, 1, u16(2)}}),
       std::nullopt,
       ratio(300, 0),
       {},
       2},
      {"zero denominator, no unit tag",
       hand_made_tiff({{283, 5, 1, rational(72, 0)}}),
       std::nullopt,
       {},
       ratio(72, 0),
       {}},
      {"plain numbers",
       hand_made_tiff({{282, 3, 1, u16(96)}, {283, 4, 1, {120, 0, 0, 0}}}),
       Dpi{96, 120},
       TiffTagValue{TiffValueKind::number, 96, 1},
       TiffTagValue{TiffValueKind::number, 120, 1},
       {}},
      {"text is no number",
       hand_made_tiff({{282, 2, 4, {'3', '0', '0', 0}}}),
       std::nullopt,
       TiffTagValue{TiffValueKind::not_a_number, 0, 1},
       {},
       {}},
      {"value outside the file",
       hand_made_tiff({{282, 5, 1, {0xff, 0xff, 0, 0}}}),
       std::nullopt,
       TiffTagValue{TiffValueKind::not_a_number, 0, 1},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageFile file = ImageFile::from_memory(c.file);
    ASSERT_EQ(file.format(), ImageFormat::tiff);
    const std::optional<Dpi> dpi = file.declared_dpi();
    ASSERT_EQ(dpi.has_value(), c.declared.has_value());
    if (dpi) {
      EXPECT_DOUBLE_EQ(dpi->x, c.declared->x);
      EXPECT_DOUBLE_EQ(dpi->y, c.declared->y);
    }
    // The tag structure exists for every TIFF here, even one without resolution tags, where its
    // members are empty instead. The assertion also protects the dereferences that follow.
    ASSERT_TRUE(file.tiff_tags().has_value());
    EXPECT_EQ(file.tiff_tags()->x_resolution, c.raw_x);
    EXPECT_EQ(file.tiff_tags()->y_resolution, c.raw_y);
    EXPECT_EQ(file.tiff_tags()->resolution_unit, c.raw_unit);
    // An unusable resolution must not stop the pixels from being decoded.
    EXPECT_EQ(file.to_rgba().width, file.width());
  }
}

TEST(TiffDecodeTest, OtherFormatsCarryNoTiffTags) {
  fixtures::PngSpec png;
  png.rows = {1, 2, 3, 4};
  // The whole structure is absent here, unlike a TIFF without resolution tags, which has one with
  // empty members.
  EXPECT_FALSE(ImageFile::from_memory(fixtures::make_png(png)).tiff_tags().has_value());
}

// Pixels come in their stored order, whatever the orientation tag says, and
// with straight alpha, whichever way libtiff is asked to read them.
TEST(TiffDecodeTest, ReadsLayoutsAsStoredWithStraightAlpha) {
  struct Case {
    const char* name;
    fixtures::TiffPage page;
    Bytes expected;
    // Largest difference allowed per band; 0 demands the exact bytes.
    int tolerance;
  };
  std::vector<Case> cases;
  {
    fixtures::TiffPage p;  // 2 x 2 grey
    // Obeying the bottom-left tag would flip the rows and put 30, 40 ahead of 10, 20.
    p.orientation = ORIENTATION_BOTLEFT, p.pixels = {10, 20, 30, 40};
    cases.push_back(
        {"grey, bottom-up tag", p, {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255}, 0});
  }
  {
    fixtures::TiffPage p;
    p.photometric = PHOTOMETRIC_PALETTE, p.orientation = ORIENTATION_BOTRIGHT, p.pixels = {0, 1, 1, 0};
    // The map holds 256 red values, then 256 green, then 256 blue, each of 16 bits. Index 256 + 1
    // is therefore the green of entry 1, and 65535 comes out as 255.
    p.colormap.assign(3 * 256, 0);
    p.colormap[0] = 65535;        // entry 0: red
    p.colormap[256 + 1] = 65535;  // entry 1: green
    cases.push_back({"palette, bottom-right tag",
                     p,
                     {255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255},
                     0});
  }
  {
    fixtures::TiffPage p;
    p.width = 2, p.height = 1, p.samples = 4, p.photometric = PHOTOMETRIC_RGB;
    // Low alpha exposes a detour through premultiplied colours: 9 at alpha 3 would shrink to 9 * 3
    // / 255, round to 0, and could not be restored.
    p.extra_samples = {EXTRASAMPLE_UNASSALPHA}, p.pixels = {200, 100, 50, 128, 9, 8, 7, 3};
    cases.push_back({"RGB with straight alpha", p, p.pixels, 0});
  }
  {
    fixtures::TiffPage p;
    // The 16-pixel tile is larger than the 2 x 1 picture, so its padding must not reach the
    // output.
    p.width = 2, p.height = 1, p.samples = 4, p.photometric = PHOTOMETRIC_RGB, p.tile = 16;
    p.extra_samples = {EXTRASAMPLE_UNASSALPHA}, p.pixels = {200, 100, 50, 128, 9, 8, 7, 0};
    // The colour under alpha 0 is kept too.
    cases.push_back({"tiled RGB with straight alpha", p, p.pixels, 0});
  }
  // A fourth sample not marked as alpha is ignored, so pixels storing 128 and 0 there still come
  // out opaque. Strips and tiles must agree on this.
  for (const bool tiled : {false, true}) {
    fixtures::TiffPage p;
    p.width = 2, p.height = 1, p.samples = 4, p.photometric = PHOTOMETRIC_RGB, p.tile = tiled ? 16 : 0;
    p.extra_samples = {EXTRASAMPLE_UNSPECIFIED}, p.pixels = {200, 100, 50, 128, 9, 8, 7, 0};
    cases.push_back(
        {tiled ? "tiled RGB with an unspecified extra sample" : "RGB with an unspecified extra sample",
         p,
         {200, 100, 50, 255, 9, 8, 7, 255},
         0});
  }
  {
    fixtures::TiffPage p;
    p.width = 2, p.height = 1, p.samples = 2, p.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    // Grey spreads to three bands and is not scaled by alpha: 90 at alpha 60 stays 90, where
    // premultiplying would give 21.
    p.pixels = {70, 255, 90, 60};
    cases.push_back({"grey with alpha", p, {70, 70, 70, 255, 90, 90, 90, 60}, 0});
  }
  {
    fixtures::TiffPage p;
    p.width = 1, p.height = 1, p.samples = 3, p.bits = 16, p.photometric = PHOTOMETRIC_RGB;
    p.pixels = {0xff, 0x01, 0x00, 0xff, 0xff, 0xff};  // little-endian 0x01ff, 0xff00, 0xffff
    // The tolerance of 1 accepts both usual ways to reach 8 bits. For 0x01ff, dividing by 257
    // gives 2 and taking the high byte gives 1; for 0xff00 they give 254 and 255.
    cases.push_back({"16-bit RGB", p, {2, 254, 255, 255}, 1});
  }
  {
    fixtures::TiffPage p;
    p.width = 2, p.height = 1, p.photometric = PHOTOMETRIC_MINISWHITE, p.pixels = {0, 255};
    cases.push_back({"white is zero", p, {255, 255, 255, 255, 0, 0, 0, 255}, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = fixtures::decode(fixtures::make_tiff({c.page}));
    ASSERT_EQ(image.width, c.page.width);
    ASSERT_EQ(image.height, c.page.height);
    // The loop below indexes both arrays by the expected length, so a mismatch has to end the test
    // here.
    ASSERT_EQ(image.pixels.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NEAR(image.pixels[i], c.expected[i], c.tolerance) << i;
  }
}

// A damaged directory can claim thousands of samples a pixel; libtiff would
// then ask for one strip of 64 GiB for this megapixel.
TEST(TiffDecodeTest, RefusesStripsLargerThanItsPixelsCanFill) {
  // Tag 277 claims 65534 samples a pixel. At one byte each, a strip covering 1024 x 1024 pixels
  // takes 65534 * 1048576 = 68717379584 bytes, the figure in the message. Opening must still
  // succeed, since only decoding needs the strip.
  const ImageFile file = ImageFile::from_memory(
      fixtures::hand_made_tiff({{259, 3, 1, u16(COMPRESSION_ADOBE_DEFLATE)}, {277, 3, 1, u16(65534)}}, 1024,
                               1024),
      "bands.tif");
  // Only ImageDecodeError is caught, so a failed allocation surfacing as another exception would
  // also fail the test.
  try {
    file.to_rgba();
    ADD_FAILURE() << "decoded";
  } catch (const ImageDecodeError& e) {
    EXPECT_STREQ(
        e.what(),
        "cannot decode image file bands.tif: its strips of 68717379584 bytes are more than its pixels "
        "can fill");
  }
}

TEST(TiffDecodeTest, OpensTheFirstPageOfSeveral) {
  fixtures::TiffPage first = grey_page(300, 300, RESUNIT_INCH);
  first.width = 3, first.height = 1, first.pixels = {1, 2, 3};
  // The second page differs in both size and resolution, so taking either from the wrong page
  // would show.
  fixtures::TiffPage second = grey_page(72, 72, RESUNIT_INCH);
  second.width = 5, second.height = 4;
  const ImageFile file = ImageFile::from_memory(fixtures::make_tiff({first, second}));
  EXPECT_EQ(file.declared_dpi(), (Dpi{300, 300}));
  const RgbaImage image = file.to_rgba();
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 1);
  EXPECT_EQ(image.pixels, (Bytes{1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255}));
}

}  // namespace
}  // namespace orvelin
