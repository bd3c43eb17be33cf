#include "imaging/image_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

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

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/orvelin-image-file-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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

// Small valid files whose headers are made to state another size.
Bytes png_stating(std::uint32_t width, std::uint32_t height) {
  fixtures::PngSpec spec;
  spec.rows = {1, 2, 3, 4};
  Bytes bytes = fixtures::make_png(spec);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = std::uint8_t(width >> (24 - 8 * i));
    bytes[20 + i] = std::uint8_t(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, &bytes[12], 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
  return bytes;
}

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
  // they are read only as far as the rows decoded need.
  Bytes many_strips = fixtures::hand_made_tiff({}, 1, 10'000'000);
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
