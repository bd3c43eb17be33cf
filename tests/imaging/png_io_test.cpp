/*
 * Checks PNG decoding and encoding with files built in memory. Decoding runs a table of PngSpec
 * layouts through make_png and fixtures::decode and compares the RGBA bytes exactly. Encoding goes
 * through encode(), which gathers the pieces that encode_png hands out; read_facts() then reads
 * the header with libpng directly, and fixtures::decode brings the pixels back for comparison.
 * Random content comes from generators with fixed seeds, so runs repeat exactly.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "imaging/image_encode.h"
#include "imaging/image_file.h"
#include "tests/imaging/codec_fixtures.h"

namespace orvelin {
namespace {

using fixtures::Bytes;

// Flattens the pixels in the order given, four bytes each, which is the layout of
// RgbaImage::pixels, so expectations compare with it directly.
Bytes pixels_of(std::initializer_list<std::array<std::uint8_t, 4>> list) {
  Bytes out;
  for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct DecodeCase {
  const char* name;
  fixtures::PngSpec spec;
  Bytes expected;  // RGBA, row by row
};

// Each block starts from a fresh spec, so a palette or colour key set for one case cannot leak
// into the next.
std::vector<DecodeCase> decode_cases() {
  std::vector<DecodeCase> cases;
  {
    fixtures::PngSpec s;
    s.width = 2, s.color_type = PNG_COLOR_TYPE_GRAY, s.rows = {0, 200};
    cases.push_back(
        {"grey to all three bands, opaque", s, pixels_of({{0, 0, 0, 255}, {200, 200, 200, 255}})});
  }
  {
    fixtures::PngSpec s;
    s.width = 2, s.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, s.rows = {10, 128, 250, 0};
    cases.push_back({"grey and alpha", s, pixels_of({{10, 10, 10, 128}, {250, 250, 250, 0}})});
  }
  {
    fixtures::PngSpec s;
    // The rows hold palette indices. Index 0 picks red with alpha 0, and the red is still expected
    // in the output: full transparency does not wipe the colour.
    s.width = 3, s.color_type = PNG_COLOR_TYPE_PALETTE, s.rows = {0, 1, 2};
    s.palette = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    s.palette_alpha = {0, 100};  // the third entry has no tRNS value: opaque
    cases.push_back(
        {"palette with tRNS", s, pixels_of({{255, 0, 0, 0}, {0, 0, 255, 100}, {0, 255, 0, 255}})});
  }
  {
    fixtures::PngSpec s;
    // Indices are packed from the high bits down: 0b00011011 splits into 00, 01, 10 and 11, so one
    // byte fills four pixels.
    s.width = 4, s.color_type = PNG_COLOR_TYPE_PALETTE, s.bit_depth = 2, s.rows = {0b00011011};
    s.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    cases.push_back(
        {"2-bit palette", s, pixels_of({{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 11, 12, 255}})});
  }
  {
    fixtures::PngSpec s;
    s.width = 2, s.color_type = PNG_COLOR_TYPE_RGB, s.rows = {1, 2, 3, 4, 5, 6};
    // The fields are palette index, red, green, blue and grey; an RGB file is matched on the
    // middle three. The matching pixel gets alpha 0 and keeps its colour.
    s.colour_key = png_color_16{0, 1, 2, 3, 0};
    cases.push_back({"RGB colour key", s, pixels_of({{1, 2, 3, 0}, {4, 5, 6, 255}})});
  }
  {
    fixtures::PngSpec s;
    // 0x1234 and 0x1235 both scale to 18, so comparing after scaling would clear both pixels
    // instead of just the first.
    s.width = 2, s.color_type = PNG_COLOR_TYPE_GRAY, s.bit_depth = 16, s.rows = {0x12, 0x34, 0x12, 0x35};
    s.colour_key = png_color_16{0, 0, 0, 0, 0x1234};
    // The key matches the 16-bit value exactly, not its 8-bit scaling.
    cases.push_back({"16-bit grey colour key", s, pixels_of({{18, 18, 18, 0}, {18, 18, 18, 255}})});
  }
  {
    fixtures::PngSpec s;
    s.width = 1, s.color_type = PNG_COLOR_TYPE_RGB_ALPHA, s.bit_depth = 16;
    // Scaled, not truncated: 0x01ff gives 2 (not 1), 0xff00 gives 254 (not 255).
    s.rows = {0x01, 0xff, 0xff, 0x00, 0xff, 0xff, 0x80, 0x00};
    // Scaling divides by 257 and rounds, so the alpha 0x8000 gives 32768 / 257 = 127.502, which
    // becomes 128.
    cases.push_back({"16-bit scaled to 8", s, pixels_of({{2, 254, 255, 128}})});
  }
  {
    fixtures::PngSpec s;
    // At 3 x 3 the second and third Adam7 passes hold no pixels, so the decoder must cope with
    // empty passes. Red, green and alpha differ in each pixel, so a misplaced one shows.
    s.width = 3, s.height = 3, s.interlaced = true;
    for (int i = 0; i < 9; ++i)
      s.rows.insert(s.rows.end(), {std::uint8_t(i), std::uint8_t(20 * i), 7, std::uint8_t(255 - i)});
    cases.push_back({"interlaced RGBA", s, s.rows});
  }
  return cases;
}

TEST(PngDecodeTest, ConvertsEveryLayoutToStraightRgba) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = fixtures::decode(fixtures::make_png(c.spec));
    EXPECT_EQ(image.width, c.spec.width);
    EXPECT_EQ(image.height, c.spec.height);
    EXPECT_EQ(image.pixels, c.expected);
  }
}

// pHYs counts pixels per metre, and multiplying by 0.0254 gives dpi: 2835 becomes 72.009, not a
// rounded 72. With an unknown unit the numbers state an aspect ratio alone, so no resolution is
// declared.
TEST(PngDecodeTest, DeclaresTheResolutionOfAPhysChunkInMetres) {
  struct Case {
    std::optional<std::pair<png_uint_32, int>> phys;
    std::optional<Dpi> expected;
  };
  const Case cases[] = {
      {std::pair(2835u, PNG_RESOLUTION_METER), Dpi{72.009, 72.009}},
      {std::pair(11811u, PNG_RESOLUTION_METER), Dpi{299.9994, 299.9994}},
      {std::pair(2835u, PNG_RESOLUTION_UNKNOWN), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    fixtures::PngSpec spec;
    spec.rows = {1, 2, 3, 4};
    spec.phys = c.phys;
    const std::optional<Dpi> dpi = ImageFile::from_memory(fixtures::make_png(spec)).declared_dpi();
    ASSERT_EQ(dpi.has_value(), c.expected.has_value());
    if (dpi) {
      EXPECT_DOUBLE_EQ(dpi->x, c.expected->x);
      EXPECT_DOUBLE_EQ(dpi->y, c.expected->y);
    }
  }
}

TEST(PngDecodeTest, TruncatedFileFailsCleanly) {
  fixtures::PngSpec spec;
  spec.width = 64, spec.height = 64;
  // Random bytes hardly compress, so the image data dwarfs the headers and the cut at half the
  // size falls inside it. Opening must still work, and to_rgba() is the call that has to throw.
  std::mt19937 noise(1);
  for (int i = 0; i < 64 * 64 * 4; ++i) spec.rows.push_back(static_cast<std::uint8_t>(noise()));
  Bytes bytes = fixtures::make_png(spec);
  bytes.resize(bytes.size() / 2);
  const ImageFile file = ImageFile::from_memory(bytes, "cut.png");
  try {
    file.to_rgba();
    FAIL() << "decoded a truncated file";
  } catch (const ImageDecodeError& e) {
    EXPECT_STREQ(e.what(), "cannot decode image file cut.png: the file ends early (truncated data)");
  }
}

// ---- Encoding ---------------------------------------------------------------

Bytes encode(const RgbaImage& image, Dpi dpi) {
  // Pieces are appended as they arrive, so the encoder has to deliver the stream from front to
  // back.
  Bytes out;
  encode_png(image, dpi,
             [&](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
  return out;
}

// What libpng itself reads from a file's header.
struct PngFacts {
  int color_type = -1;
  int bit_depth = -1;
  // Pixels per metre; empty without a pHYs chunk and also when its unit is not the metre.
  std::optional<std::pair<png_uint_32, png_uint_32>> phys;
};

PngFacts read_facts(const Bytes& bytes) {
  PngFacts facts;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Cursor {
    const Bytes* bytes;
    size_t pos;
  } cursor{&bytes, 0};
  // libpng takes a plain function pointer, so the lambda cannot capture. The cursor travels
  // through the io pointer instead and has to stay alive until reading is done.
  png_set_read_fn(png, &cursor, [](png_structp p, png_bytep out, size_t n) {
    auto* c = static_cast<Cursor*>(png_get_io_ptr(p));
    std::memcpy(out, c->bytes->data() + c->pos, n);
    c->pos += n;
  });
  // Reads up to the first IDAT chunk. pHYs has to come before that, so it is known from here on.
  png_read_info(png, info);
  facts.color_type = png_get_color_type(png, info);
  facts.bit_depth = png_get_bit_depth(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) facts.phys = std::pair(x, y);
  png_destroy_read_struct(&png, &info, nullptr);
  return facts;
}

// A sheet-like picture: a gradient with noise inside a transparent margin.
RgbaImage sheet(int width, int height, unsigned seed) {
  RgbaImage image(width, height);
  std::mt19937 noise(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.at(x, y);
      // A tenth of the width on either side: at 1500 pixels, columns 0 to 149 and 1350 to 1499.
      const bool margin = x < width / 10 || x >= width - width / 10;
      p[0] = static_cast<std::uint8_t>(x * 255 / width + noise() % 8);
      // The sum can pass 255 and then wraps in the cast: in the last row of 1200, 254 + 7 = 261 is
      // stored as 5.
      p[1] = static_cast<std::uint8_t>(y * 255 / height + noise() % 8);
      p[2] = static_cast<std::uint8_t>(noise() % 4);
      p[3] = margin ? 0 : static_cast<std::uint8_t>(255 - noise() % 2);
      // Zeroed colours give the margin long runs of equal bytes beside the noisy middle.
      if (margin) p[0] = p[1] = p[2] = 0;
    }
  }
  return image;
}

TEST(PngEncodeTest, RoundTripIsExactWithColourType6AndBitDepth8) {
  RgbaImage image(5, 3);
  // Steps of 37 that wrap at 256 make neighbouring bytes differ. The alphas 0 and 1 set below sit
  // on colours such as 0, 37, 74, which premultiplying on the way would destroy.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37);
  image.at(0, 0)[3] = 0;
  image.at(4, 2)[3] = 1;
  const Bytes bytes = encode(image, Dpi{300, 300});
  const PngFacts facts = read_facts(bytes);
  EXPECT_EQ(facts.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(facts.bit_depth, 8);
  EXPECT_EQ(fixtures::decode(bytes), image);
}

TEST(PngEncodeTest, WritesTheResolutionAsPixelsPerMetre) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    Dpi dpi;
    std::optional<std::pair<png_uint_32, png_uint_32>> phys;
  };
  // Dividing by 0.0254 and rounding gives 11811.02, so 11811, for 300 dpi and 3779.5, so 3780, for
  // 96. Zero is written as it stands. One unusable axis drops the whole chunk: 1e9 dpi would be
  // about 3.9e10, more than 32 bits hold.
  const Case cases[] = {
      {{300, 300}, std::pair(11811u, 11811u)},
      {{72, 96}, std::pair(2835u, 3780u)},
      {{72.009, 299.72}, std::pair(2835u, 11800u)},
      {{0, 0}, std::pair(0u, 0u)},
      // Beyond what pHYs holds: the chunk is left out, never wrapped around.
      {{kNaN, 300}, std::nullopt},
      {{300, -1}, std::nullopt},
      {{kInf, 300}, std::nullopt},
      {{300, 1e9}, std::nullopt},
  };
  RgbaImage image(2, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi.x << " x " << c.dpi.y);
    EXPECT_EQ(read_facts(encode(image, c.dpi)).phys, c.phys);
  }
}

TEST(PngEncodeTest, LargeImageOfManyBandsRoundTripsAndStaysCompact) {
  const RgbaImage image = sheet(1500, 1200, 7);
  const Bytes bytes = encode(image, Dpi{300, 300});
  EXPECT_EQ(fixtures::decode(bytes), image);

  // One IDAT per band: the stream was really joined from several.
  int idat_chunks = 0;
  // Walks the chunks after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte
  // type, the data and a 4-byte CRC. The length counts the data alone, hence the step of 12 +
  // length.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t length =
        std::uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) ++idat_chunks;
    at += 12 + length;
  }
  EXPECT_GT(idat_chunks, 2);

  // libpng's own single-stream encoding: its default level 6 and adaptive filters.
  fixtures::PngSpec reference;
  reference.width = image.width, reference.height = image.height, reference.rows = image.pixels;
  const Bytes single = fixtures::make_png(reference);
  // Compressing in bands may cost some size; up to a fifth more than the single stream is
  // accepted.
  EXPECT_LE(double(bytes.size()), 1.2 * double(single.size())) << bytes.size() << " vs " << single.size();
}

TEST(PngEncodeTest, RefusesAnEmptyImage) {
  EXPECT_THROW(encode(RgbaImage(), Dpi{}), ImageEncodeError);
  // 4 x 4 pixels take 64 bytes but 3 are left, so the encoder must check the buffer against the
  // dimensions, not just look for zero sizes.
  RgbaImage malformed(4, 4);
  malformed.pixels.resize(3);
  EXPECT_THROW(encode(malformed, Dpi{}), ImageEncodeError);
}

}  // namespace
}  // namespace orvelin
