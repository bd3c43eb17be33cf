/*
 * Checks png_from_ico against ICO containers built in memory and against the shipped icon. ico()
 * writes the header, the directory and then the image data, with an optional wrong offset, and
 * failure() turns the thrown message into a string that a table can compare.
 */
#include "app/window_icon.h"

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

namespace orvelin {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 'd', 'a', 't', 'a'};
const Bytes kBmp = {40, 0, 0, 0, 'b', 'm', 'p'};

void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, unsigned v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

struct Image {
  std::uint8_t width;
  Bytes data;
  // Changes only the offset stored in the directory, not where the data goes: 5 makes the entry
  // end 5 bytes past the end of a one-image file.
  int offset_shift = 0;
};

// An ICO file holding the images in order.
Bytes ico(const std::vector<Image>& images) {
  Bytes out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<unsigned>(images.size()));
  // The data begins after the 6-byte header and 16 bytes for each entry, at 22 for one image and
  // at 54 for three.
  std::size_t offset = 6 + 16 * images.size();
  for (const auto& image : images) {
    out.insert(out.end(), {image.width, image.width, 0, 0});
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<unsigned>(image.data.size()));
    put32(out, static_cast<unsigned>(offset + image.offset_shift));
    offset += image.data.size();
  }
  for (const auto& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

std::string failure(const Bytes& bytes) {
  try {
    png_from_ico(bytes);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no failure";
}

TEST(WindowIcon, TakesTheWidestPngImageOutOfTheContainer) {
  Bytes small_png = kPng;
  // The extra byte tells this image from kPng. In an ICO entry a width of 0 means 256, so the
  // second image must win; a reader that took 0 literally would return this one.
  small_png.push_back('s');
  EXPECT_EQ(png_from_ico(ico({{16, small_png}, {0, kPng}, {32, kBmp}})), kPng);
}

TEST(WindowIcon, RefusesDataThatHoldsNoUsablePng) {
  Bytes cut = ico({{64, kPng}});
  // Ten bytes keep the 6-byte header, which promises one entry, and only 4 of that entry's 16
  // bytes.
  cut.resize(10);
  const std::pair<Bytes, const char*> cases[] = {
      {{}, "not an ICO file"},
      {{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o'}, "not an ICO file"},
      {cut, "ICO directory is cut short"},
      {ico({{64, kPng, 5}}), "ICO image 0 lies outside the file"},
      {ico({{64, kBmp}}), "ICO file holds no PNG image"},
      {ico({}), "ICO file holds no PNG image"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(failure(bytes), expected);
}

TEST(WindowIcon, ShippedIconIsA64By64Png) {
  std::ifstream in(std::string(ORVELIN_SOURCE_DIR) + "/resources/orvelin_icon64.ico", std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const Bytes png = png_from_ico(file);
  // Stops here on a short result, since the iterators below reach byte 24.
  ASSERT_GE(png.size(), 24u);
  // IHDR holds the width and height big-endian at bytes 16 and 20.
  EXPECT_EQ(Bytes(png.begin() + 12, png.begin() + 24), (Bytes{'I', 'H', 'D', 'R', 0, 0, 0, 64, 0, 0, 0, 64}));
}

}  // namespace
}  // namespace orvelin
