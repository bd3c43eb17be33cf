/*
 * Checks JPEG reading through ImageFile and JPEG writing through encode_jpeg. The decoding tests
 * describe a picture in a JpegSpec, let make_jpeg turn it into bytes, and compare the declared
 * resolution, the pixels or the error text with what is expected. The encoding tests gather the
 * output with encode; read_facts then has libjpeg report on the header, and fixtures::decode
 * brings back the pixels. Colours are compared with a small tolerance because JPEG is lossy, while
 * alpha, sizes and header fields must match exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

TEST(JpegDecodeTest, DeclaresTheResolutionOfJfifOrExif) {
  struct Case {
    const char* name;
    bool jfif;
    int unit;
    int x_density;
    int y_density;
    Bytes exif;
    std::optional<Dpi> expected;
  };
  using fixtures::make_exif;
  // Densities per centimetre are multiplied by 2.54: JFIF 118 gives 299.72, and EXIF 300 with unit
  // 3 gives 762. A JFIF density that has a unit wins over EXIF. Without one, an EXIF block that is
  // incomplete or unreadable still declares 72 x 72, whereas having no EXIF block at all declares
  // nothing.
  const Case cases[] = {
      {"JFIF dots per inch", true, 1, 300, 150, {}, Dpi{300, 150}},
      {"JFIF dots per centimetre", true, 2, 118, 118, {}, Dpi{299.72, 299.72}},
      {"JFIF density before EXIF", true, 1, 96, 96, make_exif(ExifRational{300, 1}, 2), Dpi{96, 96}},
      {"JFIF without unit, no EXIF", true, 0, 1, 1, {}, std::nullopt},
      {"no JFIF, no EXIF", false, 0, 1, 1, {}, std::nullopt},
      {"EXIF lacking the unit", true, 0, 1, 1, make_exif(ExifRational{300, 1}, std::nullopt), Dpi{72, 72}},
      {"EXIF lacking the resolution", true, 0, 1, 1, make_exif(std::nullopt, 2), Dpi{72, 72}},
      {"EXIF in inches", false, 0, 1, 1, make_exif(ExifRational{300, 1}, 2), Dpi{300, 300}},
      {"EXIF in centimetres", true, 0, 1, 1, make_exif(ExifRational{300, 1}, 3), Dpi{762, 762}},
      {"EXIF zero denominator", true, 0, 1, 1, make_exif(ExifRational{300, 0}, 2), Dpi{72, 72}},
      {"EXIF block that cannot be read", true, 0, 1, 1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M'},
       Dpi{72, 72}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::JpegSpec spec;
    spec.jfif = c.jfif, spec.density_unit = c.unit, spec.x_density = c.x_density,
    spec.y_density = c.y_density;
    // An empty block in the table stands for no APP1 marker, which has a different expected result
    // from a marker with unreadable contents.
    if (!c.exif.empty()) spec.app1 = {c.exif};
    const std::optional<Dpi> dpi = ImageFile::from_memory(fixtures::make_jpeg(spec)).declared_dpi();
    // Presence must agree before the values are compared, since the block below dereferences both
    // optionals after testing only one.
    ASSERT_EQ(dpi.has_value(), c.expected.has_value());
    if (dpi) {
      EXPECT_DOUBLE_EQ(dpi->x, c.expected->x);
      EXPECT_DOUBLE_EQ(dpi->y, c.expected->y);
    }
  }
}

TEST(JpegDecodeTest, ConvertsGreyAndCmykToOpaqueRgb) {
  struct Case {
    const char* name;
    int components;
    J_COLOR_SPACE space;
    J_COLOR_SPACE stored;
    bool adobe;
    Bytes sample;  // every pixel
    std::array<int, 3> expected;
  };
  // With 255 meaning no ink, a CMYK band converts as band * K / 255. K is 255 here, so 200, 50,
  // 100 come out unchanged; reading the inks the other way round would give something close to
  // black.
  const Case cases[] = {
      {"grey", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, {90}, {90, 90, 90}},
      {"RGB", 3, JCS_RGB, JCS_YCbCr, false, {200, 50, 100}, {200, 50, 100}},
      // Adobe's inverted CMYK, 255 for no ink, with or without its marker.
      {"Adobe CMYK", 4, JCS_CMYK, JCS_CMYK, true, {200, 50, 100, 255}, {200, 50, 100}},
      {"Adobe YCCK", 4, JCS_CMYK, JCS_YCCK, true, {200, 50, 100, 255}, {200, 50, 100}},
      {"CMYK without Adobe's marker", 4, JCS_CMYK, JCS_CMYK, false, {200, 50, 100, 255}, {200, 50, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::JpegSpec spec;
    spec.width = 16, spec.height = 8, spec.components = c.components, spec.space = c.space,
    spec.adobe = c.adobe;
    // One flat colour over the whole picture keeps compression loss down to rounding, which the
    // tolerance of 3 below covers.
    for (int i = 0; i < 16 * 8; ++i) spec.pixels.insert(spec.pixels.end(), c.sample.begin(), c.sample.end());
    const RgbaImage image = fixtures::decode(fixtures::make_jpeg(spec));
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        const std::uint8_t* p = image.at(x, y);
        // Grey needs more than the tolerance: 89, 90, 91 would pass the check on each band, yet it
        // would be a tinted pixel.
        if (c.space == JCS_GRAYSCALE) {
          ASSERT_EQ(p[0], p[1]);
          ASSERT_EQ(p[1], p[2]);
        }
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(p[k], c.expected[k], 3) << x << "," << y << " band " << k;
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

// Only the first EXIF block counts, and only it is kept: the memory of an open
// does not grow with the APP1 markers that follow it, however many there are.
TEST(JpegDecodeTest, TheFirstExifBlockDeclaresAndNoOtherApp1MarkerIsKept) {
  Bytes later = fixtures::make_exif(ExifRational{150, 1}, 2);
  // 65533 bytes is the largest payload of a marker, because its 16-bit length also counts the two
  // length bytes. The zeros follow the EXIF data, so each copy still begins as a valid block that
  // says 150.
  later.resize(65533, 0);
  fixtures::JpegSpec spec;
  // The leading marker is APP1 without being EXIF, so the reader has to pass over it and still
  // find the block that says 300.
  spec.app1 = {Bytes(1000, 'x'), fixtures::make_exif(ExifRational{300, 1}, 2)};
  spec.app1.insert(spec.app1.end(), 1500, later);  // about 100 MB
  char path[] = "/tmp/orvelin-jpeg-app1-XXXXXX";
  // mkstemp writes the final name into path, which is why path is an array and not a pointer to a
  // literal. Only the name is wanted, so the descriptor is closed at once.
  close(mkstemp(path));
  fixtures::write_file(path, fixtures::make_jpeg(spec));
  spec.app1.clear();
  spec.app1.shrink_to_fit();

  // Building the input has already raised the peak. Without a reset before the baseline is read,
  // growth during the open could stay hidden below that earlier peak.
  fixtures::reset_peak_memory();
  const double before = fixtures::peak_memory_bytes();
  const ImageFile file = ImageFile::open(path);
  EXPECT_EQ(file.declared_dpi(), (Dpi{300, 300}));
  EXPECT_EQ(file.to_rgba().width, 8);
  // The limit spans both the open and the decode, and is about a sixth of the 98 MB of later
  // markers.
  EXPECT_LT(fixtures::peak_memory_bytes() - before, 16e6);
  unlink(path);
}

TEST(JpegDecodeTest, TruncatedFileFailsCleanly) {
  fixtures::JpegSpec spec;
  spec.width = 64, spec.height = 64;
  // Noise compresses badly, so the scan data far outweighs the headers and cutting the file in
  // half lands inside the scan. The fixed seed makes every run cut the same bytes.
  std::mt19937 noise(3);
  for (int i = 0; i < 64 * 64 * 3; ++i) spec.pixels.push_back(static_cast<std::uint8_t>(noise()));
  Bytes bytes = fixtures::make_jpeg(spec);
  bytes.resize(bytes.size() / 2);
  // Opening stays outside the try block: the header is intact, so the failure must come from
  // decoding the pixels.
  const ImageFile file = ImageFile::from_memory(bytes, "cut.jpg");
  try {
    file.to_rgba();
    FAIL() << "decoded a truncated file";
  } catch (const ImageDecodeError& e) {
    // libjpeg itself only warns here and fills in the missing part, so this message shows that the
    // decoder turns the warning into an error.
    EXPECT_STREQ(e.what(), "cannot decode image file cut.jpg: Premature end of JPEG file");
  }
}

// ---- Encoding ---------------------------------------------------------------

Bytes encode(const RgbaImage& image, Dpi dpi) {
  Bytes out;
  encode_jpeg(image, dpi,
              [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  return out;
}

// What libjpeg itself reads from a file's header.
struct JpegFacts {
  // A unit of -1 means there was no JFIF marker, which keeps that case apart from unit 0, a marker
  // without an absolute unit.
  int width, height, components, unit, x_density, y_density;
  J_COLOR_SPACE space;
  bool progressive;
  int luma_h_sampling, luma_v_sampling;
  int first_luma_quantizer;
};

// Reads the header only and decodes no pixels. libjpeg's standard error handler ends the process
// on a fatal error, so pass only bytes that should be a valid JPEG.
JpegFacts read_facts(const Bytes& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_decompress, which already reports its
  // own problems through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // The values are copied out here because the component and quantizer tables belong to cinfo and
  // go away with jpeg_destroy_decompress.
  const JpegFacts facts{int(cinfo.image_width),
                        int(cinfo.image_height),
                        cinfo.num_components,
                        cinfo.saw_JFIF_marker ? cinfo.density_unit : -1,
                        cinfo.X_density,
                        cinfo.Y_density,
                        cinfo.jpeg_color_space,
                        bool(cinfo.progressive_mode),
                        cinfo.comp_info[0].h_samp_factor,
                        cinfo.comp_info[0].v_samp_factor,
                        cinfo.quant_tbl_ptrs[0]->quantval[0]};
  jpeg_destroy_decompress(&cinfo);
  return facts;
}

TEST(JpegEncodeTest, WritesBaselineRgbAtTheDefaultSettings) {
  // Neither side is a multiple of the 16-pixel blocks that 4:2:0 uses (33 = 2 * 16 + 1, 17 = 16 +
  // 1), so the padded right and bottom edges are exercised as well.
  RgbaImage image(33, 17);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 200, image.pixels[i + 1] = 100, image.pixels[i + 2] = 50;
    image.pixels[i + 3] = i % 8 == 0 ? 0 : 255;  // alpha is dropped, not applied
  }
  const Bytes bytes = encode(image, Dpi{72, 96});
  const JpegFacts facts = read_facts(bytes);
  EXPECT_EQ(facts.width, 33);
  EXPECT_EQ(facts.height, 17);
  EXPECT_EQ(facts.components, 3);
  EXPECT_EQ(facts.space, JCS_YCbCr);
  EXPECT_FALSE(facts.progressive);
  EXPECT_EQ(facts.luma_h_sampling, 2);  // 4:2:0
  EXPECT_EQ(facts.luma_v_sampling, 2);
  // Quality 75 scales the table by 50 percent, so its first entry of 16 becomes (16 * 50 + 50) /
  // 100 = 8 in integer arithmetic.
  EXPECT_EQ(facts.first_luma_quantizer, 8);  // the standard table at quality 75
  EXPECT_EQ(facts.unit, 1);
  EXPECT_EQ(facts.x_density, 72);
  EXPECT_EQ(facts.y_density, 96);

  const RgbaImage back = fixtures::decode(bytes);
  ASSERT_EQ(back.width, 33);
  ASSERT_EQ(back.height, 17);
  for (size_t i = 0; i < back.pixels.size(); i += 4) {
    ASSERT_NEAR(back.pixels[i], 200, 3);
    ASSERT_NEAR(back.pixels[i + 1], 100, 3);
    ASSERT_NEAR(back.pixels[i + 2], 50, 3);
    ASSERT_EQ(back.pixels[i + 3], 255);
  }
}

TEST(JpegEncodeTest, RoundsTheDensityHalfToEvenOrLeavesItOut) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Dpi dpi;
    int unit, x, y;
  };
  // Ties go to the even neighbour: 72.5 becomes 72 and 73.5 becomes 74. The field has 16 bits, so
  // 65535 is the last density that fits, and 0 is accepted too. One unusable axis discards both,
  // as 300 x -1 shows.
  const Case cases[] = {
      {{300, 300}, 1, 300, 300},
      {{72.5, 73.5}, 1, 72, 74},
      {{299.72, 72.009}, 1, 300, 72},
      {{65535, 0}, 1, 65535, 0},
      // Beyond what JFIF holds: no unit and a 1:1 aspect, never wrapped around.
      {{65536, 300}, 0, 1, 1},
      {{300, -1}, 0, 1, 1},
      {{kNaN, 300}, 0, 1, 1},
  };
  const RgbaImage image(8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi.x << " x " << c.dpi.y);
    const JpegFacts facts = read_facts(encode(image, c.dpi));
    EXPECT_EQ(facts.unit, c.unit);
    EXPECT_EQ(facts.x_density, c.x);
    EXPECT_EQ(facts.y_density, c.y);
  }
}

TEST(JpegEncodeTest, RefusesWhatJpegCannotHold) {
  EXPECT_THROW(encode(RgbaImage(), Dpi{}), ImageEncodeError);
  try {
    // A single row keeps the image small in memory while its width exceeds libjpeg's limit.
    encode(RgbaImage(70000, 1), Dpi{});
    FAIL() << "encoded a row wider than JPEG allows";
  } catch (const ImageEncodeError& e) {
    EXPECT_STREQ(e.what(), "cannot encode JPEG: Maximum supported image dimension is 65500 pixels");
  }
}

}  // namespace
}  // namespace orvelin
