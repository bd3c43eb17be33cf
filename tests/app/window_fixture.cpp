/*
 * Runs a window test in its own temporary working directory and reads back the dialogs the program
 * opened. A test prepares its language files and extra_setup first and then calls start(), whose
 * callback installs the recording procedures in the Tcl interpreter. The calls collect in
 * ::test::calls and the replies wait in ::test::answers, so answer() and dialogs() work only while
 * app exists.
 */
#include "tests/app/window_fixture.h"

#include <fstream>
#include <sstream>

#include "tests/support/dialog_recorders.h"

namespace orvelin::testing {
namespace fs = std::filesystem;

namespace {

// Both languages get the same keys: the single key "close" gives {"ja": {"close": "日:close"},
// "en": {"close": "en:close"}}.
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
  // Options and values alternate, so i steps by two. Testing i + 1 skips a last option without a
  // value, and unlike size() - 1 it cannot wrap around when words is empty.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2)
    if (words[i] == name) return words[i + 1];
  ADD_FAILURE() << command << " was called without " << name;
  return {};
}

void WindowTest::SetUp() {
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "orvelin-window-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  previous_dir_ = fs::current_path();
  fs::current_path(dir);
  fs::copy_file(fs::path(ORVELIN_SOURCE_DIR) / "resources" / "orvelin_icon64.ico",
                dir / "orvelin_icon64.ico");
}

void WindowTest::TearDown() {
  // The window is destroyed while its working directory still exists, and the process leaves the
  // folder before it is deleted. The error code keeps remove_all from throwing, so a failed
  // deletion does not fail the test.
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
  // A missing or empty file gives an empty string, because nothing is inserted into text.
  text << in.rdbuf();
  return text.str();
}

GoreApp& WindowTest::start() {
  // app is still unset while the constructor runs, so the callback uses the interpreter it is
  // given and not eval().
  app = std::make_unique<GoreApp>([this](tk::Interp& interp) {
    interp.eval(dialog_recorders("::test"));
    if (!extra_setup.empty()) interp.eval(extra_setup);
  });
  return *app;
}

void WindowTest::answer(const std::string& reply) { call({"lappend", "::test::answers", reply}); }

std::vector<DialogCall> WindowTest::dialogs() {
  std::vector<DialogCall> result;
  const int count = std::stoi(eval("llength $::test::calls"));
  for (int i = 0; i < count; ++i) {
    // A Tcl command substitution that fetches recorded call i anew in each eval. Word 0 is the
    // command name and the words from 1 on are its options.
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
  // The loop keeps the returned vector alive until it ends, so its elements can be moved out.
  for (auto& d : dialogs())
    if (d.command == "tk_messageBox") boxes.push_back(std::move(d));
  return boxes;
}

}  // namespace orvelin::testing
