/*
 * Switches the interface language and rewrites the visible texts. A known code is stored in
 * current_lang and the settings, then the menu bar is rebuilt and the texts are set from two
 * tables that map menu positions and widget paths to translation keys. current_lang has to change
 * first, because the tr_ lookups read it each time.
 */
#include "app/gore_app.h"
#include "app/message_box.h"
#include "core/settings.h"

namespace orvelin {
namespace {

// The position is Tk's zero-based entry index, in which separators count, so inserting or moving a
// menu entry means renumbering the rows here; setting -label on a separator is a Tcl error.
struct MenuLabel {
  std::string GoreApp::*menu;
  int position;
  const char* key;
};

// Entries re-labelled by position (File positions 2 and 5 are separators).
constexpr MenuLabel kMenuLabels[] = {
    {&GoreApp::file_menu, 0, "open_image"},        {&GoreApp::file_menu, 1, "save_image"},
    {&GoreApp::file_menu, 3, "load_params"},       {&GoreApp::file_menu, 4, "save_params"},
    {&GoreApp::file_menu, 6, "exit_app"},          {&GoreApp::settings_menu, 0, "menu_language"},
    {&GoreApp::language_submenu, 0, "lang_ja"},    {&GoreApp::language_submenu, 1, "lang_en"},
    {&GoreApp::language_submenu, 2, "lang_lang3"}, {&GoreApp::language_submenu, 3, "lang_lang4"},
    {&GoreApp::language_submenu, 4, "lang_lang5"}, {&GoreApp::settings_menu, 1, "background_color"},
    {&GoreApp::settings_menu, 2, "reset"},         {&GoreApp::help_menu, 0, "about_app"},
};

struct WidgetText {
  std::string GoreApp::*widget;
  const char* key;
};

// The check box gets its bare text here, without the two spaces it was
// built with; Top, Bottom and the fixed English labels keep theirs.
constexpr WidgetText kWidgetTexts[] = {
    {&GoreApp::label_gores, "gores"},
    {&GoreApp::label_curve_type, "curve_type"},
    {&GoreApp::invert_check, "invert_curve"},
    {&GoreApp::label_strength, "strength"},
    {&GoreApp::label_bias, "bias"},
    {&GoreApp::label_frequency, "frequency"},
    {&GoreApp::run_button, "run"},
    {&GoreApp::restore_button, "restore_loaded"},
};

}  // namespace

void GoreApp::change_language(const std::string& lang_code) {
  // The menu table alone decides whether a language exists; an unknown code leaves the setting and
  // the texts as they were.
  if (!menu_translations.has_language(lang_code)) {
    show_error_box(tk(), "Language Error",
                   "Language '" + lang_code + "' is not available.\n\nPlease edit JSON files to add it.");
    return;
  }
  current_lang = lang_code;
  config_data.set("language", lang_code);
  save_config(config_data);
  update_translations();
}

void GoreApp::update_translations() {
  // Comes first, because update_texts addresses the menus by the paths held in the menu members.
  create_menu_bar();
  update_texts();
}

void GoreApp::update_texts() {
  // With an image loaded the title is left as it is.
  if (input_image.empty()) tk().call({"wm", "title", ".", tr_menu("app_title")});
  for (const auto& label : kMenuLabels)
    tk().call(
        {this->*label.menu, "entryconfigure", std::to_string(label.position), "-label", tr_menu(label.key)});
  for (const auto& text : kWidgetTexts)
    tk().call({this->*text.widget, "configure", "-text", tr_label(text.key)});
}

}  // namespace orvelin
