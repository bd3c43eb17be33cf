/*
 * Drives the running program through its menus over Tk's send and checks what it writes: the
 * sheets as PNG and JPEG, the settings file and a saved parameter set. SetUp starts the program
 * and connects before a test body runs, and the bodies finish with exit_confirmed, which expects
 * status 0. File dialogs are recorders that hand out queued answers, so a path has to be queued
 * before the menu entry that asks for it. Saved files are read back in two ways: resolution fields
 * straight from the bytes, and pixels through ImageFile.
 */
#include <gmock/gmock.h>

#include "imaging/image_encode.h"
#include "imaging/image_file.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/sheet_facts.h"

namespace orvelin::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// 720 by 360 pixels; its pHYs holds 13464 pixels per metre, 341.9856 dpi.
const fs::path kMap = fs::path(ORVELIN_CORPUS_DIR) / "maps" / "natural_earth_720x360.png";

// The road of one image as a user takes it, every step through the menus.
class ImageRoadTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    start();
    connect();
  }

  // The old calls are dropped first, so message_boxes() afterwards shows what this opening alone
  // brought up. Without the queued path the file dialog would count as cancelled.
  void open(const fs::path& file) {
    app->forget_dialogs();
    app->answer(file.string());
    app->invoke(FileEntry::open_image);
  }

  // Saves the sheet over `background` and expects the success box.
  void save(const fs::path& file, const std::string& background) {
    app->choose_background(background);
    // Forgetting comes after the colour choice, so the count of one box below covers the save
    // alone.
    app->forget_dialogs();
    app->answer(file.string());
    app->invoke(FileEntry::save_image);
    const auto boxes = app->message_boxes();
    // Guards boxes[0] below. A fatal assertion returns from this helper, not from the test that
    // called it.
    ASSERT_EQ(boxes.size(), 1u) << captured_stderr();
    EXPECT_EQ(boxes[0].option("-title"), shipped_text("messages.json", "info"));
    EXPECT_EQ(boxes[0].option("-message"), shipped_text("messages.json", "save_success"))
        << boxes[0].option("-message");
  }

  // Pixel counts for the two ends of the alpha range. Partly transparent pixels are in neither, so
  // the sum may be less than the number of pixels.
  struct Alpha {
    long long transparent = 0;
    long long opaque = 0;
  };
  static Alpha count_alpha(const RgbaImage& image) {
    Alpha alpha;
    // Index 3 is the alpha byte of the first RGBA pixel, and steps of 4 stay on alpha. The
    // comparisons add 1 or 0.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
      alpha.transparent += image.pixels[i] == 0;
      alpha.opaque += image.pixels[i] == 255;
    }
    return alpha;
  }

  // Returns ints rather than bytes, so that a failed match prints numbers and not characters.
  static std::vector<int> pixel(const RgbaImage& image, int x, int y) {
    const std::uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(ImageRoadTest, TheWorldMapIsOpenedPreviewedRunAgainAndSavedAsPngAndJpeg) {
  open(kMap);
  EXPECT_THAT(app->message_boxes(), IsEmpty());
  EXPECT_EQ(app->send("wm title ."), "Orvelin - natural_earth_720x360.png");
  // It fits the preview box, so it is shown at its own size; the window stays
  // at its least width of 980 and is 130 taller than the preview.
  EXPECT_EQ(app->send("list [.canvas cget -width] [.canvas cget -height]"), "720 360");
  EXPECT_THAT(app->send("update idletasks; wm geometry ."), StartsWith("980x490"));

  // Setting the variable and pressing the run button are two steps; the eight gores checked below
  // come from this second run.
  app->send("set gores_var 8");
  app->send(".buttons.run_button invoke");
  EXPECT_THAT(app->message_boxes(), IsEmpty());

  save(out / "sheet.png", "transparent");
  const std::string png = read_file(out / "sheet.png");
  EXPECT_EQ(png_phys(png), (std::array<std::uint32_t, 3>{13464, 13464, 1}));
  const RgbaImage sheet = ImageFile::open((out / "sheet.png").string()).to_rgba();
  ASSERT_EQ(sheet.width, 720);
  ASSERT_EQ(sheet.height, 360);
  // Eight gores, 90 pixels apart: transparent between their tips, opaque
  // across their middles.
  EXPECT_EQ(pixel(sheet, 0, 0)[3], 0);
  // Column 90 is where the first gore ends and the second begins, and row 4 is still close to the
  // tips.
  EXPECT_EQ(pixel(sheet, 90, 4)[3], 0);
  // The middles are columns 45, 135 and so on up to 675, on row 180, half of the height of 360.
  for (int gore = 0; gore < 8; ++gore) EXPECT_EQ(pixel(sheet, 45 + 90 * gore, 180)[3], 255) << gore;
  const Alpha alpha = count_alpha(sheet);
  // Loose bounds on 259200 pixels: more than 51840 fully transparent and more than 129600 fully
  // opaque. Soft edge pixels may fall in between.
  EXPECT_GT(alpha.transparent, 720LL * 360 / 5);
  EXPECT_GT(alpha.opaque, 720LL * 360 / 2);

  save(out / "sheet.jpg", "white");
  const ImageFile jpeg = ImageFile::open((out / "sheet.jpg").string());
  EXPECT_EQ(jpeg.format(), ImageFormat::jpeg);
  // 341.9856 dpi rounds to 342.
  EXPECT_EQ(jfif_density(read_file(out / "sheet.jpg")), (std::array<int, 3>{1, 342, 342}));
  const RgbaImage flat = jpeg.to_rgba();
  ASSERT_EQ(flat.width, 720);
  ASSERT_EQ(flat.height, 360);
  // JPEG is lossy, so the white corner is allowed to be a little below 255. The PNG saved over
  // white further down has to be exact.
  for (int channel : pixel(flat, 0, 0)) EXPECT_GE(channel, 250);

  save(out / "opaque.png", "white");
  const RgbaImage opaque = ImageFile::open((out / "opaque.png").string()).to_rgba();
  EXPECT_EQ(count_alpha(opaque).opaque, 720LL * 360);
  EXPECT_THAT(pixel(opaque, 0, 0), ElementsAre(255, 255, 255, 255));

  // The last colour choice is what the settings file keeps.
  EXPECT_EQ(read_file(tree->config()), "{\n  \"bg_color\": \"white\"\n}");
  EXPECT_EQ(exit_confirmed(), 0) << captured_stderr();
}

TEST_F(ImageRoadTest, APngKeepsItsResolutionOnEachAxisInBothFormats) {
  RgbaImage picture(300, 150);
  // Alpha is 255 throughout; the colour bytes run through i * 7 modulo 256, so byte 37 is 259 -
  // 256 = 3.
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7);
  std::string bytes;
  // The two axes get different resolutions so that swapping them, or using one for both, would
  // show. The encoder delivers its output in parts, which are joined here.
  encode_png(picture, Dpi{72.0, 96.0},
             [&](std::span<const std::uint8_t> part) { bytes.append(part.begin(), part.end()); });
  write_file(out / "picture.png", bytes);

  open(out / "picture.png");
  EXPECT_THAT(app->message_boxes(), IsEmpty());
  EXPECT_EQ(app->send("wm title ."), "Orvelin - picture.png");

  save(out / "sheet.png", "black");
  // pHYs holds whole pixels per metre: 72 / 0.0254 = 2834.6 gives 2835, and 96 / 0.0254 = 3779.5
  // gives 3780.
  EXPECT_EQ(png_phys(read_file(out / "sheet.png")), (std::array<std::uint32_t, 3>{2835, 3780, 1}));
  const RgbaImage sheet = ImageFile::open((out / "sheet.png").string()).to_rgba();
  EXPECT_EQ(sheet.width, 300);
  EXPECT_EQ(sheet.height, 150);
  EXPECT_THAT(pixel(sheet, 0, 0), ElementsAre(0, 0, 0, 255));
  EXPECT_EQ(count_alpha(sheet).opaque, 300 * 150);

  // JPEG has no alpha channel, so a transparent background has to become a colour; the corner is
  // expected to be close to white.
  save(out / "sheet.jpeg", "transparent");
  // Back in dots per inch, 2835 * 0.0254 = 72.009 and 3780 * 0.0254 = 96.012, which round to the
  // 72 and 96 put in.
  EXPECT_EQ(jfif_density(read_file(out / "sheet.jpeg")), (std::array<int, 3>{1, 72, 96}));
  const RgbaImage flat = ImageFile::open((out / "sheet.jpeg").string()).to_rgba();
  EXPECT_EQ(flat.width, 300);
  for (int channel : pixel(flat, 0, 0)) EXPECT_GE(channel, 250);
  EXPECT_EQ(exit_confirmed(), 0) << captured_stderr();
}

