/*
 * Builds the whole window and compares what Tk reports about it with expected values: variables,
 * layout, texts and the settings file saved on the way. The WindowTest cases start normally
 * through start(); the FailedStartTest cases construct GoreApp themselves and look at the
 * exception. Translations, icon and config.json in the test's directory decide the outcome, so
 * they are prepared before the start. The order of construction matters too: the settings are
 * saved after the icon and the background colour have been accepted.
 */
#include <gmock/gmock.h>

#include "app/tk/interp.h"
#include "tests/app/window_fixture.h"

namespace orvelin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST_F(WindowTest, StartsWithDefaultsWhenThereIsNoSettingsFile) {
  use_shipped_languages();
  start();
  EXPECT_TRUE(message_boxes().empty());

  // Tcl variables hold text, so numbers are compared as written: the floating-point 1.0 with its
  // point, the integer 12 without.
  const std::pair<const char*, const char*> values[] = {
      {"gores_var", "12"},        {"mode_var", "cos"},        {"invert_var", "0"},  {"strength_var", "1.0"},
      {"bias_var", "0.0"},        {"frequency_var", "1.0"},   {"p1_var", "0.3"},    {"p2_var", "0.7"},
      {"flat_center_var", "0.5"}, {"slope_width_var", "0.3"}, {"f_top_var", "1.0"}, {"f_bottom_var", "1.0"},
      {"bg_color_var", "white"}};
  for (const auto& [var, value] : values) EXPECT_EQ(eval("set " + std::string(var)), value) << var;

  EXPECT_EQ(app->current_lang, Json("ja"));
  EXPECT_EQ(app->preview_max_width, Json(960));
  EXPECT_EQ(app->preview_max_height, Json(480));
  EXPECT_EQ(app->min_row_width, Json(2));
  EXPECT_EQ(app->image_dpi, std::make_pair(300.0, 300.0));
  EXPECT_TRUE(app->input_image.empty());
  EXPECT_TRUE(app->output_image.empty());
  EXPECT_FALSE(app->tk_preview.has_value());
  EXPECT_TRUE(app->last_loaded_parameters.empty());
  // Of all the defaults, bg_color alone is added to the settings and saved.
  EXPECT_TRUE(app->config_data == (JsonObject{{"bg_color", "white"}}));
  EXPECT_EQ(read_file("config.json"), "{\n  \"bg_color\": \"white\"\n}");

  // Until Tk has processed its pending events, the window is not on screen and its size is not
  // settled.
  eval("update");
  EXPECT_EQ(eval("winfo ismapped ."), "1");
  EXPECT_EQ(eval("wm title ."), "Orvelin");
  // wm geometry appends the position, as in "980x480+10+10", so just the beginning is compared.
  EXPECT_THAT(eval("wm geometry ."), StartsWith("980x480"));
  EXPECT_EQ(eval(".canvas cget -background"), "white");
  EXPECT_EQ(eval(".canvas cget -width") + "x" + eval(".canvas cget -height"), "1x1");
  EXPECT_EQ(eval(".save_message_label cget -text"), "");
  EXPECT_EQ(eval("wm protocol . WM_DELETE_WINDOW"), "orvelin::on_exit");
}

TEST_F(WindowTest, StartValuesKeepWhatTheSettingsFileHolds) {
  use_test_languages();
  // 200 lies above the spin box limit of 128 and still has to show. The unknown key "extra" must
  // survive the rewrite, with the order of the keys kept and bg_color added at the end.
  write_file("config.json",
             R"({"gores": 200, "bezier_p1": 5.0, "language": "en", "extra": [1, {"a": null}]})");
  start();
  // Only P1, P2, Flat Center and Slope Width are repaired; the rest shows as read.
  EXPECT_EQ(eval("set gores_var"), "200");
  // The repair changes the variable alone: 5.0 shows as 0.3, while initial_p1 and the saved file
  // keep 5.0.
  EXPECT_EQ(eval("set p1_var"), "0.3");
  EXPECT_EQ(app->initial_p1, Json(5.0));
  EXPECT_EQ(app->current_lang, Json("en"));
  EXPECT_EQ(eval(app->label_gores + " cget -text"), "en:gores");
  EXPECT_EQ(eval("wm title ."), "Orvelin");
  EXPECT_EQ(
      read_file("config.json"),
      "{\n  \"gores\": 200,\n  \"bezier_p1\": 5.0,\n  \"language\": \"en\",\n  \"extra\": [\n    1,\n    {\n"
      "      \"a\": null\n    }\n  ],\n  \"bg_color\": \"white\"\n}");

  // Reset goes back to the start values and repairs P1 again; Top stays.
  eval("set gores_var 7; set p1_var 0.9; set f_top_var 3.0");
  // Reset takes P1 from 0.9 to its start value 5.0, which the repair then turns into 0.3.
  call({app->settings_menu, "invoke", "2"});
  EXPECT_EQ(eval("set gores_var"), "200");
  EXPECT_EQ(eval("set p1_var"), "0.3");
  EXPECT_EQ(eval("set f_top_var"), "3.0");
}

