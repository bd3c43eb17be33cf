#include "imaging/image_file.h"

#include <gtest/gtest.h>
#include <libexif/exif-format.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/imaging/codec_fixtures.h"
#include "tests/support/file_nodes.h"

namespace orvelin {
namespace {

using fixtures::Bytes;
namespace fs = std::filesystem;

// Owns a fresh directory and deletes it with its contents at the end of the scope, so paths built
// from it are of no use after that.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/orvelin-image-file-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing; an exception leaving
    // this destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the message of an ImageDecodeError thrown by action, or a fixed text when nothing is
// thrown. Other exception types pass through and fail the test.
std::string decode_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const ImageDecodeError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ImageFileTest, RecognisesTheFormatByContentNotByName) {
  TempDir dir;
  fixtures::PngSpec png;
  png.rows = {1, 2, 3, 4};
  const Bytes png_bytes = fixtures::make_png(png);
  const Bytes jpeg_bytes = fixtures::make_jpeg({});
  const Bytes tiff_bytes = fixtures::make_tiff({fixtures::TiffPage{}});
  struct Case {
    const char* name;
    const Bytes* bytes;
    ImageFormat format;
  };
  const Case cases[] = {
      {"picture.jpg", &png_bytes, ImageFormat::png},
      {"picture.tif", &jpeg_bytes, ImageFormat::jpeg},
      {"picture", &tiff_bytes, ImageFormat::tiff},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.path() / c.name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is opened below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes->data()), c.bytes->size());
    EXPECT_EQ(ImageFile::open(path.string()).format(), c.format) << c.name;
  }
}

TEST(ImageFileTest, FilesThatAreNoImageFailWithAClearMessage) {
  TempDir dir;
  const std::string text = (dir.path() / "notes.png").string();
  std::ofstream(text) << "just some text, not a picture\n";
  const std::string empty = (dir.path() / "empty.jpg").string();
  // Creates an empty file. The braces matter: with parentheses this would declare a stream named
  // empty.
  std::ofstream{empty};
  const std::string missing = (dir.path() / "missing.png").string();
  const std::string folder = dir.path().string();

  EXPECT_EQ(decode_error([&] { ImageFile::open(text); }), "cannot identify image file " + text);
  EXPECT_EQ(decode_error([&] { ImageFile::open(empty); }), "cannot identify image file " + empty);
  EXPECT_EQ(decode_error([&] { ImageFile::open(missing); }),
            "cannot open file " + missing + ": no such file or directory");
  EXPECT_EQ(decode_error([&] { ImageFile::open(folder); }),
            "cannot read file " + folder + ": is a directory");
  EXPECT_EQ(decode_error([] {
              ImageFile::from_memory(Bytes{'G', 'I', 'F', '8', '9', 'a'}, "anim.gif");
            }),
            "cannot identify image file anim.gif");
}

// ---- Every 8-bit layout, as stored -------------------------------------------

// What one stored pixel must become: the samples are as in the file, colours
// first, then the extra samples. These are the usual conversions to RGBA,
// written out from their definitions.
using StandardPixel = std::array<std::uint8_t, 4> (*)(const std::uint8_t* s);

std::array<std::uint8_t, 4> straight_rgba(const std::uint8_t* s) { return {s[0], s[1], s[2], s[3]}; }
std::array<std::uint8_t, 4> straight_grey(const std::uint8_t* s) { return {s[0], s[0], s[0], s[1]}; }
std::array<std::uint8_t, 4> opaque_rgb(const std::uint8_t* s) { return {s[0], s[1], s[2], 255}; }

// Premultiplied colour c under alpha a is c * 255 / a, rounded down and at
// most 255; under alpha 0 nothing is left.
std::uint8_t unpremultiplied(unsigned c, unsigned a) {
  return std::uint8_t(a == 0 ? 0 : std::min(255u, c * 255 / a));
}
std::array<std::uint8_t, 4> associated_rgba(const std::uint8_t* s) {
  return {unpremultiplied(s[0], s[3]), unpremultiplied(s[1], s[3]), unpremultiplied(s[2], s[3]), s[3]};
}
std::array<std::uint8_t, 4> associated_grey(const std::uint8_t* s) {
  const std::uint8_t grey = unpremultiplied(s[0], s[1]);
  return {grey, grey, grey, s[1]};
}

