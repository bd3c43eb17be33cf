/*
 * Checks the JSON translation files in the source tree against a table of the keys each must hold.
 * The fixture moves the process into the source directory, because the loader gets bare file names
 * and the test opens the same files under the relative folder Language. For each row the test
 * looks at the leading bytes, the set of languages and the text of each key, so a new key is
 * covered only once it is in the table.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/read_file.h"
#include "app/core/translations.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;

struct ShippedFile {
  const char* name;
  std::vector<std::string> keys;  // every key the program looks up in it
};

// Each file is checked by itself, so about_app stands in two lists. An empty list, as for
// window.json, still has the file loaded and both languages checked for being non-empty.
const ShippedFile kFiles[] = {
    {"menu.json", {"menu_file",   "open_image",    "save_image",    "load_params",      "save_params",
                   "exit_app",    "menu_settings", "menu_language", "lang_ja",          "lang_en",
                   "lang_lang3",  "lang_lang4",    "lang_lang5",    "background_color", "color_transparent",
                   "color_white", "color_black",   "color_red",     "color_green",      "color_blue",
                   "reset",       "menu_more",     "about_app",     "app_title"}},
    {"labels.json",
     {"gores", "strength", "bias", "frequency", "invert_curve", "Top", "Bottom", "curve_type", "run",
      "restore_loaded"}},
    {"messages.json",
     {"error",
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
      "param_save_error"}},
    {"window.json", {}},
    {"about.json", {"about_text", "author_text", "lic_text1", "lic_text2", "lic_text3", "lic_text4"}},
};

// The shipped files are read from the source tree exactly as the program
// reads them beside itself.
class ShippedTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory belongs to the whole process, so TearDown must put it back for later
    // tests.
    previous_ = fs::current_path();
    fs::current_path(ORVELIN_SOURCE_DIR);
  }
  void TearDown() override { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST_F(ShippedTexts, JapaneseAndEnglishHoldEveryKeyAndNoOtherLanguage) {
  for (const auto& file : kFiles) {
    // A problem reported by the loader fails the test without ending it.
    const TranslationTable table = load_translation_file(
        file.name, [&](const std::string&, const std::string& message) { ADD_FAILURE() << message; });
    EXPECT_FALSE(read_whole_file(fs::path("Language") / file.name).starts_with("\xEF\xBB\xBF")) << file.name;
    std::vector<std::string> languages;
    for (const auto& [code, entry] : table.languages()) languages.push_back(code);
    // A third language fails this as much as a missing one.
    EXPECT_EQ(languages, (std::vector<std::string>{"en", "ja"})) << file.name;
    for (const char* lang : {"ja", "en"}) {
      const auto& entry = table.languages().at(lang);
      EXPECT_FALSE(entry.empty()) << file.name << " " << lang;
      for (const auto& key : file.keys) {
        const auto text = entry.find(key);
        EXPECT_TRUE(text != entry.end() && !text->second.empty()) << file.name << " " << lang << " " << key;
      }
    }
  }
}

}  // namespace
}  // namespace orvelin