TEST_F(WindowTest, LaysOutTheParameterRow) {
  use_test_languages();
  start();
  // text is null where there is no label to compare; from, to, increment and format matter for
  // spin boxes alone.
  struct Cell {
    const char* path;
    const char* widget_class;
    const char* text;
    const char* variable = nullptr;
    double from = 0, to = 0, increment = 0;
    const char* format = nullptr;
  };
  // The position in this table is the expected grid column and also the order of creation, so a
  // new widget has to be entered at its place.
  const Cell row[] = {
      {".params.label_gores", "TLabel", "日:gores"},
      {".params.gores_entry", "TSpinbox", nullptr, "gores_var", 1, 128, 1, ""},
      {".params.label_strength", "TLabel", "日:strength"},
      {".params.strength_spinbox", "TSpinbox", nullptr, "strength_var", 0.01, 10.0, 0.01, "%.2f"},
      {".params.label_bias", "TLabel", "日:bias"},
      {".params.bias_spinbox", "TSpinbox", nullptr, "bias_var", -1.0, 1.0, 0.01, "%.2f"},
      {".params.label_frequency", "TLabel", "日:frequency"},
      {".params.frequency_entry", "TSpinbox", nullptr, "frequency_var", 0.01, 10.0, 0.01, "%.2f"},
      {".params.invert_check", "TCheckbutton", "日:invert_curve  ", "invert_var"},
      {".params.p1_label", "TLabel", "P1"},
      {".params.p1_entry", "TSpinbox", nullptr, "p1_var", 0.0, 1.0, 0.01, "%.2f"},
      {".params.p2_label", "TLabel", "P2"},
      {".params.p2_entry", "TSpinbox", nullptr, "p2_var", 0.0, 1.0, 0.01, "%.2f"},
      {".params.flat_center_label", "TLabel", "Flat Center"},
      {".params.flat_center_entry", "TSpinbox", nullptr, "flat_center_var", 0.0, 1.0, 0.01, "%.2f"},
      {".params.slope_width_label", "TLabel", "Slope Width"},
      {".params.slope_width_entry", "TSpinbox", nullptr, "slope_width_var", 0.01, 1.0, 0.01, "%.2f"},
      {".params.f_top_label", "TLabel", "日:Top"},
      {".params.f_top_entry", "TSpinbox", nullptr, "f_top_var", 0.0, 10.0, 0.01, "%.2f"},
      {".params.f_bottom_label", "TLabel", "日:Bottom"},
      {".params.f_bottom_entry", "TSpinbox", nullptr, "f_bottom_var", 0.0, 10.0, 0.01, "%.2f"},
  };
  // Show every group once so that each cell's grid column can be read.
  for (const char* mode : {"tri_curve", "hex_curve", "frustum"}) {
    call({"set", "mode_var", mode});
    // Setting the variable does not move the groups, so the handler is called directly. P1 and P2
    // get columns 9 to 12 in the first round, the trapezoid fields 13 to 16 in the second, Top and
    // Bottom 17 to 20 in the third.
    app->on_mode_change();
    for (int column = 0; column < 21; ++column) {
      const std::string path = row[column].path;
      // A group hidden in this mode has no column; its cells are checked in the round that shows
      // them.
      if (eval("grid info " + path).empty()) continue;
      EXPECT_EQ(eval("dict get [grid info " + path + "] -column"), std::to_string(column)) << path;
      EXPECT_EQ(eval("dict get [grid info " + path + "] -row"), "0") << path;
      EXPECT_EQ(eval("dict get [grid info " + path + "] -sticky"), "") << path;
    }
  }
  // winfo children lists hidden widgets too, in stacking order, which follows creation unless a
  // widget is raised or lowered. Tk's Tab traversal uses the same order.
  EXPECT_EQ(eval("winfo children .params"), [&] {
    std::string all;
    for (const auto& cell : row) {
      if (!all.empty()) all += ' ';
      all += cell.path;
    }
    return all;
  }());
  for (const auto& cell : row) {
    SCOPED_TRACE(cell.path);
    const std::string path = cell.path;
    EXPECT_EQ(eval("winfo class " + path), cell.widget_class);
    if (cell.text) {
      EXPECT_EQ(eval(path + " cget -text"), cell.text);
    }
    if (std::string(cell.widget_class) == "TCheckbutton") {
      EXPECT_EQ(eval(path + " cget -variable"), cell.variable);
    }
    // Labels and the check box have no range; asking them for -from would be a Tcl error.
    if (std::string(cell.widget_class) != "TSpinbox") continue;
    EXPECT_EQ(eval(path + " cget -textvariable"), cell.variable);
    // The limits are compared as numbers, because 1 and 1.0 are equally good texts for them.
    EXPECT_DOUBLE_EQ(std::stod(eval(path + " cget -from")), cell.from);
    EXPECT_DOUBLE_EQ(std::stod(eval(path + " cget -to")), cell.to);
    EXPECT_DOUBLE_EQ(std::stod(eval(path + " cget -increment")), cell.increment);
    EXPECT_EQ(eval(path + " cget -format"), cell.format);
    EXPECT_EQ(eval(path + " cget -width"), "5");
  }
}

