/*
 * Runs the open-image menu entry from the file dialog to the preview and checks what the user
 * would see. Each test calls start(), gives the dialog its answer and invokes the entry, then
 * compares the recorded dialogs with the state of app: the input and output images, the
 * resolution, the window title and the canvas. The tests of refused files take that state
 * beforehand, because a refusal has to leave it as it was. Loops call forget_dialogs() for each
 * case so that message boxes are counted per case.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include "tests/imaging/codec_fixtures.h"
#include "tests/support/file_nodes.h"
#include "tests/workflow/workflow_fixture.h"

namespace orvelin::testing {
namespace {

using ::testing::HasSubstr;

class OpenImageTest : public WorkflowTest {
 protected:
  // Builds the string from an iterator pair, so zero bytes inside the TIFF data are kept.
  void write_bytes(const std::string& name, const fixtures::Bytes& bytes) {
    write_file(name, std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(OpenImageTest, OpensTheWorldMapWithItsResolutionPreviewsItAndNamesItInTheTitle) {
  start();
  choose(kOpenImage, std::string(ORVELIN_CORPUS_DIR) + "/maps/natural_earth_720x360.png");

  const auto dialogs = this->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].command, "tk_getOpenFile");
  EXPECT_EQ(dialogs[0].words, (tk::Words{"-filetypes",
                                         "{{Image files} {*.png *.jpg *.jpeg *.tif *.tiff}} {PNG *.png} "
                                         "{JPEG {*.jpg *.jpeg}} {TIFF {*.tif *.tiff}}"}));
  // Its pHYs holds 13464 pixels per metre.
  EXPECT_EQ(app->image_dpi, std::make_pair(13464 * 0.0254, 13464 * 0.0254));
  EXPECT_EQ(app->input_image.width, 720);
  EXPECT_EQ(app->input_image.height, 360);
  // It fits the 960 by 480 preview box as it is: never enlarged.
  EXPECT_EQ(app->output_image.width, 720);
  EXPECT_EQ(app->output_image.height, 360);
  EXPECT_EQ(eval(app->canvas + " cget -width") + "x" + eval(app->canvas + " cget -height"), "720x360");
  // "find all" returns a list of ids, so this lookup works with exactly one item on the canvas.
  EXPECT_EQ(eval(app->canvas + " itemcget [" + app->canvas + " find all] -image"), app->tk_preview->name());
  EXPECT_EQ(eval("wm title ."), "Orvelin - natural_earth_720x360.png");
}

TEST_F(OpenImageTest, TakesTheResolutionTheFileDeclaresElseTheTiffTagsElse300) {
  using fixtures::hand_made_tiff;
  using fixtures::rational;
  start();
  set_var("gores_var", "1");                 // the hand-made TIFF files are one pixel wide
  const fixtures::Bytes unit_none = {1, 0};  // tag 296 = 1: no absolute unit, so nothing is declared
  struct Case {
    const char* what;
    // The cases share a name without an extension, so PNG and TIFF have to be told apart by
    // content.
    std::function<void()> write;  // writes "image"
    std::pair<double, double> dpi;
    bool box;
  } cases[] = {
      {"PNG with pHYs 2835",
       [&] {
         // 72 dpi is 2834.6 pixels per metre, but pHYs stores whole numbers: 2835 comes back as
         // 72.009 dpi, not 72.
         write_png("image", test_picture(24, 12), Dpi{72.0, 72.0});
       },
       {2835 * 0.0254, 2835 * 0.0254},
       false},
      {"PNG without pHYs",
       [&] {
         write_png("image", test_picture(24, 12), Dpi{NAN, NAN});
       },
       {300.0, 300.0},
       false},
      {"TIFF tags 150/1 without a unit",
       [&] {
         // An entry is tag, type, count and value; 282 and 283 are the horizontal and vertical
         // resolution. With no unit declared, the bare 150/1 is taken as dpi rather than the
         // default 300.
         write_bytes("image", hand_made_tiff({{282, 5, 1, rational(150, 1)},
                                              {283, 5, 1, rational(150, 1)},
                                              {296, 3, 1, unit_none}}));
       },
       {150.0, 150.0},
       false},
      {"TIFF tag 282 = 0",
       [&] {
         // Tag 296 is absent, and TIFF's default for it is the inch. A horizontal 0 is a number
         // but no usable resolution: 300 replaces it, and this is the one case that expects the
         // error box.
         write_bytes("image", hand_made_tiff({{282, 5, 1, rational(0, 1)}, {283, 5, 1, rational(300, 1)}}));
       },
       {300.0, 300.0},
       true},
      {"TIFF tag 282 with a zero denominator",
       [&] {
         // 300/0 is no number at all, so unlike 0/1 above it leads to 300 without a box.
         write_bytes("image", hand_made_tiff({{282, 5, 1, rational(300, 0)},
                                              {283, 5, 1, rational(300, 1)},
                                              {296, 3, 1, unit_none}}));
       },
       {300.0, 300.0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No case expects this pair, so a value left over from the case before cannot pass; the last
    // two cases both end at 300.
    app->image_dpi = {1.0, 2.0};
    forget_dialogs();
    c.write();
    choose(kOpenImage, path("image"));
    const double tolerance = 1e-9;
    EXPECT_NEAR(app->image_dpi.first, c.dpi.first, tolerance);
    EXPECT_NEAR(app->image_dpi.second, c.dpi.second, tolerance);
    const auto boxes = message_boxes();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].option("-title"), "日:error");
      EXPECT_EQ(boxes[0].option("-message"), "日:dpi_error_message");
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    // The open went on: the image is in place.
    EXPECT_FALSE(app->input_image.empty());
    EXPECT_EQ(eval("wm title ."), "Orvelin - image");
  }
}

TEST_F(OpenImageTest, AFileThatCannotBeDecodedFailsOnStandardErrorAndChangesNothing) {
  start();
  open_picture(test_picture(48, 24));
  const RgbaImage input = app->input_image;
  const RgbaImage output = app->output_image;
  const auto dpi = app->image_dpi;
  const std::string title = eval("wm title .");

  write_file("notes.png", "these are notes, not an image\n");
  // The answer is queued before the invoke, as the dialog opens and returns inside it. The failure
  // comes back as the event loop's report, not as a message box.
  answer(path("notes.png"));
  const std::string report = from_event_loop(app->file_menu + " invoke 0");
  EXPECT_THAT(report, HasSubstr("notes.png"));
  EXPECT_THAT(report, HasSubstr("orvelin::select_input_file"));
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_EQ(app->input_image, input);
  EXPECT_EQ(app->output_image, output);
  EXPECT_EQ(app->image_dpi, dpi);
  EXPECT_EQ(eval("wm title ."), title);

  // The window goes on working.
  run();
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_FALSE(app->output_image.empty());
}

TEST_F(OpenImageTest, CancellingTheDialogChangesNothing) {
  start();
  choose(kOpenImage, "");
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_TRUE(app->input_image.empty());
  EXPECT_TRUE(app->output_image.empty());
  EXPECT_EQ(app->image_dpi, std::make_pair(300.0, 300.0));
  EXPECT_EQ(eval("wm title ."), "Orvelin");
  EXPECT_EQ(eval(app->canvas + " find all"), "");
}

TEST_F(OpenImageTest, AnImageWhosePreviewIsRefusedIsStillOpenAndNamed) {
  start();
  // More gores than the picture's 48 pixels of width. The checks below separate the two steps: the
  // preview is refused and output_image stays empty, while input_image and the title already
  // belong to the new file.
  set_var("gores_var", "200");
  write_png("globe.png", test_picture(48, 24), Dpi{NAN, NAN});
  choose(kOpenImage, path("globe.png"));
  const auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-message"), "日:gores_range_error");
  EXPECT_TRUE(app->output_image.empty());
  EXPECT_EQ(app->input_image, test_picture(48, 24));
  EXPECT_EQ(eval("wm title ."), "Orvelin - globe.png");
}

// Tk's dialogs read file names in the system encoding; the file is opened by
// the bytes it has on disk, not by Tcl's UTF-8 form of them.
TEST_F(OpenImageTest, OpensAFileWhoseNameTheSystemEncodingReadsOtherwise) {
  start();
  write_png("globé.png", test_picture(24, 12), Dpi{72.0, 72.0});
  eval("encoding system iso8859-1");
  // In UTF-8 é is the two bytes C3 A9. convertto yields them and convertfrom reads each as one
  // Latin-1 character, so the dialog's answer holds "Ã©" for the same file.
  const std::string as_tcl_reads_it = call(
      {"encoding", "convertfrom", "iso8859-1", call({"encoding", "convertto", "utf-8", path("globé.png")})});
  choose(kOpenImage, as_tcl_reads_it);
  EXPECT_EQ(app->input_image, test_picture(24, 12));
}

TEST_F(OpenImageTest, WhatIsNoRegularFileIsRefusedAtOnceOnStandardErrorAndChangesNothing) {
  start();
  open_picture(test_picture(48, 24));
  const RgbaImage input = app->input_image;
  const RgbaImage output = app->output_image;
  const std::string title = eval("wm title .");
  int number = 0;
  for (const NotRegular& node : kNotRegularToRead) {
    SCOPED_TRACE(node.kind);
    const std::string name = std::to_string(++number) + ".png";
    node.make(dir / name);
    forget_dialogs();
    answer(path(name));
    // A plain open of a FIFO for reading waits for a writer, so a refusal that came only after
    // such an open would hang here.
    const std::string report = from_event_loop(app->file_menu + " invoke 0");
    EXPECT_THAT(report, HasSubstr("cannot read file " + path(name) + ": " +
                                  (node.folder ? "is a directory" : "not a regular file")));
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_EQ(app->input_image, input);
    EXPECT_EQ(app->output_image, output);
    EXPECT_EQ(eval("wm title ."), title);
  }
}

}  // namespace
}  // namespace orvelin::testing
