/*
 * Switches the interface language through the submenu and checks what follows in the labels, the
 * window title, the current language and config.json. The tests expect a fixed order: the language
 * is set in memory, then written to the file, and only then shown in the widgets, so a failed
 * write leaves the old labels. A code that the menu table lacks is refused before any of this. The
 * prefixes "日:" and "en:" in the expected strings tell which language a text came from.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "tests/app/window_fixture.h"

namespace orvelin::testing {
namespace {

using ::testing::HasSubstr;

class LanguageSwitchTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_test_languages();
  }
  // Chooses the language submenu entry of `code`.
  void choose(const std::string& code) {
    // The order must match the submenu, as the index is the entry's position; a code not listed
    // here invokes nothing.
    const char* codes[] = {"ja", "en", "lang3", "lang4", "lang5"};
    for (int i = 0; i < 5; ++i)
      if (code == codes[i]) call({app->language_submenu, "invoke", std::to_string(i)});
  }
  std::string text(const std::string& widget) { return eval(widget + " cget -text"); }
};

TEST_F(LanguageSwitchTest, SwitchesMenusLabelsAndTitleAndStoresTheLanguage) {
  start();
  choose("en");
  EXPECT_EQ(app->current_lang, Json("en"));
  EXPECT_EQ(eval("wm title ."), "en:app_title");
  EXPECT_EQ(eval(app->menubar + " entrycget last -label"), "en:menu_more");
  EXPECT_EQ(eval(app->file_menu + " entrycget 6 -label"), "en:exit_app");
  EXPECT_EQ(eval(app->bg_color_submenu + " entrycget 2 -label"), "en:color_black");
  // The last four entries do not follow the switch: Top and Bottom keep the text of the start
  // language, and the other two carry no language prefix.
  const std::pair<std::string, const char*> labels[] = {{app->label_gores, "en:gores"},
                                                        {app->label_curve_type, "en:curve_type"},
                                                        {app->invert_check, "en:invert_curve"},
                                                        {app->label_strength, "en:strength"},
                                                        {app->label_bias, "en:bias"},
                                                        {app->label_frequency, "en:frequency"},
                                                        {app->run_button, "en:run"},
                                                        {app->restore_button, "en:restore_loaded"},
                                                        {app->f_top_label, "日:Top"},
                                                        {app->f_bottom_label, "日:Bottom"},
                                                        {app->p1_label, "P1"},
                                                        {app->slope_width_label, "Slope Width"}};
  for (const auto& [widget, expected] : labels) EXPECT_EQ(text(widget), expected) << widget;
  EXPECT_EQ(read_file("config.json"), "{\n  \"bg_color\": \"white\",\n  \"language\": \"en\"\n}");
  // Later lookups come in the new language.
  call({app->help_menu, "invoke", "0"});
  EXPECT_EQ(message_boxes().back().option("-title"), "en:about_app");
}

TEST_F(LanguageSwitchTest, TheCurrentLanguageIsSwitchedToAgain) {
  start();
  // The two trailing spaces are there at the start and gone after the switch, which proves that
  // choosing the current language still re-labels.
  EXPECT_EQ(text(app->invert_check), "日:invert_curve  ");
  choose("ja");
  EXPECT_EQ(eval("wm title ."), "日:app_title");
  EXPECT_EQ(text(app->invert_check), "日:invert_curve");
  EXPECT_EQ(read_file("config.json"), "{\n  \"bg_color\": \"white\",\n  \"language\": \"ja\"\n}");
}

TEST_F(LanguageSwitchTest, KeepsTheTitleOfAnOpenImage) {
  start();
  // A non-empty input image is what makes the switch keep the title; the other texts still change.
  app->input_image = RgbaImage(1, 1);
  eval("wm title . {Orvelin - globe.tif}");
  choose("en");
  EXPECT_EQ(eval("wm title ."), "Orvelin - globe.tif");
  EXPECT_EQ(text(app->run_button), "en:run");
}

TEST_F(LanguageSwitchTest, RefusesACodeTheMenuTableLacks) {
  start();
  const std::string settings = read_file("config.json");
  // Kept to tell later whether a different menu bar has replaced this one.
  const std::string bar = app->menubar;
  choose("lang3");
  const auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "Language Error");
  EXPECT_EQ(boxes[0].option("-icon"), "error");
  EXPECT_EQ(boxes[0].option("-message"),
            "Language 'lang3' is not available.\n\nPlease edit JSON files to add it.");
  EXPECT_EQ(app->current_lang, Json("ja"));
  EXPECT_EQ(read_file("config.json"), settings);
  EXPECT_EQ(app->menubar, bar);
  // A switch would have put the app_title text here, so the start title shows that none happened.
  EXPECT_EQ(eval("wm title ."), "Orvelin");
}

TEST_F(LanguageSwitchTest, AFailedSettingsWriteIsReportedOnStandardErrorAndTheWindowGoesOn) {
  start();
  const std::string bar = app->menubar;
  std::filesystem::remove(dir / "config.json");
  // A directory under the file's name makes the settings write fail.
  std::filesystem::create_directory(dir / "config.json");
  ::testing::internal::CaptureStderr();
  // As from a click: the entry runs from the event loop.
  call({"after", "idle", app->language_submenu + " invoke 1"});
  // Runs the idle callback inside the event loop, where its error is reported, before the capture
  // is read.
  eval("update");
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(report, HasSubstr("config.json"));
  EXPECT_THAT(report, HasSubstr("orvelin::change_language en"));
  EXPECT_TRUE(message_boxes().empty());
  // The language is current and in the record, but nothing was re-labelled.
  EXPECT_EQ(app->current_lang, Json("en"));
  EXPECT_EQ(*app->config_data.find("language"), Json("en"));
  EXPECT_EQ(app->menubar, bar);
  EXPECT_EQ(text(app->run_button), "日:run");

  // The directory is empty, so remove() deletes it and the settings file can be created again.
  std::filesystem::remove(dir / "config.json");
  // Choosing the language again, although it is already current, completes the re-labelling that
  // the failed write cut off.
  choose("en");
  EXPECT_EQ(text(app->run_button), "en:run");
}

}  // namespace
}  // namespace orvelin::testing
