#include "imaging/image_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace orvelin
