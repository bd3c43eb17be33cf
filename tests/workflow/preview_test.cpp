/*
 * Drives the preview conversion through the real window: a test starts the application, hands it a
 * picture, sets the Tcl variables behind the parameter fields and invokes the run button or a menu
 * entry. Results are read back from the recorded message boxes, from app->output_image and from
 * the sizes Tk reports. start() must come before anything that touches app. Recorded boxes pile up
 * until forget_dialogs() empties the record, so a loop that expects exactly one box per run in the
 * same window empties it first.
 */
#include <gmock/gmock.h>

#include <sstream>

#include "tests/workflow/workflow_fixture.h"

namespace orvelin::testing {
namespace {

using ::testing::HasSubstr;

class PreviewTest : public WorkflowTest {
 protected:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // Every parameter at its start value, then `fields`.
  void set_fields(const Fields& fields) {
    // These values are all in range, so a refusal can only come from the fields a case names.
    const Fields defaults = {{"gores_var", "12"},        {"mode_var", "cos"},  {"invert_var", "0"},
                             {"strength_var", "1.0"},    {"bias_var", "0.0"},  {"frequency_var", "1.0"},
                             {"p1_var", "0.3"},          {"p2_var", "0.7"},    {"flat_center_var", "0.5"},
                             {"slope_width_var", "0.3"}, {"f_top_var", "1.0"}, {"f_bottom_var", "1.0"}};
    // The defaults go first so that a case's own fields win, and so that nothing set by the
    // previous case lasts into the next.
    for (const auto& [name, text] : defaults) set_var(name, text);
    for (const auto& [name, text] : fields) set_var(name, text);
  }

