/*
 * Drives the parameter row of the running window through Tcl and checks which fields show, which
 * values are repaired and where Reset and Restore take their values from. Each test calls start(),
 * changes Tcl variables or invokes a widget, then reads variables and grid data back as text.
 * Settings files are written before start(), because the start values come from them.
 */
#include <gmock/gmock.h>

#include "tests/app/window_fixture.h"

namespace orvelin::testing {
namespace {

// Translations are prepared in SetUp(), so a test has just its settings file to write before
// start().
class ParameterControlsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_test_languages();
  }

  // Picks `mode` in the curve-mode list, as a user does.
  void select_mode(const std::string& mode) {
    // Setting the variable alone moves nothing; the generated event runs the handler bound to a
    // selection.
    call({"set", "mode_var", mode});
    eval("event generate .buttons.mode_combo <<ComboboxSelected>>");
  }

  // "visible" and "state" of the six labels and spin boxes of a group.
  std::string group_layout(const std::vector<std::string>& widgets) {
    std::string out;
    for (const auto& w : widgets) {
      const std::string info = eval("grid info " + w);
      // A widget outside the grid has empty grid info and gives "-". A label in column 9 gives
      // "9", an enabled spin box in column 10 "10/normal", a hidden one "-/disabled".
      out += info.empty() ? "-" : eval("dict get [grid info " + w + "] -column");
      if (eval("winfo class " + w) == "TSpinbox") {
        out += '/';
        out += eval(w + " cget -state");
      }
      out += " ";
    }
    return out;
  }

  // The groups come in the order P1/P2, Flat Center/Slope Width, Top/Bottom. Each item ends in a
  // space, so the whole text does too.
  std::string layout() {
    return group_layout({app->p1_label, app->p1_entry, app->p2_label, app->p2_entry}) + "| " +
           group_layout({app->flat_center_label, app->flat_center_entry, app->slope_width_label,
                         app->slope_width_entry}) +
           "| " +
           group_layout({app->f_top_label, app->f_top_entry, app->f_bottom_label, app->f_bottom_entry});
  }
};

TEST_F(ParameterControlsTest, ShowsAndEnablesOnlyTheFieldGroupOfTheCurveMode) {
  start();
  const std::string hidden = "- -/disabled - -/disabled ";
  // "Tri_curve" and "frustum " check that mode names match exactly, case and trailing space
  // included. hex_curve comes twice, so its group also has to return after other modes hid it.
  const std::pair<std::string, std::string> cases[] = {
      {"tri_curve", "9 10/normal 11 12/normal | " + hidden + "| " + hidden},
      {"hex_curve", hidden + "| 13 14/normal 15 16/normal | " + hidden},
      {"frustum", hidden + "| " + hidden + "| 17 18/normal 19 20/normal "},
      {"cos", hidden + "| " + hidden + "| " + hidden},
      {"exp", hidden + "| " + hidden + "| " + hidden},
      {"Tri_curve", hidden + "| " + hidden + "| " + hidden},
      {"frustum ", hidden + "| " + hidden + "| " + hidden},
      {"hex_curve", hidden + "| 13 14/normal 15 16/normal | " + hidden},
  };
  for (const auto& [mode, expected] : cases) {
    select_mode(mode);
    EXPECT_EQ(layout(), expected) << "mode '" << mode << "'";
  }
  // With "cos" the row ends with the check box.
  select_mode("cos");
  // Column 8 belongs to the check box, so this highest occupied column shows that no group field
  // is left in the grid.
  EXPECT_EQ(
      eval("lindex [lsort -integer [lmap w [grid slaves .params] {dict get [grid info $w] -column}]] end"),
      "8");
  // Typing a mode changes the variable only; the groups follow at the next selection.
  call({"set", "mode_var", "frustum"});
  EXPECT_EQ(layout(), hidden + "| " + hidden + "| " + hidden);
}

TEST_F(ParameterControlsTest, RepairsBezierAndTrapezoidValuesInEveryMode) {
  start();
  struct Case {
    const char* p1;
    const char* p2;
    const char* flat_center;
    const char* slope_width;
    const char* expected;
  };
  // The accepted ranges include their limits: 0 to 1 for P1, P2 and Flat Center, 0.01 to 1 for
  // Slope Width. P1 and P2 are judged separately: "abc" with "0.4" gives 0.3 and 0.4.
  const Case cases[] = {
      {"0.0", "1", "0.0", "0.01", "0.0 1 0.0 0.01"},  // in range: left as typed
      {"1.0", " 0.5 ", "1.0", "1.0", "1.0  0.5  1.0 1.0"},
      {"1.01", "1.5", "-0.2", "0.0", "0.3 0.7 0.5 0.3"},
      {"abc", "0.4", "0.8", "x", "0.3 0.4 0.5 0.3"},  // an unreadable Slope Width resets Flat Center too
      {"0.2", "", "x", "0.6", "0.2 0.7 0.5 0.3"},     // an unreadable Flat Center resets Slope Width unread
      {"NaN", "Inf", "-Inf", "nan", "0.3 0.7 0.5 0.3"},
      {"-0.0001", "1.0000001", "0.5", "0.0099", "0.3 0.7 0.5 0.3"},
  };
  for (const auto& c : cases) {
    // 500 is above the spin box limit of 128 and "abc" is no number, yet both must come through
    // untouched.
    eval("set gores_var 500; set f_top_var 50.0; set strength_var abc");
    call({"set", "p1_var", c.p1});
    call({"set", "p2_var", c.p2});
    call({"set", "flat_center_var", c.flat_center});
    call({"set", "slope_width_var", c.slope_width});
    // cos shows neither group, so the repair cannot depend on visible fields.
    select_mode("cos");
    // join drops the braces of Tcl's list form, so " 0.5 " appears with just its own spaces.
    EXPECT_EQ(eval("join [list $p1_var $p2_var $flat_center_var $slope_width_var]"), c.expected)
        << c.p1 << " " << c.p2 << " " << c.flat_center << " " << c.slope_width;
    // Nothing else is repaired.
    EXPECT_EQ(eval("join [list $gores_var $f_top_var $strength_var $mode_var]"), "500 50.0 abc cos");
  }
}

