#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_file.h"
#include "imaging/rgba_image.h"
#include "tests/app/window_fixture.h"
#include "tests/support/privileges.h"

namespace orvelin::testing {

// Entries of the File menu.
enum FileMenuEntry { kOpenImage = 0, kSaveImage = 1, kLoadParams = 3, kSaveParams = 4 };

// An opaque picture with a different colour in every pixel.
RgbaImage test_picture(int width, int height);

// What a PNG file's IHDR and pHYs chunks hold.
struct PngFacts {
  int color_type = -1;
  int bit_depth = -1;
  std::optional<std::array<std::uint32_t, 2>> pixels_per_unit;
  int phys_unit = -1;
};
PngFacts png_facts(const std::string& bytes);

// The density of a JPEG file's JFIF header (unit, x, y); empty without one.
std::optional<std::array<int, 3>> jfif_density(const std::string& bytes);

// Makes file permissions apply for its lifetime: as root, it lowers the
// process's effective user and group to nobody, to whom the test's folder is
// handed first; any other user is subject to them already and stays itself.
// A test that converts meanwhile starts workers as nobody, and so begins with
// testing_support::rerun_in_reachable_copy().
class AsNobody {
 public:
  explicit AsNobody(const std::filesystem::path& folder);
  ~AsNobody();
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

 private:
  bool dropped_ = false;
};

// A window test with the test translation files and helpers to drive the
// image and parameter-file commands as a user does.
class WorkflowTest : public WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return (dir / name).string(); }
  void invoke(FileMenuEntry entry);
  // Answers the dialog that `entry` opens with `answer` and invokes it.
  void choose(FileMenuEntry entry, const std::string& answer);
  void run() { eval(app->run_button + " invoke"); }
  void set_var(const std::string& name, const std::string& text) { call({"set", name, text}); }
  std::string var(const std::string& name) { return call({"set", name}); }
  // Forgets the dialogs and boxes recorded so far.
  void forget_dialogs() { eval("set ::test::calls {}"); }
  // Runs a script from the event loop, as a click does, and returns what went
  // to standard error meanwhile.
  std::string from_event_loop(const std::string& script);

  void write_png(const std::string& name, const RgbaImage& image, Dpi dpi);
  // Writes `image` as a PNG file declaring 72 dpi and opens it.
  void open_picture(const RgbaImage& image);
};

}  // namespace orvelin::testing