  // Reads the configured size, which needs no layout pass, unlike the window's geometry.
  std::string canvas_size() {
    return eval(app->canvas + " cget -width") + "x" + eval(app->canvas + " cget -height");
  }
};

TEST_F(PreviewTest, ScalesTheImageIntoThePreviewBoxAndFitsTheWindowAroundIt) {
  start();
  // The expected sizes follow from the scale min(960 / width, 480 / height, 1) with fractions cut
  // off: 1920x1080 shrinks by 480 / 1080 to 853.3, hence 853. The width 959 for 1074 columns is
  // the same cut applied to a product just under 960. The window is the preview plus 40 by 130,
  // but at least 980 wide: 853 + 40 stays below that, 959 + 40 gives 999.
  struct Case {
    int width, height;
    const char* preview;
    const char* window;
  } cases[] = {
      {4000, 2000, "960x480", "1000x610"}, {1920, 1080, "853x480", "980x610"},
      {3000, 1000, "960x320", "1000x450"}, {100, 2000, "24x480", "980x610"},
      {500, 300, "500x300", "980x430"},    {1074, 100, "959x89", "999x219"},
  };
  // All cases share one window, so going from 980x430 to 999x219 also shows that it shrinks again
  // after a taller preview.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    app->input_image = test_picture(c.width, c.height);
    run();
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_EQ(std::to_string(app->output_image.width) + "x" + std::to_string(app->output_image.height),
              c.preview);
    EXPECT_EQ(canvas_size(), c.preview);
    // Runs Tk's pending geometry work, without which wm geometry could still report the previous
    // size.
    eval("update idletasks");
    EXPECT_EQ(eval("lindex [split [wm geometry .] +] 0"), c.window);
    // The full update also handles window events, after which winfo gives the size the window
    // really has.
    eval("update");
    EXPECT_EQ(eval("winfo width .") + "x" + eval("winfo height ."), c.window);
  }
}

TEST_F(PreviewTest, TestsTheParametersInTheirOrderAndRefusesAtTheFirstOutOfRange) {
  start();
  // This size fits the preview box unscaled, so a conversion that runs leaves a sheet 256 wide.
  app->input_image = test_picture(256, 128);
  const std::string frequency = "frequency must be between 0.01 and 10.0";
  // Where two fields are wrong, the message tells which is tested first: gores 0 with bias 2.0
  // reports the gores. The text "abc" wins over gores 0 because all fields are read before any
  // range is tested. Counts beyond 64 bits are read as the nearest end of long long and so get the
  // range box as 129 does. The flat centre and slope width are tested in hex_curve mode, while cos
  // runs with the same values.
  struct Case {
    Fields fields;
    std::string message;  // empty: the conversion runs
  } cases[] = {
      {{{"gores_var", "0"}}, "日:gores_range_error"},
      {{{"gores_var", "129"}}, "日:gores_range_error"},
      {{{"gores_var", "99999999999999999999"}}, "日:gores_range_error"},
      {{{"gores_var", "-1e20"}}, "日:gores_range_error"},
      {{{"gores_var", "-1" + std::string(400, '0')}}, "日:gores_range_error"},
      {{{"strength_var", "0.0"}}, "日:strength_range_error"},
      {{{"strength_var", "NaN"}}, "日:strength_range_error"},
      {{{"bias_var", "1.01"}}, "日:bias_range_error"},
      {{{"gores_var", "0"}, {"bias_var", "2.0"}}, "日:gores_range_error"},
      {{{"frequency_var", "10.5"}}, frequency},
      {{{"p2_var", "1.5"}}, "日:bezier_range_error"},
      {{{"f_top_var", "10.5"}}, "日:frustum_param_error_body"},
      {{{"flat_center_var", "1.5"}}, ""},
      {{{"slope_width_var", "0.0"}}, ""},
      {{{"mode_var", "hex_curve"}, {"flat_center_var", "1.5"}}, "日:trapezoid_flat_center_error"},
      {{{"mode_var", "hex_curve"}, {"slope_width_var", "0.0"}}, "日:trapezoid_slope_width_error"},
      {{{"mode_var", "hex_curve"}, {"flat_center_var", "1.5"}, {"slope_width_var", "0.0"}},
       "日:trapezoid_flat_center_error"},
      {{{"gores_var", "0"}, {"strength_var", "abc"}},
       "日:conversion_error\nexpected floating-point number but got \"abc\""},
      // Every bound is allowed.
      {{{"mode_var", "hex_curve"},
        {"gores_var", "1"},
        {"strength_var", "0.01"},
        {"bias_var", "-1.0"},
        {"frequency_var", "0.01"},
        {"p1_var", "0.0"},
        {"p2_var", "0.0"},
        {"flat_center_var", "0.0"},
        {"slope_width_var", "0.01"},
        {"f_top_var", "0.0"},
        {"f_bottom_var", "0.0"}},
       ""},
      {{{"mode_var", "hex_curve"},
        {"gores_var", "128"},
        {"strength_var", "10.0"},
        {"bias_var", "1.0"},
        {"frequency_var", "10.0"},
        {"p1_var", "1.0"},
        {"p2_var", "1.0"},
        {"flat_center_var", "1.0"},
        {"slope_width_var", "1.0"},
        {"f_top_var", "10.0"},
        {"f_bottom_var", "10.0"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.front().first + " " + c.fields.back().second);
    set_fields(c.fields);
    // Stands for an earlier sheet: a refusal must empty it and a conversion must replace it, so
    // neither outcome passes by leaving it alone.
    app->output_image = RgbaImage(1, 1);
    forget_dialogs();
    run();
    const auto boxes = message_boxes();
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(app->output_image.width, 256);
    } else {
      // Exactly one box shows that testing stopped at the first failure; the assertion also keeps
      // boxes[0] from reading an empty vector.
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].option("-title"), "日:error");
      EXPECT_EQ(boxes[0].option("-message"), c.message);
      EXPECT_TRUE(app->output_image.empty());
    }
  }
}

TEST_F(PreviewTest, TheFrequencyTextIsTheSameInEveryLanguage) {
  start();
  app->input_image = test_picture(64, 32);
  set_var("frequency_var", "10.5");
  // The title goes through the translations and changes with the language, while the message is
  // compared with one fixed text.
  for (const char* lang : {"ja", "en"}) {
    app->change_language(lang);
    forget_dialogs();
    run();
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), test_text(lang, "error"));
    EXPECT_EQ(boxes[0].option("-message"), "frequency must be between 0.01 and 10.0");
  }
}

