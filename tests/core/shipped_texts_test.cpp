/*
 * Loads each shipped translation file with load_translation_file and requires exactly English and
 * Japanese, with non-empty text for every listed key. The loader opens its files relative to the
 * working directory, so the fixture moves to the source tree and goes back afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/read_file.h"
#include "core/translations.h"
#include "tests/support/text_keys.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;

struct ShippedFile {
  const char* name;
  const std::vector<std::string>& keys;  // every key the program looks up in it
};

// For a file without a key list, the test still checks that it loads without an error, holds both
// languages and has some text in each.
const std::vector<std::string> kNoKeys;

const ShippedFile kFiles[] = {
    {"menu.json", testing::kMenuKeys},        {"labels.json", testing::kLabelKeys},
    {"messages.json", testing::kMessageKeys}, {"window.json", kNoKeys},
    {"about.json", testing::kAboutKeys},
};

// The shipped files are read from the source tree exactly as the program
// reads them beside itself.
class ShippedTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(ORVELIN_SOURCE_DIR);
  }
  void TearDown() override { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST_F(ShippedTexts, JapaneseAndEnglishHoldEveryKeyAndNoOtherLanguage) {
  for (const auto& file : kFiles) {
    const TranslationTable table = load_translation_file(
        file.name, [&](const std::string&, const std::string& message) { ADD_FAILURE() << message; });
    // The loader accepts a byte-order mark without complaint, so one can be noticed only in the
    // raw bytes.
    EXPECT_FALSE(read_whole_file(fs::path("Language") / file.name).starts_with("\xEF\xBB\xBF")) << file.name;
    std::vector<std::string> languages;
    for (const auto& [code, entry] : table.languages()) languages.push_back(code);
    // Comparing the whole list catches a surplus language as well as a missing one.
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
