/*
 * Drives the window as a user would and reads facts back from written files. choose() queues the
 * dialog's answer and then invokes the menu entry, and open_picture() builds on it with a file
 * from write_png(). The PNG and JPEG readers go by the bytes alone and do not depend on the
 * project's decoders.
 */
#include "tests/workflow/workflow_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "imaging/image_encode.h"

namespace orvelin::testing {
namespace fs = std::filesystem;

namespace {

using testing_support::kNobody;

// The cast keeps bytes from 0x80 up from being sign-extended: 00 00 2E 23 gives 11811. The caller
// makes sure that four bytes are there.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace

RgbaImage test_picture(int width, int height) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.at(x, y);
      // max() avoids a division by zero for a picture one pixel wide or high.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      p[3] = 255;
    }
  return image;
}

PngFacts png_facts(const std::string& bytes) {
  PngFacts facts;
  // Starts after the 8-byte signature; each chunk is length, type, data and a 4-byte checksum. A
  // chunk that runs past the end stops the walk, and facts not found keep their defaults.
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t length = big_endian(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    if (data + length > bytes.size()) break;
    if (type == "IHDR") {
      // Width and height fill the first eight bytes of IHDR.
      facts.bit_depth = static_cast<std::uint8_t>(bytes[data + 8]);
      facts.color_type = static_cast<std::uint8_t>(bytes[data + 9]);
    } else if (type == "pHYs") {
      facts.pixels_per_unit = {big_endian(bytes, data), big_endian(bytes, data + 4)};
      facts.phys_unit = static_cast<std::uint8_t>(bytes[data + 8]);
    }
    at = data + length + 4;
  }
  return facts;
}

std::optional<std::array<int, 3>> jfif_density(const std::string& bytes) {
  // SOI, then the APP0 marker: length, "JFIF\0", version, unit, x, y.
  if (bytes.size() < 18 || bytes.compare(0, 4, "\xFF\xD8\xFF\xE0") != 0 ||
      bytes.compare(6, 5, std::string("JFIF\0", 5)) != 0)
    return std::nullopt;
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) << 8 | static_cast<std::uint8_t>(bytes[at + 1]);
  };
  return std::array<int, 3>{static_cast<std::uint8_t>(bytes[13]), u16(14), u16(16)};
}

// The folder and the group must change while the process is still root, as nobody may do neither.
AsNobody::AsNobody(const fs::path& folder) : dropped_(testing_support::running_as_root()) {
  if (!dropped_) return;
  EXPECT_TRUE(testing_support::hand_over(folder, kNobody)) << folder;
  EXPECT_EQ(::setegid(kNobody), 0);
  EXPECT_EQ(::seteuid(kNobody), 0);
}

// The user comes back first, since only root may restore the group. Going on with the wrong rights
// would upset later tests, hence the abort.
AsNobody::~AsNobody() {
  if (dropped_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
}

void WorkflowTest::SetUp() {
  WindowTest::SetUp();
  use_test_languages();
}

void WorkflowTest::TearDown() {
  // DEBUG is static, so a test that set it would otherwise make later ones print.
  GoreApp::DEBUG = false;
  WindowTest::TearDown();
}

void WorkflowTest::invoke(FileMenuEntry entry) { eval(app->file_menu + " invoke " + std::to_string(entry)); }

void WorkflowTest::choose(FileMenuEntry entry, const std::string& reply) {
  answer(reply);
  invoke(entry);
}

std::string WorkflowTest::from_event_loop(const std::string& script) {
  ::testing::internal::CaptureStderr();
  // The script is passed as one word and runs during the update below.
  call({"after", "idle", script});
  eval("update");
  return ::testing::internal::GetCapturedStderr();
}

void WorkflowTest::write_png(const std::string& name, const RgbaImage& image, Dpi dpi) {
  std::ofstream out(dir / name, std::ios::binary);
  encode_png(image, dpi, [&](std::span<const std::uint8_t> bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  });
  ASSERT_TRUE(out.good()) << name;
}

void WorkflowTest::open_picture(const RgbaImage& image) {
  write_png("picture.png", image, Dpi{72.0, 72.0});
  choose(kOpenImage, path("picture.png"));
  ASSERT_FALSE(app->output_image.empty());
  // Leaves the record empty, so a test sees only its own dialogs.
  forget_dialogs();
}

}  // namespace orvelin::testing