TEST_F(PreviewTest, ARefusedRunKeepsTheCanvasButEmptiesTheSheetSoSavingIsRefused) {
  start();
  run();
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-message"), "日:load_image_error");

  // Opening converts at once, so there is a preview on the canvas to compare with after the
  // refusal.
  open_picture(test_picture(96, 48));
  // Tk gives every new canvas item a new id, so a redraw would show here even if the picture
  // looked the same.
  const std::string items = eval(app->canvas + " find all");
  const std::string photo = app->tk_preview->name();
  eval("update idletasks");
  const std::string geometry = eval("wm geometry .");

  set_var("gores_var", "129");
  run();
  EXPECT_TRUE(app->output_image.empty());
  EXPECT_EQ(eval(app->canvas + " find all"), items);
  EXPECT_EQ(app->tk_preview->name(), photo);
  EXPECT_EQ(canvas_size(), "96x48");
  eval("update idletasks");
  EXPECT_EQ(eval("wm geometry ."), geometry);

  // Drops the range box, so that the single dialog counted below can only come from the save.
  forget_dialogs();
  invoke(kSaveImage);
  boxes = message_boxes();
  ASSERT_EQ(dialogs().size(), 1u);  // no save dialog
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "日:error");
  EXPECT_EQ(boxes[0].option("-message"), "日:no_output_image");
}

TEST_F(PreviewTest, SettingsThatGiveNoPreviewFailTheConversion) {
  struct Case {
    const char* settings;
    const char* failure;
  } cases[] = {
      {R"({"preview_max_width": "wide"})", "the setting preview_max_width is not a number: \"wide\""},
      {R"({"preview_max_height": 0})",
       "a preview box of 960 x 0 pixels leaves no preview of a 64 x 32 image"},
      {R"({"min_row_width": 2.5})", "the setting min_row_width is not a whole number: 2.5"},
      {R"({"min_row_width": 1e400})", "the setting min_row_width is not a whole number: Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Each case writes its settings before start() and drops the window at its end, so every
    // window begins with its own settings.
    write_file("config.json", c.settings);
    start();
    write_png("map.png", test_picture(64, 32), Dpi{NAN, NAN});
    choose(kOpenImage, path("map.png"));
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-message"), std::string("日:conversion_error\n") + c.failure);
    EXPECT_TRUE(app->output_image.empty());
    // The title already names the file, since the failure comes from the conversion and not from
    // opening the picture.
    EXPECT_EQ(eval("wm title ."), "Orvelin - map.png");
    app.reset();
  }
}

// No row is near int range wide, so a whole minimum row width beyond that
// range leaves out every row (outside "frustum"), or none when below it.
TEST_F(PreviewTest, AWholeMinimumRowWidthBeyondIntRangeActsAsAnyWidthOutOfReach) {
  const auto sheet = [this](const std::string& min_row_width) {
    write_file("config.json", "{\"min_row_width\": " + min_row_width + "}");
    start();
    app->input_image = test_picture(64, 32);
    run();
    EXPECT_TRUE(message_boxes().empty()) << min_row_width;
    // The sheet is copied out before app.reset() destroys the application that holds it.
    const RgbaImage out = app->output_image;
    app.reset();
    return out;
  };
  // No row of a picture 64 wide reaches 1000, and every row reaches 0, which gives the two
  // possible extremes.
  const RgbaImage none = sheet("1000");
  const RgbaImage all = sheet("0");
  ASSERT_FALSE(none == all);
  // A plain 32-bit wrap would turn 3000000000 into -1294967296 and keep every row instead of none.
  // The number with 400 zeros takes the big-integer path, 1e300 the floating-point one.
  const std::pair<std::string, const RgbaImage*> cases[] = {
      {"3000000000", &none}, {"1e300", &none}, {"1" + std::string(400, '0'), &none},
      {"-3000000000", &all}, {"-1e300", &all},
  };
  for (const auto& [min_row_width, expected] : cases)
    EXPECT_TRUE(sheet(min_row_width) == *expected) << min_row_width;
}

TEST_F(PreviewTest, WritesTheTwoDiagnosticLinesAfterTheEnginesOwn) {
  start();
  app->input_image = test_picture(4000, 2000);
  // DEBUG is static and outlives the window; WorkflowTest::TearDown() clears it.
  GoreApp::DEBUG = true;
  ::testing::internal::CaptureStdout();
  run();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(message_boxes().empty());
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Lines are counted from the end, as the engine prints its own first; fewer than three would
  // make the indexes below wrap around.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines[lines.size() - 3], HasSubstr("★補正係数"));
  EXPECT_EQ(lines[lines.size() - 2], "preview処理完了（低解像度）: 960x480");
  EXPECT_EQ(lines[lines.size() - 1], "プレビュー用変換解像度: (960, 480)");
  // getline() yields the same last line with or without its newline, so the newline is checked on
  // the raw output.
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace orvelin::testing