TEST_F(ImageRoadTest, AParameterSetIsSavedToAFileAndLoadedBackAfterAReset) {
  app->send("set gores_var 20; set mode_var hex_curve; set flat_center_var 0.25");
  app->answer((out / "globe.orv").string());
  app->invoke(FileEntry::save_params);
  ASSERT_EQ(app->message_boxes().size(), 1u);
  EXPECT_EQ(app->message_boxes()[0].option("-message"), shipped_text("messages.json", "param_save_success"));
  // Compared byte for byte, so key order, indentation, the form of the numbers and the missing
  // newline at the end all count.
  EXPECT_EQ(read_file(out / "globe.orv"),
            "{\n  \"gores\": 20,\n  \"curve_mode\": \"hex_curve\",\n  \"invert\": false,\n"
            "  \"strength\": 1.0,\n  \"bias\": 0.0,\n  \"frequency\": 1.0,\n  \"bezier_p1\": 0.3,\n"
            "  \"bezier_p2\": 0.7,\n  \"flat_center\": 0.25,\n  \"slope_width\": 0.3,\n  \"f_top\": 1.0,\n"
            "  \"f_bottom\": 1.0\n}");

  // Settings > Reset, the third entry of the settings menu.
  app->send("[. cget -menu].settings_menu invoke 2");
  // Both values differ from the saved 20 and hex_curve, so finding those again after the load
  // shows that they came from the file.
  EXPECT_EQ(app->send("list $gores_var $mode_var"), "12 cos");

  // Drops the success box of the save, which would otherwise fail the check that loading shows no
  // box.
  app->forget_dialogs();
  app->answer((out / "globe.orv").string());
  app->invoke(FileEntry::load_params);
  EXPECT_THAT(app->message_boxes(), IsEmpty());
  EXPECT_EQ(app->send("list $gores_var $mode_var $flat_center_var"), "20 hex_curve 0.25");
  // The loaded mode's own fields are laid out.
  EXPECT_EQ(app->send("update idletasks; winfo ismapped .params.flat_center_entry"), "1");
  EXPECT_EQ(exit_confirmed(), 0) << captured_stderr();
}

}  // namespace
}  // namespace orvelin::e2e
