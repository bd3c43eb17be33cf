#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/gore_app.h"
#include "core/json.h"
#include "tests/support/text_keys.h"

namespace orvelin::testing {

// The text keys of the five translation files that the window looks up.

// The text of `key` in the test-made translation files: "日:" + key for
// "ja", "en:" + key for "en".
std::string test_text(const std::string& lang, const std::string& key);

// One recorded call of tk_messageBox, tk_getOpenFile or tk_getSaveFile.
struct DialogCall {
  std::string command;
  std::string option(const std::string& name) const;
  tk::Words words;  // the options as passed
};

// A window test: runs in a new temporary base directory (the working
// directory while the test runs) with the window icon, and replaces Tk's
// message box and file dialogs by procedures that record each call and give
// the scripted answers.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The translation files shipped with the program.
  void use_shipped_languages();
  // Translation files with "ja" and "en" holding test_text for every key;
  // `skip_file` names one of the five files to leave out.
  void use_test_languages(const std::string& skip_file = "");
  void write_file(const std::string& name, const std::string& content);
  std::string read_file(const std::string& name) const;

  // Builds the window; throws what the construction throws.
  GoreApp& start();
  std::string eval(const std::string& script) { return app->tk().eval(script); }
  std::string call(const tk::Words& words) { return app->tk().call(words); }
  // Scripted answers for the next dialogs, in order ("yes", "no", a path).
  void answer(const std::string& reply);
  std::vector<DialogCall> dialogs();
  std::vector<DialogCall> message_boxes();

  std::filesystem::path dir;
  std::unique_ptr<GoreApp> app;
  // Extra Tcl run right after the dialogs are replaced, before step 2.
  std::string extra_setup;

 private:
  std::filesystem::path previous_dir_;
};

}  // namespace orvelin::testing