// Ink amounts: with nk = 255 - k, each colour is nk - round(ink * nk / 255).
std::array<std::uint8_t, 4> cmyk(const std::uint8_t* s) {
  const double nk = 255 - s[3];
  auto band = [&](std::uint8_t ink) { return std::uint8_t(nk - std::lround(ink * nk / 255)); };
  return {band(s[0]), band(s[1]), band(s[2]), 255};
}
// A CMYK JPEG stores each ink as 255 less the amount.
std::array<std::uint8_t, 4> inverted_cmyk(const std::uint8_t* s) {
  const std::uint8_t inks[4] = {std::uint8_t(255 - s[0]), std::uint8_t(255 - s[1]), std::uint8_t(255 - s[2]),
                                std::uint8_t(255 - s[3])};
  return cmyk(inks);
}

Bytes standard_pixels(const Bytes& stored, int samples, StandardPixel convert) {
  Bytes out;
  for (size_t at = 0; at + samples <= stored.size(); at += samples) {
    const std::array<std::uint8_t, 4> p = convert(&stored[at]);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Samples of a 37 x 21 picture, so that tiles of 16 leave partial ones at the
// right and the bottom: noise, with the colours under alpha 0 and 1 that a
// reader loses most easily planted at the start.
constexpr int kLayoutWidth = 37;
constexpr int kLayoutHeight = 21;
Bytes layout_samples(int samples, unsigned seed) {
  std::mt19937 noise(seed);
  Bytes out(static_cast<size_t>(kLayoutWidth * kLayoutHeight * samples));
  for (std::uint8_t& b : out) b = std::uint8_t(noise());
  const std::uint8_t planted[3][5] = {{233, 69, 198, 0, 17}, {7, 1, 200, 1, 40}, {250, 3, 120, 255, 90}};
  for (int i = 0; i < 3; ++i) std::copy_n(planted[i], samples, &out[static_cast<size_t>(i * samples)]);
  if (samples == 2) out[0] = 233, out[1] = 0, out[2] = 7, out[3] = 1;  // grey and alpha
  return out;
}

// "Exif\0\0" and IFD 0 with tag 282 (one value of `type`, given as the bytes it
// is stored as) and tag 296 = `unit`, little- or big-endian.
Bytes exif_block(bool big_endian, std::uint16_t type, Bytes value, std::uint16_t unit) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> 8 * (big_endian ? n - 1 - i : i)));
  };
  out.push_back(big_endian ? 'M' : 'I'), out.push_back(big_endian ? 'M' : 'I');
  put(42, 2), put(8, 4), put(2, 2);
  // A value of more than four bytes follows the directory, at offset 38.
  put(282, 2), put(type, 2), put(1, 4);
  if (value.size() > 4) {
    put(38, 4);
  } else {
    value.resize(4, 0);
    out.insert(out.end(), value.begin(), value.end());
  }
  put(296, 2), put(3, 2), put(1, 4), put(unit, 2), put(0, 2);
  put(0, 4);  // no next IFD
  if (value.size() > 4) out.insert(out.end(), value.begin(), value.end());
  return out;
}

// The bytes of a float or double as a file of either byte order stores them.
template <class T>
Bytes stored_as(T value, bool big_endian) {
  const auto bits = std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(value);
  Bytes out;
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(std::uint8_t(bits >> 8 * (big_endian ? sizeof(T) - 1 - i : i)));
  return out;
}

