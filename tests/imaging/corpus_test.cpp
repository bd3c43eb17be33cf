/*
 * Runs the image decoder over folders of sample pictures and checks each result against the size
 * in the file's own header, parsed by hand for PNG and JPEG and read through libtiff for the rest.
 * A file may also be refused, provided it is not one that has to decode and the error text has one
 * of two set forms. A second test pins exact sizes and resolutions for a few named files.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "imaging/image_file.h"
#include "tests/imaging/codec_fixtures.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = ORVELIN_CORPUS_DIR;

// The caller must ensure that at + n stays within b. The bytes 02 d0 give 2 << 8 | 0xd0 = 720.
std::uint32_t big_endian(const fixtures::Bytes& b, size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// The size a file's header states, read independently of the decoder.
std::optional<std::pair<int, int>> stated_size(const fs::path& path) {
  const fixtures::Bytes b = fixtures::file_bytes(path.string());
  if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P') {
    return std::pair(int(big_endian(b, 16, 4)), int(big_endian(b, 20, 4)));
  }
  if (b.size() >= 4 && b[0] == 0xff && b[1] == 0xd8) {
    // Starts behind the two-byte SOI marker; the bound keeps the furthest read, at + 8, inside the
    // file.
    for (size_t at = 2; at + 9 < b.size();) {
      if (b[at] != 0xff) return std::nullopt;
      const int marker = b[at + 1];
      // C4, C8 and CC lie in the same range but are no frame headers, so they carry no size.
      const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
      // The frame header holds the height before the width, after the marker, the length and one
      // precision byte.
      if (sof) return std::pair(int(big_endian(b, at + 7, 2)), int(big_endian(b, at + 5, 2)));
      // The length counts its own two bytes but not the marker: a length of 16 moves on by 18.
      at += 2 + big_endian(b, at + 2, 2);
    }
    return std::nullopt;
  }
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    // TIFFGetField leaves its output untouched when a tag is absent, so such a file yields 0
    // rather than a stray value.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFClose(tif);
    return std::pair(int(w), int(h));
  }
  return std::nullopt;
}

// Files that must decode, by folder or name, and files that must be refused.
bool must_decode(const fs::path& relative) {
  const std::string s = relative.generic_string();
  const bool image = relative.extension() == ".png" || relative.extension() == ".jpg";
  // Files in png/testpngs and tiff may go either way.
  return image && (s.starts_with("png/pngsuite/") || s.starts_with("maps/") ||
                   (s.starts_with("jpeg/") && relative.filename() != "monkey12.jpg"));
}
// must_decode has to exclude these too, or their refusal would fail the test.
const std::set<std::string> kMustFail = {"jpeg/monkey12.jpg"};

TEST(CorpusTest, EveryFileDecodesToItsStatedSizeOrFailsWithAReason) {
  ASSERT_TRUE(fs::is_directory(kCorpus)) << kCorpus;
  std::vector<fs::path> files;
  for (const char* folder : {"png/pngsuite", "png/testpngs", "jpeg", "tiff", "maps"}) {
    for (const auto& entry : fs::directory_iterator(kCorpus / folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  // With no files the loop below would pass without checking anything.
  ASSERT_FALSE(files.empty());

  for (const fs::path& path : files) {
    const fs::path relative = fs::relative(path, kCorpus);
    SCOPED_TRACE(relative.string());
    try {
      const ImageFile file = ImageFile::open(path.string());
      const RgbaImage image = file.to_rgba();
      EXPECT_FALSE(kMustFail.contains(relative.generic_string())) << "decoded a file that must be refused";
      const std::optional<std::pair<int, int>> stated = stated_size(path);
      // Fatal, because the next lines dereference the value.
      ASSERT_TRUE(stated.has_value());
      EXPECT_EQ(image.width, stated->first);
      EXPECT_EQ(image.height, stated->second);
      EXPECT_EQ(file.width(), image.width);
      EXPECT_EQ(file.height(), image.height);
      // The cast comes first so that the whole product is computed in size_t, not int.
      EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * 4);
    } catch (const ImageDecodeError& e) {
      EXPECT_FALSE(must_decode(relative)) << e.what();
      // Either the file is of no known kind, or the library's reason follows its name.
      const std::string message = e.what();
      const std::string decode_prefix = "cannot decode image file " + path.string() + ": ";
      if (message != "cannot identify image file " + path.string()) {
        EXPECT_TRUE(message.starts_with(decode_prefix)) << message;
        EXPECT_GT(message.size(), decode_prefix.size()) << message;
      }
    }
  }
}

TEST(CorpusTest, KnownFilesHaveTheirSizeAndResolution) {
  struct Case {
    const char* file;
    int width;
    int height;
    std::optional<Dpi> dpi;
  };
  const Case cases[] = {
      // pHYs of 13464 pixels per metre: 341.9856 dpi.
      {"maps/natural_earth_720x360.png", 720, 360, Dpi{13464 * 0.0254, 13464 * 0.0254}},
      {"jpeg/testorig.jpg", 227, 149, std::nullopt},
      {"png/pngsuite/basn6a08.png", 32, 32, std::nullopt},
      {"png/pngsuite/ibasn3p08.png", 32, 32, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ImageFile file = ImageFile::open((kCorpus / c.file).string());
    const RgbaImage image = file.to_rgba();
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(file.declared_dpi(), c.dpi);
  }
}

}  // namespace
}  // namespace orvelin
