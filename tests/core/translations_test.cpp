/*
 * Writes small files into the Language folder, loads them and checks both the resulting table and
 * the errors reported on the way. The fixture collects each reported title and message in boxes,
 * in order, so a test can compare the full list or require that it is empty. A file that cannot be
 * read or parsed gives an empty table, and lookup then returns the key itself.
 */
#include "core/translations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/temp_dir.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;

// The defaulted equality lets whole vectors of boxes be compared at once, and GoogleTest finds
// PrintTo by name to show the texts when they differ.
struct Box {
  std::string title;
  std::string message;
  bool operator==(const Box&) const = default;
  friend void PrintTo(const Box& box, std::ostream* os) { *os << box.title << " / " << box.message; }
};

class TranslationFile : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // This has to come first: it makes the temporary folder current, and the relative path below
    // would otherwise be created wherever the tests were started.
    TempDirTest::SetUp();
    fs::create_directory("Language");
  }

  TranslationTable load(const std::string& filename) {
    return load_translation_file(filename, [this](const std::string& title, const std::string& message) {
      boxes.push_back({title, message});
    });
  }

  std::vector<Box> boxes;
};

constexpr const char* kMenu =
    R"({"ja": {"menu_file": "ファイル", "reset": "リセット"}, "en": {"menu_file": "File"}})";

TEST_F(TranslationFile, ByteOrderMarkReadsTheSameAsNone) {
  write_text("Language/menu.json", kMenu);
  write_text("Language/labels.json", std::string("\xEF\xBB\xBF") + kMenu);
  const TranslationTable plain = load("menu.json");
  const TranslationTable marked = load("labels.json");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(marked.languages(), plain.languages());
  EXPECT_EQ(marked.lookup("ja", "menu_file"), "ファイル");
}

TEST_F(TranslationFile, FailureShowsItsOwnFileNameAndGivesAnEmptyTable) {
  write_text("Language/menu.json", kMenu);
  // The comma after the first text is missing. The error points at the quote before run: column 24
  // counts characters, while offset 29 counts bytes. The three Japanese characters before it take
  // nine bytes, six more than their number, and columns start at 1.
  write_text("Language/labels.json", R"({"ja": {"gores": "ゴア数" "run": "実行"}})");
  const TranslationTable labels = load("labels.json");
  const TranslationTable window = load("window.json");
  const TranslationTable menu = load("menu.json");
  EXPECT_TRUE(labels.empty());
  EXPECT_TRUE(window.empty());
  EXPECT_EQ(menu.lookup("ja", "menu_file"), "ファイル");
  EXPECT_EQ(labels.lookup("ja", "gores"), "gores");
  const std::string prefix = "翻訳の読み込みエラー(Translation Load Error)\n";
  EXPECT_EQ(boxes,
            (std::vector<Box>{
                {"Translation Load Error",
                 prefix + "labels.json\nMissing a comma or '}' after an object member: line 1, column 24 "
                          "(offset 29)"},
                {"Translation Load Error",
                 prefix + "window.json\ncannot read Language/window.json: No such file or directory"},
            }));
}

TEST_F(TranslationFile, MissingLanguageOrKeyShowsTheKeyWithoutFallback) {
  write_text("Language/menu.json", R"({"ja": {"menu_file": "ファイル"}, "lang3": {"menu_file": "Fichier"}})");
  write_text("Language/labels.json", R"({"ja": {"run": "実行"}, "en": {}})");
  const TranslationTable menu = load("menu.json");
  const TranslationTable labels = load("labels.json");
  EXPECT_EQ(menu.lookup("lang3", "menu_file"), "Fichier");
  // The file does have a Japanese text for this key, but it is not used in place of the missing
  // language.
  EXPECT_EQ(labels.lookup("lang3", "run"), "run");
  EXPECT_FALSE(labels.has_language("lang3"));
  EXPECT_EQ(labels.lookup("en", "run"), "run");
  EXPECT_EQ(menu.lookup("lang3", "reset"), "reset");
}

TEST_F(TranslationFile, UnexpectedShapesAreReadAsFarAsTheyMakeSense) {
  // None of these shapes counts as an error. A top level that is no object yields no language, a
  // language that is no object exists without texts, and a value that is no string is passed over.
  // The number 1e400 does not spoil its neighbours, and of two entries for the same language the
  // later one is used.
  const struct {
    const char* content;
    bool has_ja;
    const char* run_text;
  } cases[] = {
      {R"(["ja"])", false, "run"},
      {R"("text")", false, "run"},
      {R"({"ja": ["実行"]})", true, "run"},
      {R"({"ja": {"run": 5, "gores": "ゴア数"}})", true, "run"},
      {R"({"ja": {"run": "実行", "big": 1e400, "none": 0e400}})", true, "実行"},
      {R"({"ja": {"run": "実行"}, "ja": {"run": "走る"}})", true, "走る"},
  };
  for (const auto& c : cases) {
    write_text("Language/labels.json", c.content);
    const TranslationTable table = load("labels.json");
    EXPECT_EQ(table.has_language("ja"), c.has_ja) << c.content;
    EXPECT_EQ(table.lookup("ja", "run"), c.run_text) << c.content;
  }
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace orvelin