// Every 8-bit TIFF layout with alpha or inks, BigTIFF, CMYK JPEG with and
// without Adobe's marker and EXIF resolutions of every numeric type, each
// against the pixels and resolution that follow from the values written.
TEST(ImageFileTest, EveryLayoutOpensWithItsStoredPixelsAndResolution) {
  struct Case {
    std::string name;
    Bytes file;
    int width, height;
    Bytes expected;
    std::optional<Dpi> dpi;
  };
  std::vector<Case> cases;

  struct TiffLayout {
    const char* name;
    int photometric;
    std::vector<std::uint16_t> extra;
    int tile;
    bool planar;
    StandardPixel convert;
    bool big = false;
    int compression = COMPRESSION_NONE;
  };
  constexpr std::uint16_t kStraight = EXTRASAMPLE_UNASSALPHA, kAssociated = EXTRASAMPLE_ASSOCALPHA,
                          kUnspecified = EXTRASAMPLE_UNSPECIFIED;
  const TiffLayout layouts[] = {
      {"RGBA in strips", PHOTOMETRIC_RGB, {kStraight}, 0, false, straight_rgba},
      {"RGBA in tiles", PHOTOMETRIC_RGB, {kStraight}, 16, false, straight_rgba},
      {"RGBA in planes", PHOTOMETRIC_RGB, {kStraight}, 0, true, straight_rgba},
      {"RGBA in tiled planes", PHOTOMETRIC_RGB, {kStraight}, 16, true, straight_rgba},
      {"RGBA and an unspecified sample in strips",
       PHOTOMETRIC_RGB,
       {kStraight, kUnspecified},
       0,
       false,
       straight_rgba},
      {"RGBA and an unspecified sample in tiles",
       PHOTOMETRIC_RGB,
       {kStraight, kUnspecified},
       16,
       false,
       straight_rgba},
      {"RGB and an unspecified sample in planes", PHOTOMETRIC_RGB, {kUnspecified}, 0, true, opaque_rgb},
      {"grey and alpha in strips", PHOTOMETRIC_MINISBLACK, {kStraight}, 0, false, straight_grey},
      {"grey and alpha in tiles", PHOTOMETRIC_MINISBLACK, {kStraight}, 16, false, straight_grey},
      {"grey and alpha in planes", PHOTOMETRIC_MINISBLACK, {kStraight}, 0, true, straight_grey},
      {"RGBA with associated alpha in strips", PHOTOMETRIC_RGB, {kAssociated}, 0, false, associated_rgba},
      {"RGBA with associated alpha in tiled planes",
       PHOTOMETRIC_RGB,
       {kAssociated},
       16,
       true,
       associated_rgba},
      {"grey and associated alpha in tiles",
       PHOTOMETRIC_MINISBLACK,
       {kAssociated},
       16,
       false,
       associated_grey},
      {"CMYK in strips", PHOTOMETRIC_SEPARATED, {}, 0, false, cmyk},
      {"CMYK in tiles", PHOTOMETRIC_SEPARATED, {}, 16, false, cmyk},
      {"CMYK in planes, LZW", PHOTOMETRIC_SEPARATED, {}, 0, true, cmyk, false, COMPRESSION_LZW},
      {"BigTIFF, RGBA in strips", PHOTOMETRIC_RGB, {kStraight}, 0, false, straight_rgba, true},
      {"BigTIFF, grey and alpha in tiles, deflate",
       PHOTOMETRIC_MINISBLACK,
       {kStraight},
       16,
       false,
       straight_grey,
       true,
       COMPRESSION_ADOBE_DEFLATE},
  };
  unsigned seed = 1;
  for (const TiffLayout& layout : layouts) {
    fixtures::TiffPage page;
    page.width = kLayoutWidth, page.height = kLayoutHeight, page.photometric = layout.photometric;
    const int colours = layout.photometric == PHOTOMETRIC_RGB         ? 3
                        : layout.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                      : 1;
    page.samples = colours + static_cast<int>(layout.extra.size());
    page.extra_samples = layout.extra, page.tile = layout.tile, page.planar = layout.planar;
    page.rows_per_strip = 8, page.compression = layout.compression;
    page.pixels = layout_samples(page.samples, seed++);
    // Resolution in inches for classic files, centimetres for BigTIFF.
    page.x_resolution = 300, page.y_resolution = 150;
    page.resolution_unit = layout.big ? RESUNIT_CENTIMETER : RESUNIT_INCH;
    const Dpi dpi = layout.big ? Dpi{300 * 2.54, 150 * 2.54} : Dpi{300, 150};
    cases.push_back({layout.name, fixtures::make_tiff({page}, layout.big), page.width, page.height,
                     standard_pixels(page.pixels, page.samples, layout.convert), dpi});
  }

  // CMYK JPEG in flat 8 x 8 blocks, which it stores exactly.
  static const Bytes kInks[4] = {
      {200, 50, 100, 255}, {10, 250, 128, 77}, {255, 255, 255, 0}, {3, 140, 66, 201}};
  for (const bool adobe : {true, false}) {
    fixtures::JpegSpec spec;
    spec.width = 16, spec.height = 16, spec.components = 4, spec.space = JCS_CMYK, spec.jfif = false;
    spec.adobe = adobe;
    Bytes stored;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const Bytes& ink = kInks[(y / 8) * 2 + x / 8];
        stored.insert(stored.end(), ink.begin(), ink.end());
      }
    spec.pixels = stored;
    cases.push_back({adobe ? "CMYK JPEG with Adobe's marker" : "CMYK JPEG without Adobe's marker",
                     fixtures::make_jpeg(spec), 16, 16, standard_pixels(stored, 4, inverted_cmyk),
                     std::nullopt});
  }

  // A flat grey JPEG without JFIF density whose EXIF block gives the resolution.
  struct ExifCase {
    const char* name;
    bool big_endian;
    std::uint16_t type;
    Bytes value;
    std::uint16_t unit;
    double dpi;
  };
  const ExifCase exif_cases[] = {
      {"EXIF FLOAT", false, EXIF_FORMAT_FLOAT, stored_as(123.5f, false), 2, 123.5},
      {"EXIF FLOAT, big-endian, centimetres", true, EXIF_FORMAT_FLOAT, stored_as(123.5f, true), 3,
       123.5 * 2.54},
      {"EXIF DOUBLE", false, EXIF_FORMAT_DOUBLE, stored_as(150.25, false), 2, 150.25},
      {"EXIF DOUBLE, big-endian", true, EXIF_FORMAT_DOUBLE, stored_as(150.25, true), 2, 150.25},
      {"EXIF RATIONAL", false, EXIF_FORMAT_RATIONAL, fixtures::rational(601, 2), 2, 300.5},
      {"EXIF SRATIONAL", false, EXIF_FORMAT_SRATIONAL, fixtures::rational(-600, 2), 2, -300},
      {"EXIF SHORT", true, EXIF_FORMAT_SHORT, {0, 96}, 2, 96},
      {"EXIF LONG", false, EXIF_FORMAT_LONG, {44, 1, 0, 0}, 2, 300},
  };
  for (const ExifCase& e : exif_cases) {
    fixtures::JpegSpec spec;
    spec.components = 1, spec.space = JCS_GRAYSCALE, spec.jfif = false;
    spec.app1 = {exif_block(e.big_endian, e.type, e.value, e.unit)};
    cases.push_back({e.name, fixtures::make_jpeg(spec), 8, 8,
                     standard_pixels(Bytes(64, 128), 1,
                                     [](const std::uint8_t* s) {
                                       return std::array<std::uint8_t, 4>{s[0], s[0], s[0], 255};
                                     }),
                     Dpi{e.dpi, e.dpi}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageFile file = ImageFile::from_memory(c.file);
    const RgbaImage image = file.to_rgba();
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    EXPECT_EQ(image.pixels, c.expected);
    const std::optional<Dpi> dpi = file.declared_dpi();
    ASSERT_EQ(dpi.has_value(), c.dpi.has_value());
    if (dpi) {
      EXPECT_DOUBLE_EQ(dpi->x, c.dpi->x);
      EXPECT_DOUBLE_EQ(dpi->y, c.dpi->y);
    }
  }
}

// Small valid files whose headers are made to state another size.
Bytes png_stating(std::uint32_t width, std::uint32_t height) {
  fixtures::PngSpec spec;
  spec.rows = {1, 2, 3, 4};
  Bytes bytes = fixtures::make_png(spec);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = std::uint8_t(width >> (24 - 8 * i));
    bytes[20 + i] = std::uint8_t(height >> (24 - 8 * i));
  }
  // The checksum covers the chunk's 4-byte type and 13 bytes of data, from byte 12 up to byte 29,
  // where it is stored. Without the update libpng would reject the changed header.
  const uLong crc = crc32(0, &bytes[12], 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
  return bytes;
}

// Steps over the segments, each two marker bytes plus its stated length, to the frame header and
// overwrites height and width there. Both fields have 16 bits, so a value above 65535 would lose
// its upper bits.
Bytes jpeg_stating(std::uint32_t width, std::uint32_t height) {
  Bytes bytes = fixtures::make_jpeg({});
  for (size_t at = 2; at + 9 < bytes.size(); at += 2 + (bytes[at + 2] << 8 | bytes[at + 3])) {
    if (bytes[at + 1] == 0xc0) {
      bytes[at + 5] = std::uint8_t(height >> 8), bytes[at + 6] = std::uint8_t(height);
      bytes[at + 7] = std::uint8_t(width >> 8), bytes[at + 8] = std::uint8_t(width);
      break;
    }
  }
  return bytes;
}

Bytes tiff_stating(std::uint32_t width, std::uint32_t height) {
  return fixtures::hand_made_tiff({}, width, height);
}

TEST(ImageFileTest, PixelLimitRefusesAtTheHeaderAndWarnsAboveHalfOfIt) {
  struct Case {
    const char* name;
    Bytes (*make)(std::uint32_t, std::uint32_t);
    std::uint32_t width;
    std::uint32_t height;
    bool refused;
    bool warned;
  };
  const Case cases[] = {
      {"big.png", png_stating, 20000, 10000, true, false},
      {"big.jpg", jpeg_stating, 20000, 10000, true, false},
      {"big.tif", tiff_stating, 20000, 10000, true, false},
      {"wide.png", png_stating, 178956971, 1, true, false},
      {"wide.png", png_stating, 178956970, 1, false, true},
      {"wide.tif", tiff_stating, 178956970, 1, false, true},
      {"large.jpg", jpeg_stating, 10000, 8948, false, true},
      {"fine.png", png_stating, 9459, 9459, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.width << " x " << c.height);
    // The files hold no such pixel data: the size alone decides, at open.
    const Bytes bytes = c.make(c.width, c.height);
    ::testing::internal::CaptureStderr();
    const std::string error = decode_error([&] { ImageFile::from_memory(bytes, c.name); });
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    if (c.refused) {
      EXPECT_EQ(error, "cannot decode image file " + std::string(c.name) + ": " + size +
                           " pixels is more than the limit of 178956970");
    } else {
      EXPECT_EQ(error, "(no error)");
    }
    if (c.warned) {
      EXPECT_EQ(warnings, "warning: image file " + std::string(c.name) + " is very large: " + size + " = " +
                              std::to_string(std::uint64_t{c.width} * c.height) +
                              " pixels, more than 89478485\n");
    } else {
      EXPECT_EQ(warnings, "");
    }
  }
}

TEST(ImageFileTest, OnlyARegularFileIsReadAndNothingElseIsOpened) {
  TempDir dir;
  int number = 0;
  for (const testing::NotRegular& node : testing::kNotRegularToRead) {
    SCOPED_TRACE(node.kind);
    const fs::path path = dir.path() / std::to_string(++number);
    node.make(path);
    const std::string before = testing::describe_entry(path);
    EXPECT_EQ(
        decode_error([&] { ImageFile::open(path.string()); }),
        "cannot read file " + path.string() + ": " + (node.folder ? "is a directory" : "not a regular file"));
    EXPECT_EQ(testing::describe_entry(path), before);
  }
}

Bytes u16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }

