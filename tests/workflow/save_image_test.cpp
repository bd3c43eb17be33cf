/*
 * Saves sheets through the File menu and checks the files written, the boxes shown and the status
 * line. Each test first opens a picture, because a save without a preview sheet is refused. The
 * save then converts the picture again at full resolution with the fields of that moment, so
 * expected sheets come from calling the engine directly with the same arguments. The tests on
 * permissions add AsNobody, since root would not be held back by file modes.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/gore_conversion.h"
#include "imaging/composite.h"
#include "tests/support/file_nodes.h"
#include "tests/workflow/workflow_fixture.h"

namespace orvelin::testing {
namespace {

namespace fs = std::filesystem;

// 240 columns give each of the 12 default gores 20 columns, and still hold the 200 gores that one
// test saves with.
constexpr int kWidth = 240;
constexpr int kHeight = 120;

class SaveImageTest : public WorkflowTest {
 protected:
  // An open picture with its preview, and the full-resolution sheet that a
  // save with the start values converts.
  void open_and_preview() {
    start();
    open_picture(test_picture(kWidth, kHeight));
  }

  // The arguments must equal the window's start values, or every comparison with a saved sheet
  // fails. The 2 is the minimum row width and the last argument asks for high resolution, in the
  // order convert_to_sheet() passes them.
  static RgbaImage full_sheet(long long gores = 12) {
    return convert_to_curved_gores_symmetric_cv2_parallel(test_picture(kWidth, kHeight), gores, "cos", 1.0,
                                                          0.0, 0.3, 0.7, 0.5, 0.3, 2, false, 1.0, 1.0, 1.0,
                                                          true);
  }

  // Clearing the record just before the save makes dialogs() and the_box() speak of this save
  // alone.
  void save_as(const std::string& name, const std::string& bg_color = "transparent") {
    call({"set", app->bg_color_var.name(), bg_color});
    forget_dialogs();
    choose(kSaveImage, path(name));
  }

  RgbaImage decoded(const std::string& name) { return ImageFile::open(path(name)).to_rgba(); }

  // The one box the last command showed.
  DialogCall the_box() {
    // ASSERT cannot be used in a function that returns a value, so a missing box is noted here and
    // an empty call is returned for the caller's checks to fail on.
    const auto boxes = message_boxes();
    EXPECT_EQ(boxes.size(), 1u);
    return boxes.empty() ? DialogCall{} : boxes.front();
  }

  // Records the status line's text at every `update` from now on.
  void watch_updates() {
    // The wrapper notes the arguments and the label's text before it calls the real command, so an
    // entry holds the text which that update brings to the screen. Call this once per window: a
    // second rename would fail, as the new name is taken.
    eval("rename update ::test::real_update");
    eval("proc update {args} { lappend ::test::updates [list $args [" + app->save_message_label +
         " cget -text]]; ::test::real_update {*}$args }");
  }
  // Gives a Tcl list of pairs, arguments first: {{} {}} is a plain update with an empty status
  // line.
  std::string updates() { return eval("set ::test::updates"); }
};

TEST_F(SaveImageTest, TheFormatFollowsTheFileName) {
  open_and_preview();
  // Only the last extension counts and its case does not: a.png.jpg is a JPEG, a.jpg.png is not.
  // Anything else, even .jpe or no extension, becomes a PNG under exactly the name given.
  struct Case {
    const char* name;
    bool jpeg;
  } cases[] = {
      {"Sheet.JPG", true},  {"sheet.jpeg", true}, {"a.png.jpg", true},
      {"sheet.png", false}, {"sheet.jpe", false}, {"sheet.tif", false},
      {"a.jpg.png", false}, {"sheet.", false},    {"sheet", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_as(c.name);
    const auto dialogs = this->dialogs();
    // The file chooser comes first and the success box second.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].command, "tk_getSaveFile");
    EXPECT_EQ(dialogs[0].words,
              (tk::Words{"-defaultextension", ".png", "-filetypes", "{PNG *.png} {JPEG {*.jpg *.jpeg}}"}));
    EXPECT_EQ(dialogs[1].option("-title"), "日:info");
    EXPECT_EQ(dialogs[1].option("-message"), "日:save_success");
    const std::string bytes = read_file(c.name);
    // The leading bytes show the format really written, whatever the name says.
    EXPECT_EQ(bytes.substr(0, 4), c.jpeg ? "\xFF\xD8\xFF\xE0" : "\x89PNG");
    EXPECT_EQ(ImageFile::open(path(c.name)).width(), kWidth);
  }
}

TEST_F(SaveImageTest, TransparentKeepsTheSheetsAlphaInPngAndMeansWhiteInJpeg) {
  open_and_preview();
  const RgbaImage sheet = full_sheet();
  save_as("sheet.png");
  const std::string png = read_file("sheet.png");
  // Colour type 6 is RGB with alpha, so the transparency has a channel to live in.
  EXPECT_EQ(png_facts(png).color_type, 6);
  EXPECT_EQ(png_facts(png).bit_depth, 8);
  EXPECT_EQ(decoded("sheet.png"), sheet);

  save_as("sheet.jpg");
  save_as("white.jpg", "white");
  // Equal bytes show that transparent and white take the same path for JPEG, with no tolerance
  // needed.
  EXPECT_EQ(read_file("sheet.jpg"), read_file("white.jpg"));
  // Away from the gores, the JPEG is white but for its coding noise.
  const RgbaImage jpeg = decoded("sheet.jpg");
  // Single pixels may stray through lossy coding, above all beside the gores, so the mean over all
  // three bands of the fully transparent pixels is tested instead. The count must be above zero
  // for the division.
  double sum = 0;
  int count = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (sheet.at(x, y)[3] == 0)
        for (int band = 0; band < 3; ++band, ++count) sum += jpeg.at(x, y)[band];
  ASSERT_GT(count, 0);
  EXPECT_GT(sum / count, 250.0);
}

TEST_F(SaveImageTest, AColourLiesUnderTheSheetAndMakesItOpaque) {
  open_and_preview();
  const RgbaImage sheet = full_sheet();
  save_as("sheet.png", "green");
  EXPECT_EQ(png_facts(read_file("sheet.png")).color_type, 6);
  const RgbaImage png = decoded("sheet.png");
  int outside = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = png.at(x, y);
      const std::uint8_t* s = sheet.at(x, y);
      ASSERT_EQ(p[3], 255) << x << "," << y;
      // Fully transparent pixels must show the pure colour and fully opaque ones the sheet. Pixels
      // in between are a blend, and only their opacity is checked.
      if (s[3] == 0) {
        ++outside;
        EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{0, 128, 0, 255})) << x << "," << y;
      } else if (s[3] == 255) {
        EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{s[0], s[1], s[2], 255})) << x << "," << y;
      }
    }
  // Without a transparent pixel the colour would never have been compared.
  EXPECT_GT(outside, 0);
}

TEST_F(SaveImageTest, WritesTheOpenedImagesResolution) {
  open_and_preview();
  // PNG stores pixels per metre: 300 / 0.0254 is 11811.02, stored as 11811, and 72 / 0.0254 is
  // 2834.6, stored as 2835. JFIF keeps dots per inch, marked by unit 1. The uneven pair 72 and 96
  // would reveal swapped axes.
  struct Case {
    std::pair<double, double> dpi;
    std::array<std::uint32_t, 2> png;
    std::array<int, 3> jpeg;
  } cases[] = {
      {{300.0, 300.0}, {11811, 11811}, {1, 300, 300}},
      {{72.0, 96.0}, {2835, 3780}, {1, 72, 96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi.first);
    // Replaces the 72 dpi that open_picture() declared in the file.
    app->image_dpi = c.dpi;
    save_as("sheet.png");
    const PngFacts png = png_facts(read_file("sheet.png"));
    EXPECT_EQ(png.pixels_per_unit, c.png);
    EXPECT_EQ(png.phys_unit, 1);
    save_as("sheet.jpg", "white");
    EXPECT_EQ(jfif_density(read_file("sheet.jpg")), c.jpeg);
  }
}

TEST_F(SaveImageTest, ShowsTheStatusLineWhileSavingAndTheDiagnosticLineAfterTheBox) {
  open_and_preview();
  GoreApp::DEBUG = true;
  watch_updates();
  // The box notes on standard output when it shows.
  eval("rename tk_messageBox ::test::recorded_box");
  // Tcl may buffer its standard output, so the flush is what makes the position of "box" in the
  // captured text show the true order.
  eval("proc tk_messageBox {args} { puts box; flush stdout; ::test::recorded_box {*}$args }");
  ::testing::internal::CaptureStdout();
  save_as("sheet.png");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(the_box().option("-message"), "日:save_success");
  // Two plain updates: one shows the message before the work, the other shows the line emptied.
  EXPECT_EQ(updates(), "{{} 日:saving_image_message} {{} {}}");
  EXPECT_THAT(out, ::testing::EndsWith("box\n保存用処理完了（高解像度）: 240x120\n"));

  // A failed save prints nothing.
  eval("set ::test::updates {}");
  ::testing::internal::CaptureStdout();
  // The folder does not exist, so the conversion succeeds and the writing fails.
  save_as("missing/sheet.png");
  const std::string failed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(failed, ::testing::EndsWith("\nbox\n"));
  EXPECT_THAT(failed, ::testing::Not(::testing::HasSubstr("保存用処理完了")));
  // After a failure the line is emptied with update idletasks, which redraws without handling user
  // events.
  EXPECT_EQ(updates(), "{{} 日:saving_image_message} {idletasks {}}");
}

TEST_F(SaveImageTest, AFolderThatCannotBeWrittenShowsTheFailureAlone) {
  if (testing_support::rerun_in_reachable_copy()) return;
  open_and_preview();
  fs::create_directory(dir / "locked");
  // The owner may list and enter the folder but create nothing in it.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  watch_updates();
  {
    // The block gives the rights back before the checks look into the locked folder.
    AsNobody nobody(dir);
    save_as("locked/sheet.png");
  }
  const DialogCall box = the_box();
  EXPECT_EQ(box.option("-title"), "日:save_error");
  EXPECT_EQ(box.option("-message"), "cannot write " + path("locked/sheet.png") + ": Permission denied");
  EXPECT_EQ(eval(app->save_message_label + " cget -text"), "");
  EXPECT_EQ(updates(), "{{} 日:saving_image_message} {idletasks {}}");
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

TEST_F(SaveImageTest, AReadOnlyFileIsRefusedAndLeftIntact) {
  if (testing_support::rerun_in_reachable_copy()) return;
  open_and_preview();
  write_file("sheet.png", "an older sheet");
  fs::permissions(dir / "sheet.png", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Stays in force to the end of the test, so the later successful save is made without root's
  // rights too.
  AsNobody nobody(dir);
  save_as("sheet.png");
  EXPECT_EQ(the_box().option("-message"), "cannot write " + path("sheet.png") + ": Permission denied");
  EXPECT_EQ(read_file("sheet.png"), "an older sheet");

  // The same save succeeds once the file may be written.
  fs::permissions(dir / "sheet.png", fs::perms::owner_write, fs::perm_options::add);
  save_as("sheet.png");
  EXPECT_EQ(the_box().option("-message"), "日:save_success");
  EXPECT_EQ(decoded("sheet.png"), full_sheet());
  // The mode is the one set above plus the owner's write bit: a save keeps the permissions of the
  // file it replaces.
  EXPECT_EQ(fs::status(dir / "sheet.png").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(SaveImageTest, AFailedSaveLeavesTheExistingFileIntact) {
  open_and_preview();
  // The first case fails on reading a field, the second on the colour. The second sets the
  // strength back to 1.0, or "abc" would fail again before the colour mattered.
  struct Case {
    const char* field;
    const char* value;
    const char* bg_color;
    const char* failure;
  } cases[] = {
      {"strength_var", "abc", "white", "expected floating-point number but got \"abc\""},
      {"strength_var", "1.0", "mauve-ish", "unknown background colour \"mauve-ish\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    write_file("sheet.png", "an older sheet");
    set_var(c.field, c.value);
    save_as("sheet.png", c.bg_color);
    const DialogCall box = the_box();
    EXPECT_EQ(box.option("-title"), "日:save_error");
    EXPECT_EQ(box.option("-message"), c.failure);
    EXPECT_EQ(read_file("sheet.png"), "an older sheet");
    // picture.png and sheet.png are among the five entries, so a sixth would be a leftover of the
    // save.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5)
        << "a temporary file was left behind";
  }
  // Nothing on the window changed: the same sheet can be saved again.
  EXPECT_FALSE(app->output_image.empty());
}

TEST_F(SaveImageTest, ConvertsWithTheFieldsAsTheyAreNowWithoutTestingThem) {
  open_and_preview();
  const RgbaImage preview = app->output_image;
  // The preview refuses both values, its limits being 128 gores and a frequency of 10.0, yet the
  // save converts with them.
  set_var("gores_var", "200");
  set_var("frequency_var", "50.0");
  save_as("sheet.png");
  EXPECT_EQ(the_box().option("-message"), "日:save_success");
  EXPECT_EQ(decoded("sheet.png"), convert_to_curved_gores_symmetric_cv2_parallel(
                                      test_picture(kWidth, kHeight), 200, "cos", 1.0, 0.0, 0.3, 0.7, 0.5, 0.3,
                                      2, false, 50.0, 1.0, 1.0, true));
  // The save works on a sheet of its own and leaves the preview's alone.
  EXPECT_EQ(app->output_image, preview);

  forget_dialogs();
  choose(kSaveImage, "");
  // The one dialog is the file chooser itself: no box follows.
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(eval(app->save_message_label + " cget -text"), "");
}

TEST_F(SaveImageTest, WhatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  open_and_preview();
  int number = 0;
  for (const NotRegular& node : kNotRegular) {
    SCOPED_TRACE(node.kind);
    // A folder for each kind of node keeps the list of names small enough to show any leftover of
    // that save.
    const std::string folder = std::to_string(++number);
    fs::create_directory(dir / folder);
    const std::string name = folder + "/sheet.png";
    node.make(dir / name);
    const std::string before = describe_entry(dir / name);
    const std::set<std::string> names = names_in(dir / folder);
    save_as(name);
    const DialogCall box = the_box();
    EXPECT_EQ(box.option("-title"), "日:save_error");
    // For a link the message also names the entry it ends at, and a folder gets a reason of its
    // own.
    EXPECT_EQ(box.option("-message"), "cannot write " + path(name) +
                                          (node.linked ? " (a link to " + path(name) + ".end)" : "") + ": " +
                                          (node.folder ? "Is a directory" : "Not a regular file"));
    EXPECT_EQ(describe_entry(dir / name), before);
    EXPECT_EQ(names_in(dir / folder), names);
  }
  EXPECT_FALSE(app->output_image.empty());
}

TEST_F(SaveImageTest, ALinkToASheetNotYetThereCreatesItAndStaysALink) {
  open_and_preview();
  fs::create_directory(dir / "links");
  fs::create_directory(dir / "sheets");
  // The target is relative to the link's own folder, so it leads to sheets/sheet.png, which does
  // not exist yet.
  fs::create_symlink("../sheets/sheet.png", dir / "links/sheet.png");
  save_as("links/sheet.png");
  EXPECT_EQ(the_box().option("-message"), "日:save_success");
  // Renaming a finished file onto the link's path would have replaced the link, so the save has to
  // write at its target.
  EXPECT_TRUE(fs::is_symlink(dir / "links/sheet.png"));
  EXPECT_EQ(decoded("sheets/sheet.png"), full_sheet());
  EXPECT_EQ(names_in(dir / "sheets"), (std::set<std::string>{"sheet.png"}));
}

}  // namespace
}  // namespace orvelin::testing
