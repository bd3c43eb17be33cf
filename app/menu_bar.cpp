/*
 * Builds the menu bar with its File, Settings and Help menus in the current language. It runs
 * again on a language change, when a complete new tree replaces the old one. Labels come from
 * tr_menu, entries call the orvelin:: commands, and the menu paths are kept in members so that
 * update_texts can reach the entries later.
 */
#include "app/gore_app.h"

namespace orvelin {
namespace {

struct MenuCommand {
  const char* key;      // menu table key of the label; nullptr for a separator
  const char* command;  // Tcl command of the entry
};

constexpr MenuCommand kFileMenu[] = {
    {"open_image", "orvelin::select_input_file"},
    {"save_image", "orvelin::save_output_image"},
    {nullptr, nullptr},
    {"load_params", "orvelin::load_parameters_from_file"},
    {"save_params", "orvelin::save_parameters_to_file"},
    {nullptr, nullptr},
    {"exit_app", "orvelin::on_exit"},
};

// The order fixes each entry's position in the submenu, which update_texts relies on: "en" is at 1
// and is re-labelled there with "lang_en". The codes are also the arguments given to
// change_language.
constexpr const char* kLanguageCodes[] = {"ja", "en", "lang3", "lang4", "lang5"};
// A color serves both as the value stored in the Tcl variable and, after "color_", as the key of
// its label, so "red" is shown as the text of "color_red".
constexpr const char* kBackgroundColors[] = {"transparent", "white", "black", "red", "green", "blue"};

}  // namespace

void GoreApp::create_menu_bar() {
  // Every build makes a new tree under a new name; the old tree is detached
  // here and destroyed once the event that led here (perhaps one of its own
  // entries) has been handled.
  const std::string old_menubar = menubar;
  // The first build is ".menubar", the second ".menubar2". A fresh name is needed because the old
  // tree still exists at this point and Tk refuses to create a widget under a path in use.
  const std::string bar = ++menu_builds_ == 1 ? ".menubar" : ".menubar" + std::to_string(menu_builds_);
  tk().call({"menu", bar});
  tk().call({".", "configure", "-menu", bar});
  // The first build has no old tree to remove. Destroying the old bar also destroys its submenus,
  // as their paths lie below it.
  if (!old_menubar.empty()) tk().call({"after", "idle", tk::make_list({"destroy", old_menubar})});
  menubar = bar;

  file_menu = bar + ".file_menu";
  tk().call({"menu", file_menu, "-tearoff", "0"});
  for (const auto& entry : kFileMenu) {
    if (!entry.key)
      tk().call({file_menu, "add", "separator"});
    else
      tk().call({file_menu, "add", "command", "-label", tr_menu(entry.key), "-command", entry.command});
  }
  tk().call({bar, "add", "cascade", "-label", tr_menu("menu_file"), "-menu", file_menu});

  settings_menu = bar + ".settings_menu";
  tk().call({"menu", settings_menu, "-tearoff", "0"});

  language_submenu = settings_menu + ".language_submenu";
  tk().call({"menu", language_submenu, "-tearoff", "0"});
  // make_list forms the command and its code into one Tcl list, so the code reaches
  // change_language as a single argument.
  for (const char* code : kLanguageCodes)
    tk().call({language_submenu, "add", "command", "-label", tr_menu(std::string("lang_") + code), "-command",
               tk::make_list({"orvelin::change_language", code})});
  tk().call({settings_menu, "add", "cascade", "-label", tr_menu("menu_language"), "-menu", language_submenu});

  bg_color_submenu = settings_menu + ".bg_color_submenu";
  tk().call({"menu", bg_color_submenu, "-tearoff", "0"});
  tk().call(
      {settings_menu, "add", "cascade", "-label", tr_menu("background_color"), "-menu", bg_color_submenu});
  // The radio buttons share one variable, which lives outside the menu tree, so a rebuilt menu
  // still marks the chosen color.
  for (const char* color : kBackgroundColors)
    tk().call({bg_color_submenu, "add", "radiobutton", "-label", tr_menu(std::string("color_") + color),
               "-variable", bg_color_var.name(), "-value", color, "-command", "orvelin::update_bg_color"});

  // Reset must stay the third entry, after the two submenus, because update_texts re-labels it at
  // position 2.
  tk().call(
      {settings_menu, "add", "command", "-label", tr_menu("reset"), "-command", "orvelin::reset_parameters"});
  tk().call({bar, "add", "cascade", "-label", tr_menu("menu_settings"), "-menu", settings_menu});

  help_menu = bar + ".help_menu";
  tk().call({"menu", help_menu, "-tearoff", "0"});
  tk().call({help_menu, "add", "command", "-label", tr_menu("about_app"), "-command", "orvelin::show_about"});
  tk().call({bar, "add", "cascade", "-label", tr_menu("menu_more"), "-menu", help_menu});
}

}  // namespace orvelin