// Sets the count and the value field of the entry of `tag` in a file made by
// fixtures::hand_made_tiff.
void set_tiff_entry(Bytes& tiff, std::uint16_t tag, std::uint32_t count, std::uint32_t value) {
  const int entries = tiff[8] | tiff[9] << 8;
  for (int i = 0; i < entries; ++i) {
    std::uint8_t* entry = &tiff[10 + 12 * i];
    if ((entry[0] | entry[1] << 8) != tag) continue;
    for (int b = 0; b < 4; ++b)
      entry[4 + b] = std::uint8_t(count >> 8 * b), entry[8 + b] = std::uint8_t(value >> 8 * b);
  }
}

// Files of 5 GiB, nearly all of it a hole (ftruncate): an open reads what the
// image needs, so its memory grows with the picture and never with the file.
TEST(ImageFileTest, AHugeSparseFileIsReadOnlyAsFarAsItsImageNeeds) {
  TempDir dir;
  constexpr std::uint64_t kFileSize = std::uint64_t{5} << 30;
  fixtures::PngSpec png;
  png.width = 64, png.height = 64;
  png.rows.assign(64 * 64 * 4, 99);
  Bytes png_header = fixtures::make_png(png);
  png_header.resize(33);  // the signature and IHDR only
  // One row a strip for ten million rows, with the strip tables in the hole:
  // they are read only as far as the rows decoded need, here the first, whose
  // compressed data has no bytes.
  Bytes many_strips = fixtures::hand_made_tiff({{259, 3, 1, u16(COMPRESSION_LZW)}}, 1, 10'000'000);
  set_tiff_entry(many_strips, 278, 1, 1);
  set_tiff_entry(many_strips, 273, 10'000'000, 4096);
  set_tiff_entry(many_strips, 279, 10'000'000, 4096);
  fixtures::TiffPage tiff_page;
  tiff_page.width = 64, tiff_page.height = 64;
  struct Case {
    const char* name;
    Bytes head;            // what comes before the hole
    std::string error;     // after the file's path; empty when it decodes
    std::uint64_t pixels;  // of the picture, which may be decoded
  };
  const Case cases[] = {
      {"zeros.png", {}, "cannot identify image file ", 0},
      {"picture.png", fixtures::make_png(png), "", 64 * 64},
      {"header.png", png_header, "cannot decode image file @: [00][00][00][00]: invalid chunk type", 64 * 64},
      {"picture.jpg", fixtures::make_jpeg({}), "", 8 * 8},
      {"picture.tif", fixtures::make_tiff({tiff_page}), "", 64 * 64},
      {"strips.tif", many_strips,
       "cannot decode image file @: TIFFFillStrip: Invalid strip byte count 0, strip 0", 10'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / c.name;
    fixtures::write_file(path, c.head);
    fs::resize_file(path, kFileSize);
    fixtures::reset_peak_memory();
    const double before = fixtures::peak_memory_bytes();
    std::string error;
    try {
      const ImageFile file = ImageFile::open(path.string());
      EXPECT_EQ(std::uint64_t(file.width()) * file.height(), c.pixels);
      file.to_rgba();
    } catch (const ImageDecodeError& e) {
      error = e.what();
    }
    std::string expected = c.error;
    if (const std::size_t at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, path.string());
    } else if (!expected.empty()) {
      expected += path.string();
    }
    EXPECT_EQ(error, expected);
    // The decoded picture and what the decoders keep for a few rows.
    EXPECT_LT(fixtures::peak_memory_bytes() - before, 32e6 + 4.0 * double(c.pixels));
    fs::remove(path);
  }
}