TEST_F(WindowTest, LaysOutTheButtonBarCanvasAndStatusLine) {
  use_test_languages();
  start();
  // This is the packing order, which also decides who gets space first when the window becomes
  // small.
  EXPECT_EQ(eval("pack slaves ."), ".params .buttons .canvas .save_message_label");
  EXPECT_EQ(eval("dict get [pack info .params] -pady") + " " + eval("dict get [pack info .params] -fill"),
            "10 none");
  EXPECT_EQ(eval("dict get [pack info .buttons] -fill"), "x");
  EXPECT_EQ(eval("dict get [pack info .canvas] -pady"), "10");
  EXPECT_EQ(eval("winfo class .canvas") + " " + eval("winfo class .save_message_label"), "Canvas Label");
  EXPECT_EQ(eval(".save_message_label cget -foreground"), "red");
  EXPECT_EQ(eval(".save_message_label cget -font"), "Arial 10");

  // A pair such as "10 2" is the left and the right padding. An empty sticky centres the widget in
  // its cell.
  struct Cell {
    const char* path;
    const char* widget_class;
    const char* padx;
    const char* sticky;
    const char* ipadx;
  };
  const Cell bar[] = {{".buttons.label_curve_type", "TLabel", "10 2", "w", "0"},
                      {".buttons.mode_combo", "TCombobox", "0 10", "w", "0"},
                      {".buttons.run_button", "TButton", "0", "", "80"},
                      {".buttons.restore_button", "TButton", "5 10", "e", "0"}};
  for (int column = 0; column < 4; ++column) {
    const std::string info = "[grid info " + std::string(bar[column].path) + "]";
    EXPECT_EQ(eval("winfo class " + std::string(bar[column].path)), bar[column].widget_class);
    EXPECT_EQ(eval("dict get " + info + " -column"), std::to_string(column));
    EXPECT_EQ(eval("dict get " + info + " -padx"), bar[column].padx);
    EXPECT_EQ(eval("dict get " + info + " -sticky"), bar[column].sticky);
    EXPECT_EQ(eval("dict get " + info + " -ipadx"), bar[column].ipadx);
    // Column 2 alone has weight and takes the spare width of the window. The Run button, with its
    // empty sticky, stays centred there instead of stretching.
    EXPECT_EQ(eval("grid columnconfigure .buttons " + std::to_string(column) + " -weight"),
              column == 2 ? "1" : "0");
  }
  EXPECT_EQ(eval(".buttons.label_curve_type cget -text"), "日:curve_type");
  EXPECT_EQ(eval(".buttons.run_button cget -text") + "|" + eval(".buttons.run_button cget -command"),
            "日:run|orvelin::run_conversion");
  EXPECT_EQ(eval(".buttons.restore_button cget -text") + "|" + eval(".buttons.restore_button cget -command"),
            "日:restore_loaded|orvelin::restore_loaded_parameters");
  EXPECT_EQ(eval(".buttons.mode_combo cget -values"),
            "cos sin sharp bulge linear asym_abs exp tri_curve hex_curve frustum");
  // State normal lets a mode be typed as well as picked from the list.
  EXPECT_EQ(eval(".buttons.mode_combo cget -textvariable") + " " + eval(".buttons.mode_combo cget -width") +
                " " + eval(".buttons.mode_combo cget -state"),
            "mode_var 10 normal");

  // The bar spans the window, and the Run button keeps its extra width.
  eval("update");
  EXPECT_EQ(eval("winfo width .buttons"), eval("winfo width ."));
  // -ipadx adds 80 pixels on both sides, 2 x 80 = 160, before the text counts.
  EXPECT_GE(std::stoi(eval("winfo width .buttons.run_button")), 160);
}

