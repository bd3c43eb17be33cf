/*
 * Saves and loads parameter files through the file menu and compares the dialogs shown, the text
 * on disk and the Tk variables behind the input fields. A load sets the variables and, when it
 * succeeds, also remembers the file's object in last_loaded_parameters and runs the curve-mode
 * handler; the failing cases check which of these steps took effect. The settings in config.json
 * are a separate source of values, written before start(), and the restore button takes them when
 * the remembered object is empty.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <limits>

#include "tests/support/file_nodes.h"
#include "tests/workflow/workflow_fixture.h"

namespace orvelin::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The order matters: variables() joins the values in this order, and expected strings such as "20
// cos 0 1.0 ..." are written to match it.
const std::vector<std::string> kVariables = {
    "gores_var", "mode_var", "invert_var",      "strength_var",    "bias_var",  "frequency_var",
    "p1_var",    "p2_var",   "flat_center_var", "slope_width_var", "f_top_var", "f_bottom_var"};

// Compared with a saved file as a whole, so key order, the two-space indent, the missing final
// newline and the form of the numbers all count: gores is the integer 12, while the other numbers
// keep a decimal part, as in 1.0.
constexpr const char* kDefaultFile = R"({
  "gores": 12,
  "curve_mode": "cos",
  "invert": false,
  "strength": 1.0,
  "bias": 0.0,
  "frequency": 1.0,
  "bezier_p1": 0.3,
  "bezier_p2": 0.7,
  "flat_center": 0.5,
  "slope_width": 0.3,
  "f_top": 1.0,
  "f_bottom": 1.0
})";

class ParameterFilesTest : public WorkflowTest {
 protected:
  // Each value is followed by a space, the last one too, so expected strings end in a space.
  std::string variables() {
    std::string out;
    for (const auto& name : kVariables) out += var(name) + " ";
    return out;
  }

  // Dialogs are forgotten before the load, so what is recorded afterwards belongs to this load
  // alone.
  void load(const std::string& name, const std::string& content) {
    write_file(name, content);
    forget_dialogs();
    choose(kLoadParams, path(name));
  }
};

TEST_F(ParameterFilesTest, WritesTheFieldsInTheFileLayoutAndReadsThemBack) {
  start();
  choose(kSaveParams, path("defaults.orv"));
  const auto dialogs = this->dialogs();
  // The file dialog and then the success box; a load that succeeds shows the file dialog only.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].command, "tk_getSaveFile");
  EXPECT_EQ(dialogs[0].words,
            (tk::Words{"-defaultextension", ".orv", "-filetypes", "{{Orvelin Parameter File} *.orv}"}));
  EXPECT_EQ(dialogs[1].option("-title"), "日:info");
  EXPECT_EQ(dialogs[1].option("-message"), "日:param_save_success");
  EXPECT_EQ(read_file("defaults.orv"), kDefaultFile);

  const std::string before = variables();
  // Moves the fields away from the saved values, so that the load has something to restore.
  // invert_var gets 1 because 0.5 is not accepted as a boolean.
  for (const auto& name : kVariables) set_var(name, name == "invert_var" ? "1" : "0.5");
  load("defaults.orv", kDefaultFile);
  const auto load_dialogs = this->dialogs();
  ASSERT_EQ(load_dialogs.size(), 1u);  // no box on success
  EXPECT_EQ(load_dialogs[0].command, "tk_getOpenFile");
  EXPECT_EQ(load_dialogs[0].words,
            (tk::Words{"-defaultextension", ".orv", "-filetypes", "{{Orvelin Parameters} *.orv}"}));
  EXPECT_EQ(variables(), before);
  EXPECT_EQ(app->last_loaded_parameters, parse_json(kDefaultFile).as_object());
}

TEST_F(ParameterFilesTest, KeepsJapaneseTextAndInfiniteValuesThroughAFile) {
  start();
  set_var("mode_var", "円錐");
  set_var("gores_var", "20");
  // Tcl spells infinity "Inf", while the file holds the token Infinity, which standard JSON lacks
  // but Python's json module writes. The round trip has to translate both ways.
  set_var("strength_var", "Inf");
  choose(kSaveParams, path("p.orv"));
  const std::string text = read_file("p.orv");
  EXPECT_THAT(text, HasSubstr("\n  \"gores\": 20,\n  \"curve_mode\": \"円錐\",\n"));
  EXPECT_THAT(text, HasSubstr("\n  \"strength\": Infinity,\n  \"bias\": 0.0,\n"));

  // Without this reset the fields would still hold the saved values, and a load that did nothing
  // would pass.
  app->reset_parameters();
  choose(kLoadParams, path("p.orv"));
  EXPECT_EQ(var("mode_var"), "円錐");
  EXPECT_EQ(var("strength_var"), "Inf");
  EXPECT_EQ(app->strength_var.get_double(), std::numeric_limits<double>::infinity());
}

TEST_F(ParameterFilesTest, ReadsNumbersBeyondTheDoublesAsPythonDoes) {
  start();
  // With 400 zeros the numbers pass the largest double, about 1.8e308. gores is an integer and
  // keeps its 401 digits, 1e400 becomes Inf and -0e400 keeps its sign. frequency is 10^400 times
  // 10^-400, so it gives 1.0 only if digits and exponent are read together; reading the digits
  // first would overflow.
  const std::string zeros(400, '0');
  load("p.orv", "{\"gores\": 1" + zeros + ", \"strength\": 1e400, \"bias\": -0e400, \"frequency\": 1" +
                    zeros + ".0e-400}");
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_EQ(var("gores_var"), "1" + zeros);
  EXPECT_EQ(var("strength_var"), "Inf");
  EXPECT_EQ(var("bias_var"), "-0.0");
  EXPECT_EQ(var("frequency_var"), "1.0");
}

TEST_F(ParameterFilesTest, AFieldThatDoesNotReadFailsBeforeTheDialogOnStandardError) {
  start();
  set_var("strength_var", "abc");
  // Queued although no dialog should open: if one did, the save would have a path to write to, and
  // both checks at the end would notice.
  answer(path("p.orv"));
  const std::string report = from_event_loop(app->file_menu + " invoke 4");
  EXPECT_THAT(report, HasSubstr("expected floating-point number but got \"abc\""));
  EXPECT_THAT(report, HasSubstr("orvelin::save_parameters_to_file"));
  EXPECT_TRUE(dialogs().empty());
  EXPECT_FALSE(fs::exists(dir / "p.orv"));
}

TEST_F(ParameterFilesTest, AWriteThatFailsShowsItsBox) {
  start();
  write_file("locked.orv", "{}");
  // The mode is set while the test still owns the file. The saves then run as an unprivileged
  // user, because root could write to it in spite of the mode.
  fs::permissions(dir / "locked.orv", fs::perms::owner_read);
  const std::pair<const char*, std::string> cases[] = {
      {"missing/p.orv", "No such file or directory"},
      {"locked.orv", "Permission denied"},
  };
  AsNobody nobody(dir);
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    forget_dialogs();
    choose(kSaveParams, path(name));
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "日:error");
    EXPECT_EQ(boxes[0].option("-message"), "日:param_save_error\ncannot write " + path(name) + ": " + why);
  }
  EXPECT_EQ(read_file("locked.orv"), "{}");
}

TEST_F(ParameterFilesTest, AbsentKeysTakeTheirDefaultsNotTheSettings) {
  write_file("config.json", R"({"strength": 2.5, "curve_mode": "tri_curve", "f_top": 3.0})");
  start();
  set_var("f_top_var", "4.0");
  // The file names only gores of the twelve fields. strength becomes 1.0, not the 2.5 of
  // config.json, and f_top becomes 1.0, neither the 3.0 of config.json nor the 4.0 just set.
  load("gores.orv", R"({"gores": 20, "language": "en"})");
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_EQ(variables(), "20 cos 0 1.0 0.0 1.0 0.3 0.7 0.5 0.3 1.0 1.0 ");
  EXPECT_EQ(eval("grid info " + app->p1_entry), "");  // the handler ran: no group shown
  // What is remembered is the object as the file holds it: the defaults filled in for absent keys
  // are not added, and the unrelated key "language" stays but does not switch the language.
  EXPECT_EQ(app->last_loaded_parameters, (JsonObject{{"gores", 20}, {"language", "en"}}));
  EXPECT_EQ(app->current_lang, Json("ja"));
}

TEST_F(ParameterFilesTest, AnEmptyObjectIsRememberedSoRestoreTakesTheSettings) {
  write_file("config.json", R"({"gores": 30, "strength": 2.5})");
  start();
  load("empty.orv", "{}");
  EXPECT_EQ(var("gores_var"), "12");
  EXPECT_EQ(var("strength_var"), "1.0");
  // An empty object looks the same as no load at all, which is why the restore below gives 30 and
  // 2.5 from config.json and not the defaults 12 and 1.0 that the load had set.
  EXPECT_TRUE(app->last_loaded_parameters.empty());
  eval(app->restore_button + " invoke");
  EXPECT_EQ(var("gores_var"), "30");
  EXPECT_EQ(var("strength_var"), "2.5");
}

TEST_F(ParameterFilesTest, InvertTakesWhatTheBooleanVariableAccepts) {
  start();
  // A marker that differs from each file's content, so a failed load that replaced the remembered
  // object would show.
  const JsonObject earlier{{"gores", 7}};
  struct Case {
    const char* invert;
    std::string variables;  // empty: the load fails
    const char* failure;
  } cases[] = {
      {"1", "5 exp 1 2.0 0.0 1.0 0.3 0.7 0.5 0.3 1.0 1.0 ", nullptr},
      {"\"yes\"", "5 exp 1 2.0 0.0 1.0 0.3 0.7 0.5 0.3 1.0 1.0 ", nullptr},
      {"0.5", "", "expected boolean value but got 0.5"},
      {"null", "", "expected boolean value but got null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.invert);
    app->last_loaded_parameters = earlier;
    // Brings the p1 entry on screen. The failing cases need it there: if it is still in the grid
    // at the end, the handler has not run for the new mode "exp".
    set_var("mode_var", "tri_curve");
    app->on_mode_change();
    for (const auto& name : {"gores_var", "invert_var", "strength_var"}) set_var(name, "0");
    const std::string content =
        std::string(R"({"gores": 5, "curve_mode": "exp", "strength": 2.0, "invert": )") + c.invert + "}";
    load("p.orv", content);
    if (!c.failure) {
      EXPECT_TRUE(message_boxes().empty());
      EXPECT_EQ(variables(), c.variables);
      EXPECT_EQ(app->last_loaded_parameters, parse_json(content).as_object());
      continue;
    }
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-message"), std::string("日:load_params_error\n") + c.failure);
    // Gores and curve mode were set before "invert"; the rest kept theirs.
    EXPECT_EQ(var("gores_var"), "5");
    EXPECT_EQ(var("mode_var"), "exp");
    EXPECT_EQ(var("invert_var"), "0");
    // "strength" stands before "invert" in the file and is still not applied, so fields are set in
    // the program's own order and not in that of the text.
    EXPECT_EQ(var("strength_var"), "0");
    EXPECT_EQ(app->last_loaded_parameters, earlier);
    EXPECT_NE(eval("grid info " + app->p1_entry), "");  // the handler did not run
  }
}

TEST_F(ParameterFilesTest, RefusesAFileThatHoldsNoJsonObject) {
  start();
  const std::string before = variables();
  // The third text is given its length, 16, because a string built from the literal alone would
  // end at the zero byte. That byte follows the 12 characters {"gores": "x, hence offset 12 and
  // column 13.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF{\"gores\": 20}", path("p.orv") + " begins with a byte-order mark"},
      {"[{\"gores\": 20}]", path("p.orv") + " holds an array, not a JSON object"},
      {std::string("{\"gores\": \"x\0y\"}", 16),
       "Invalid control character U+0000 inside a string: line 1, column 13 (offset 12)"},
      // Sparse: its size alone refuses it, before anything is read.
      {"",
       "cannot read " + path("p.orv") + ": the file is too large: 2147483648 bytes (the limit is 16777216)"},
  };
  for (const auto& [content, failure] : cases) {
    SCOPED_TRACE(failure);
    write_file("p.orv", content);
    // Empty content marks the size case. 2ull << 30 is 2147483648 bytes, and the unsigned long
    // long operand keeps the shift from overflowing an int.
    if (content.empty()) fs::resize_file(dir / "p.orv", 2ull << 30);
    forget_dialogs();
    choose(kLoadParams, path("p.orv"));
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "日:error");
    EXPECT_EQ(boxes[0].option("-message"), "日:load_params_error\n" + failure);
    EXPECT_EQ(variables(), before);
    EXPECT_TRUE(app->last_loaded_parameters.empty());
  }
  // A malformed text names where it breaks.
  load("p.orv", "{\"gores\": }");
  EXPECT_THAT(message_boxes().at(0).option("-message"), HasSubstr("日:load_params_error\n"));
  EXPECT_EQ(variables(), before);
}

TEST_F(ParameterFilesTest, ASaveLeavesWhatIsNoRegularFileAloneAndGoesThroughALinkToNoFile) {
  start();
  int number = 0;
  for (const NotRegular& node : kNotRegular) {
    SCOPED_TRACE(node.kind);
    // Each entry gets a folder of its own, so names_in() lists just the entry and its link
    // targets, and a leftover temporary file would stand out.
    const std::string folder = std::to_string(++number);
    fs::create_directory(dir / folder);
    const std::string name = folder + "/p.orv";
    node.make(dir / name);
    const std::string before = describe_entry(dir / name);
    const std::set<std::string> names = names_in(dir / folder);
    forget_dialogs();
    choose(kSaveParams, path(name));
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "日:error");
    // For a link the message also names the end of the chain: the folder case goes through
    // p.orv.middle, but p.orv.end is reported.
    EXPECT_EQ(boxes[0].option("-message"), "日:param_save_error\ncannot write " + path(name) +
                                               (node.linked ? " (a link to " + path(name) + ".end)" : "") +
                                               ": " +
                                               (node.folder ? "Is a directory" : "Not a regular file"));
    EXPECT_EQ(describe_entry(dir / name), before);
    EXPECT_EQ(names_in(dir / folder), names);
  }

  fs::create_directory(dir / "links");
  fs::create_directory(dir / "kept");
  // A relative target is resolved from the link's own folder, so this points to kept/p.orv, which
  // does not exist yet. The save has to create that file and keep the link, not put a regular file
  // in its place.
  fs::create_symlink("../kept/p.orv", dir / "links/p.orv");
  forget_dialogs();
  choose(kSaveParams, path("links/p.orv"));
  EXPECT_EQ(message_boxes().at(0).option("-message"), "日:param_save_success");
  EXPECT_TRUE(fs::is_symlink(dir / "links/p.orv"));
  EXPECT_EQ(read_file("kept/p.orv"), kDefaultFile);
}

TEST_F(ParameterFilesTest, OnlyARegularFileIsLoaded) {
  start();
  const std::string before = variables();
  int number = 0;
  // This list adds a link to /dev/null, which would read as an empty file; it has to be refused
  // for its kind, not as malformed text. Unlike a save, a load does not name the link's end in its
  // message.
  for (const NotRegular& node : kNotRegularToRead) {
    SCOPED_TRACE(node.kind);
    const std::string name = std::to_string(++number) + ".orv";
    node.make(dir / name);
    forget_dialogs();
    choose(kLoadParams, path(name));
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "日:error");
    EXPECT_EQ(boxes[0].option("-message"), "日:load_params_error\ncannot read " + path(name) + ": " +
                                               (node.folder ? "Is a directory" : "Not a regular file"));
    EXPECT_EQ(variables(), before);
    EXPECT_TRUE(app->last_loaded_parameters.empty());
  }
}

}  // namespace
}  // namespace orvelin::testing