// The file is read while it is decoded: one cut short after its header has
// been read fails as an undecodable file (libtiff writes its directory last,
// so the TIFF loses that).
TEST(ImageFileTest, AFileCutShortWhileOpenFailsCleanly) {
  TempDir dir;
  std::mt19937 noise(5);
  fixtures::PngSpec png;
  png.width = 64, png.height = 64;
  for (int i = 0; i < 64 * 64 * 4; ++i) png.rows.push_back(std::uint8_t(noise()));
  fixtures::JpegSpec jpeg;
  jpeg.width = 64, jpeg.height = 64;
  for (int i = 0; i < 64 * 64 * 3; ++i) jpeg.pixels.push_back(std::uint8_t(noise()));
  fixtures::TiffPage tiff;
  tiff.width = 64, tiff.height = 64;
  tiff.pixels.assign(64 * 64, 1);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string reason;  // "@" stands for the file's path
  };
  const Case cases[] = {
      {"cut.png", fixtures::make_png(png), "the file ends early (truncated data)"},
      {"cut.jpg", fixtures::make_jpeg(jpeg), "Premature end of JPEG file"},
      {"cut.tif", fixtures::make_tiff({tiff}), "TIFFFetchDirectory: @: Can not read TIFF directory count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / c.name;
    fixtures::write_file(path, c.bytes);
    const ImageFile file = ImageFile::open(path.string());
    fs::resize_file(path, c.bytes.size() / 2);
    std::string reason = c.reason;
    if (const std::size_t at = reason.find('@'); at != std::string::npos)
      reason.replace(at, 1, path.string());
    EXPECT_EQ(decode_error([&] { file.to_rgba(); }),
              "cannot decode image file " + path.string() + ": " + reason);
  }
}

}  // namespace
}  // namespace orvelin
