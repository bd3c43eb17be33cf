/*
 * Checks the menus by asking Tk for the type, label and command of their entries and comparing the
 * answers with tables written out here. The languages are installed first, then start() builds the
 * window into app. expect_menu_tree() then walks the bar and its menus and hands each list of
 * entries to expect_entries(). The same walk runs again after two language switches, so a rebuilt
 * tree has to match in everything but its path.
 */
#include <gmock/gmock.h>

#include "tests/app/window_fixture.h"

namespace orvelin::testing {
namespace {

// For a separator only the type is compared, so its other fields stay empty. A non-empty value
// marks a radio button and adds the checks of -value and -variable.
struct Entry {
  std::string type;
  std::string key;     // menu table key of the label
  std::string action;  // the -command, or the -menu of a cascade (a GoreApp member name)
  std::string value = {};
};

class MenuBarTest : public WindowTest {
 protected:
  // The path is read from app at comparison time, so one table fits both the first tree and a tree
  // built by a language switch. An unlisted name gives "?", which is no widget path and so fails
  // the comparison.
  std::string submenu(const std::string& member) {
    if (member == "file_menu") return app->file_menu;
    if (member == "settings_menu") return app->settings_menu;
    if (member == "language_submenu") return app->language_submenu;
    if (member == "bg_color_submenu") return app->bg_color_submenu;
    if (member == "help_menu") return app->help_menu;
    return "?";
  }

  // The entries of `menu` match `expected`, counted from position 0.
  void expect_entries(const std::string& menu, const std::vector<Entry>& expected,
                      const std::string& lang = "ja") {
    SCOPED_TRACE(menu);
    // Tk counts from 0, so seven entries give "6". A wrong count ends this function before the
    // loop asks for entries that are absent. `expected` needs at least one entry, as size() is
    // unsigned.
    ASSERT_EQ(eval(menu + " index last"), std::to_string(expected.size() - 1));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::string at = menu + " entrycget " + std::to_string(i);
      const Entry& e = expected[i];
      EXPECT_EQ(eval(menu + " type " + std::to_string(i)), e.type) << i;
      // A separator has no -label option in Tk; asking for it would be an error.
      if (e.type == "separator") continue;
      EXPECT_EQ(eval(at + " -label"), test_text(lang, e.key)) << i;
      // An unset accelerator reads as empty text and an unset underline as -1, so the joined text
      // "-1" covers both.
      EXPECT_EQ(eval(at + " -accelerator") + eval(at + " -underline"), "-1") << i;
      if (e.type == "cascade")
        EXPECT_EQ(eval(at + " -menu"), submenu(e.action)) << i;
      else
        EXPECT_EQ(eval(at + " -command"), e.action) << i;
      if (!e.value.empty()) {
        EXPECT_EQ(eval(at + " -value"), e.value) << i;
        EXPECT_EQ(eval(at + " -variable"), "bg_color_var") << i;
      }
    }
  }

  void expect_menu_tree(const std::string& lang) {
    EXPECT_EQ(eval(". cget -menu"), app->menubar);
    // The bar's own tear-off entry, if any, is not addressed: its cascades
    // are the last three entries.
    const int last = std::stoi(eval(app->menubar + " index last"));
    const char* cascades[][2] = {
        {"menu_file", "file_menu"}, {"menu_settings", "settings_menu"}, {"menu_more", "help_menu"}};
    for (int i = 0; i < 3; ++i) {
      // With last = 3 (a tear-off entry at 0) the positions are 1, 2 and 3; with last = 2 they are
      // 0, 1 and 2.
      const std::string at = app->menubar + " entrycget " + std::to_string(last - 2 + i);
      EXPECT_EQ(eval(at + " -label"), test_text(lang, cascades[i][0]));
      EXPECT_EQ(eval(at + " -menu"), submenu(cascades[i][1]));
    }
    // A tear-off entry would take position 0 and shift the entries that expect_entries() counts
    // from there.
    for (const auto& menu :
         {app->file_menu, app->settings_menu, app->language_submenu, app->bg_color_submenu, app->help_menu})
      EXPECT_EQ(eval(menu + " cget -tearoff"), "0") << menu;
    expect_entries(app->file_menu,
                   {{"command", "open_image", "orvelin::select_input_file"},
                    {"command", "save_image", "orvelin::save_output_image"},
                    {"separator", "", ""},
                    {"command", "load_params", "orvelin::load_parameters_from_file"},
                    {"command", "save_params", "orvelin::save_parameters_to_file"},
                    {"separator", "", ""},
                    {"command", "exit_app", "orvelin::on_exit"}},
                   lang);
    expect_entries(app->settings_menu,
                   {{"cascade", "menu_language", "language_submenu"},
                    {"cascade", "background_color", "bg_color_submenu"},
                    {"command", "reset", "orvelin::reset_parameters"}},
                   lang);
    expect_entries(app->language_submenu,
                   {{"command", "lang_ja", "orvelin::change_language ja"},
                    {"command", "lang_en", "orvelin::change_language en"},
                    {"command", "lang_lang3", "orvelin::change_language lang3"},
                    {"command", "lang_lang4", "orvelin::change_language lang4"},
                    {"command", "lang_lang5", "orvelin::change_language lang5"}},
                   lang);
    std::vector<Entry> colours;
    // Each colour name serves twice: "red" gives the label key color_red and the value red. The
    // entries share one command, so the choice itself travels in bg_color_var.
    for (const char* c : {"transparent", "white", "black", "red", "green", "blue"})
      colours.push_back({"radiobutton", std::string("color_") + c, "orvelin::update_bg_color", c});
    expect_entries(app->bg_color_submenu, colours, lang);
    expect_entries(app->help_menu, {{"command", "about_app", "orvelin::show_about"}}, lang);
  }
};

TEST_F(MenuBarTest, BuildsTheMenuTreeInTheCurrentLanguage) {
  use_test_languages();
  start();
  expect_menu_tree("ja");
}

TEST_F(MenuBarTest, EachLanguageSwitchAttachesOneNewTreeOfTheSameShape) {
  use_test_languages();
  start();
  // Copied, because the switches below replace app->menubar.
  const std::string first = app->menubar;
  // Entry 1 is English and entry 0 Japanese, so the two switches end in the start language. The
  // submenu's path is read from app again for the second call, as the first has built a new tree.
  call({app->language_submenu, "invoke", "1"});
  call({app->language_submenu, "invoke", "0"});
  eval("update idletasks");
  EXPECT_NE(app->menubar, first);
  EXPECT_EQ(eval("winfo exists " + first), "0");
  // A tree left over from either switch would raise the count. Tk's own clone of an attached bar
  // has a name beginning with "#", which the pattern does not match.
  EXPECT_EQ(eval("llength [lsearch -all -glob [winfo children .] .menubar*]"), "1");
  expect_menu_tree("ja");
}

TEST_F(MenuBarTest, EmptyMenuTableShowsTheKeys) {
  use_test_languages("menu.json");
  start();
  // One unusable table gives one box. The labels checked below are the last of their menus, where
  // the key itself stands in for the missing text.
  ASSERT_EQ(message_boxes().size(), 1u);
  EXPECT_EQ(eval(app->file_menu + " entrycget 6 -label"), "exit_app");
  EXPECT_EQ(eval(app->bg_color_submenu + " entrycget 5 -label"), "color_blue");
  EXPECT_EQ(eval(app->menubar + " entrycget last -label"), "menu_more");
}

}  // namespace
}  // namespace orvelin::testing