TEST_F(ParameterControlsTest, ResetTakesTenVariablesBackToTheirStartValuesAndKeepsTopAndBottom) {
  write_file("config.json", R"({"gores": 20, "curve_mode": "hex_curve", "invert": true, "strength": 2.5,
                                "bias": -0.5, "frequency": 3.0, "bezier_p1": 0.1, "bezier_p2": 0.2,
                                "flat_center": 0.4, "slope_width": 0.6, "f_top": 4.0, "f_bottom": 5.0})");
  start();
  // All twelve variables leave their start values, so one that Reset skips is noticed. Top and
  // Bottom must keep 3.0 and 2.0, not return to the 4.0 and 5.0 of the file.
  eval(
      "set gores_var 99; set mode_var sin; set invert_var 0; set strength_var 9.0; set bias_var 0.9;"
      "set frequency_var 9.0; set p1_var 0.9; set p2_var 0.9; set flat_center_var 0.9;"
      "set slope_width_var 0.9; set f_top_var 3.0; set f_bottom_var 2.0");
  call({app->settings_menu, "invoke", "2"});
  EXPECT_EQ(eval("join [list $gores_var $mode_var $invert_var $strength_var $bias_var $frequency_var $p1_var"
                 " $p2_var $flat_center_var $slope_width_var $f_top_var $f_bottom_var]"),
            "20 hex_curve 1 2.5 -0.5 3.0 0.1 0.2 0.4 0.6 3.0 2.0");
  // The curve-mode handler ran: the trapezoid fields of the start mode show.
  EXPECT_EQ(layout(), "- -/disabled - -/disabled | 13 14/normal 15 16/normal | - -/disabled - -/disabled ");
}

TEST_F(ParameterControlsTest, RestoreTakesTheLastLoadedSetElseTheSettings) {
  write_file("config.json", R"({"gores": 20, "curve_mode": "frustum", "f_top": 3.0, "invert": "yes",
                                "bezier_p1": 5.0})");
  start();
  struct Case {
    const char* what;
    JsonObject loaded;
    const char* expected;  // gores strength bias frequency p1 p2 fc sw top bottom mode invert | Top shown
  };
  // An empty set counts as none loaded, so the settings apply: bezier_p1 5.0 is out of range and
  // ends as 0.3, "yes" ends as 1. With just gores loaded, Top is 1.0 and the mode cos, although
  // the file has 3.0 and frustum.
  const Case cases[] = {
      {"settings, defaults for absent keys", {}, "20 1.0 0.0 1.0 0.3 0.7 0.5 0.3 3.0 1.0 frustum 1 |17"},
      {"a loaded set, never merged with the settings",
       {{"gores", 20}},
       "20 1.0 0.0 1.0 0.3 0.7 0.5 0.3 1.0 1.0 cos 0 |-"},
      {"values of any type, unchanged",
       {{"gores", 12.5}, {"strength", "abc"}, {"bias", nullptr}, {"curve_mode", "hex_curve"}, {"invert", 0}},
       "12.5 abc null 1.0 0.3 0.7 0.5 0.3 1.0 1.0 hex_curve 0 |-"},
  };
  for (const auto& c : cases) {
    app->last_loaded_parameters = c.loaded;
    // Values that no case expects, such as 99 gores or 7.0 for Top, show that Restore really
    // writes these variables.
    eval("set gores_var 99; set f_top_var 7.0; set f_bottom_var 7.0; set invert_var 0; set mode_var sin");
    call({app->restore_button, "invoke"});
    const std::string top = eval("grid info " + app->f_top_label).empty()
                                ? "-"
                                : eval("dict get [grid info " + app->f_top_label + "] -column");
    EXPECT_EQ(
        eval("join [list $gores_var $strength_var $bias_var $frequency_var $p1_var $p2_var $flat_center_var"
             " $slope_width_var $f_top_var $f_bottom_var $mode_var $invert_var]") +
            " |" + top,
        c.expected)
        << c.what;
    EXPECT_TRUE(app->last_loaded_parameters == c.loaded) << c.what;
  }
}

}  // namespace
}  // namespace orvelin::testing