TEST_F(WindowTest, ShowsOneBoxPerTranslationFileThatFailsAndStillOpens) {
  // Without use_test_languages() none of the five files can be loaded. Each failure gives a box of
  // its own, and the start goes on.
  start();
  const auto boxes = message_boxes();
  const char* files[] = {"menu.json", "labels.json", "messages.json", "window.json", "about.json"};
  ASSERT_EQ(boxes.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(boxes[i].option("-title"), "Translation Load Error");
    EXPECT_EQ(boxes[i].option("-icon"), "error");
    const std::string head = std::string("翻訳の読み込みエラー(Translation Load Error)\n") + files[i] + "\n";
    EXPECT_THAT(boxes[i].option("-message"), StartsWith(head));
    EXPECT_GT(boxes[i].option("-message").size(), head.size()) << "the reason is missing";
  }
  // Without a translation the key itself is the label. The two spaces after "invert_curve" are not
  // part of the key, so they remain.
  EXPECT_EQ(eval(app->menubar + " entrycget last -label"), "menu_more");
  EXPECT_EQ(eval(app->file_menu + " entrycget 0 -label"), "open_image");
  EXPECT_EQ(eval(app->label_gores + " cget -text"), "gores");
  EXPECT_EQ(eval(app->invert_check + " cget -text"), "invert_curve  ");
  EXPECT_EQ(eval(app->run_button + " cget -text"), "run");
}

// For starts that end in an exception. make_unique() throws before the assignment, so app stays as
// it was and a test can call failed_start() several times.
class FailedStartTest : public WindowTest {
 protected:
  // Starts and returns the failure's whole chain; records in `mapped` whether
  // the window was on screen whenever a box appeared.
  std::string failed_start() {
    try {
      // The hook receives the interpreter during construction, early enough to replace
      // tk_messageBox before the first box appears.
      app = std::make_unique<GoreApp>([this](tk::Interp& interp) {
        interp.create_command("::test::note_mapped", [this](const tk::Words& args) {
          mapped.push_back(args.at(0));
          return std::string();
        });
        // Like a real dialog, the box lets Tk process its pending events.
        interp.eval(
            "proc tk_messageBox {args} { update; ::test::note_mapped [winfo ismapped .]; return ok }");
      });
    } catch (const std::exception& e) {
      return tk::describe_failure(e);
    }
    ADD_FAILURE() << "the window was built";
    return {};
  }
  // One "0" or "1" for each box, in the order of appearance.
  std::vector<std::string> mapped;
};

TEST_F(FailedStartTest, UnknownBackgroundColourEndsTheStartWithoutShowingTheWindow) {
  // A box has to appear during this start, or mapped would stay empty and prove nothing about the
  // window.
  use_test_languages("window.json");
  const std::string settings = "{\"bg_color\": \"nosuchcolour\", \"gores\": 8}";
  write_file("config.json", settings);
  EXPECT_EQ(
      failed_start(),
      "while building the window: while applying the background colour: unknown color name \"nosuchcolour\"");
  EXPECT_THAT(mapped, ElementsAre("0"));
  // The colour fails before the settings are saved, so the file keeps its text, without even a
  // change of layout.
  EXPECT_EQ(read_file("config.json"), settings);
}

TEST_F(FailedStartTest, UnusableIconEndsTheStart) {
  use_test_languages();
  std::filesystem::remove(dir / "orvelin_icon64.ico");
  EXPECT_EQ(failed_start(),
            "while setting the window icon: cannot read orvelin_icon64.ico: No such file or directory");
  // The name now exists but cannot be read as a file, so the reason changes. remove() below also
  // deletes an empty directory.
  std::filesystem::create_directory(dir / "orvelin_icon64.ico");
  EXPECT_EQ(failed_start(), "while setting the window icon: cannot read orvelin_icon64.ico: Is a directory");
  std::filesystem::remove(dir / "orvelin_icon64.ico");
  write_file("orvelin_icon64.ico", "not an icon");
  EXPECT_EQ(failed_start(),
            "while setting the window icon: cannot use window icon orvelin_icon64.ico: not an ICO file");
  // None of the three starts got as far as saving the settings.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(FailedStartTest, InvertSettingThatIsNoBooleanEndsTheStart) {
  use_test_languages();
  // A fraction is no boolean, whereas the strings and integers that a boolean Var converts would
  // pass. The context in the message names the step that failed.
  write_file("config.json", R"({"invert": 0.5})");
  EXPECT_EQ(failed_start(), "while building the window: expected boolean value but got 0.5");
}

}  // namespace
}  // namespace orvelin::testing
