#include "tests/app/window_fixture.h"

#include <fstream>
#include <sstream>

namespace orvelin::testing {
namespace fs = std::filesystem;

const std::vector<std::string> kMenuKeys = {
    "menu_file",   "open_image",    "save_image",    "load_params",      "save_params",
    "exit_app",    "menu_settings", "menu_language", "lang_ja",          "lang_en",
    "lang_lang3",  "lang_lang4",    "lang_lang5",    "background_color", "color_transparent",
    "color_white", "color_black",   "color_red",     "color_green",      "color_blue",
    "reset",       "menu_more",     "about_app",     "app_title"};
const std::vector<std::string> kLabelKeys = {"gores",        "strength",      "bias",   "frequency",
                                             "invert_curve", "Top",           "Bottom", "curve_type",
                                             "run",          "restore_loaded"};
const std::vector<std::string> kMessageKeys = {"error",
                                               "info",
                                               "about_app",
                                               "exit_confirm_title",
                                               "exit_confirm_message",
                                               "dpi_error_message",
                                               "load_image_error",
                                               "gores_range_error",
                                               "strength_range_error",
                                               "bias_range_error",
                                               "bezier_range_error",
                                               "trapezoid_flat_center_error",
                                               "trapezoid_slope_width_error",
                                               "frustum_param_error_body",
                                               "conversion_error",
                                               "no_output_image",
                                               "saving_image_message",
                                               "save_success",
                                               "save_error",
                                               "load_params_error",
                                               "param_save_success",
                                               "param_save_error"};
const std::vector<std::string> kAboutKeys = {"about_text", "author_text", "lic_text1",
                                             "lic_text2",  "lic_text3",   "lic_text4"};

namespace {

// Replaces the dialogs by recorders; answers come from ::test::answers.
constexpr const char* kDialogRecorders = R"tcl(
namespace eval ::test {
  variable calls {}
  variable answers {}
  proc record {command args} {
    variable calls
    variable answers
    lappend calls [list $command {*}$args]
    if {[llength $answers]} {
      set reply [lindex $answers 0]
      set answers [lrange $answers 1 end]
      return $reply
    }
    if {$command eq "tk_messageBox"} { return ok }
    return ""
  }
}
proc tk_messageBox {args} { ::test::record tk_messageBox {*}$args }
proc tk_getOpenFile {args} { ::test::record tk_getOpenFile {*}$args }
proc tk_getSaveFile {args} { ::test::record tk_getSaveFile {*}$args }
)tcl";

std::string table_json(const std::vector<std::string>& keys) {
  JsonObject languages;
  for (const char* lang : {"ja", "en"}) {
    JsonObject entry;
    for (const auto& key : keys) entry.set(key, Json(test_text(lang, key)));
    languages.set(lang, Json(std::move(entry)));
  }
  return write_json(Json(std::move(languages)));
}

}  // namespace

std::string test_text(const std::string& lang, const std::string& key) {
  return (lang == "ja" ? "日:" : lang + ":") + key;
}

std::string DialogCall::option(const std::string& name) const {
  for (std::size_t i = 0; i + 1 < words.size(); i += 2)
    if (words[i] == name) return words[i + 1];
  ADD_FAILURE() << command << " was called without " << name;
  return {};
}

void WindowTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "orvelin-window-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  previous_dir_ = fs::current_path();
  fs::current_path(dir);
  fs::copy_file(fs::path(ORVELIN_SOURCE_DIR) / "resources" / "orvelin_icon64.ico",
                dir / "orvelin_icon64.ico");
}

void WindowTest::TearDown() {
  app.reset();
  fs::current_path(previous_dir_);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void WindowTest::use_shipped_languages() {
  fs::copy(fs::path(ORVELIN_SOURCE_DIR) / "Language", dir / "Language", fs::copy_options::recursive);
}

void WindowTest::use_test_languages(const std::string& skip_file) {
  fs::create_directories(dir / "Language");
  const std::pair<const char*, const std::vector<std::string>*> files[] = {{"menu.json", &kMenuKeys},
                                                                           {"labels.json", &kLabelKeys},
                                                                           {"messages.json", &kMessageKeys},
                                                                           {"window.json", &kMessageKeys},
                                                                           {"about.json", &kAboutKeys}};
  for (const auto& [name, keys] : files)
    if (skip_file != name) write_file(std::string("Language/") + name, table_json(*keys));
}

void WindowTest::write_file(const std::string& name, const std::string& content) {
  std::ofstream out(dir / name, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << name;
}

std::string WindowTest::read_file(const std::string& name) const {
  std::ifstream in(dir / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

GoreApp& WindowTest::start() {
  app = std::make_unique<GoreApp>([this](tk::Interp& interp) {
    interp.eval(kDialogRecorders);
    if (!extra_setup.empty()) interp.eval(extra_setup);
  });
  return *app;
}

void WindowTest::answer(const std::string& reply) { call({"lappend", "::test::answers", reply}); }

std::vector<DialogCall> WindowTest::dialogs() {
  std::vector<DialogCall> result;
  const int count = std::stoi(eval("llength $::test::calls"));
  for (int i = 0; i < count; ++i) {
    const std::string entry = "[lindex $::test::calls " + std::to_string(i) + "]";
    DialogCall dialog;
    dialog.command = eval("lindex " + entry + " 0");
    const int words = std::stoi(eval("llength " + entry));
    for (int w = 1; w < words; ++w) dialog.words.push_back(eval("lindex " + entry + " " + std::to_string(w)));
    result.push_back(std::move(dialog));
  }
  return result;
}

std::vector<DialogCall> WindowTest::message_boxes() {
  std::vector<DialogCall> boxes;
  for (auto& d : dialogs())
    if (d.command == "tk_messageBox") boxes.push_back(std::move(d));
  return boxes;
}

}  // namespace orvelin::testing
