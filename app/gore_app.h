#pragma once

#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/tk/interp.h"
#include "app/tk/photo.h"
#include "app/tk/variable.h"
#include "core/diagnostics.h"
#include "core/json.h"
#include "core/translations.h"
#include "imaging/image_file.h"
#include "imaging/rgba_image.h"

namespace orvelin {

// The main window: the Tk root window with the parameter controls, menus and
// preview canvas, the settings record, the translation tables, the image
// state and every command handler. One instance per process.
//
// Widgets are held by their Tk path names; the parameter variables are the
// global Tcl variables of the same names (gores_var, mode_var, ...). Menu
// entries, buttons and bindings call the methods below through Tcl commands
// named orvelin::<method>.
class GoreApp {
 public:
  // The process-wide diagnostic flag, set once at start-up.
  static inline bool& DEBUG = orvelin::diagnostic_flag;

  // Runs right after Tk is initialised, before anything else is built (the
  // window tests replace Tk's dialogs here). The program passes nothing.
  using TkReadyHook = std::function<void(tk::Interp&)>;

  explicit GoreApp(const TkReadyHook& on_tk_ready = {});
  ~GoreApp();
  GoreApp(const GoreApp&) = delete;
  GoreApp& operator=(const GoreApp&) = delete;

  // The Tk event loop; returns once on_exit has ended it.
  void mainloop();
  bool event_loop_ended() const { return quit_; }
  tk::Interp& tk() { return *interp_; }

  const Json& get_param(std::string_view key) const;
  std::string tr_menu(const std::string& key) const;
  std::string tr_label(const std::string& key) const;
  std::string tr_msg(const std::string& key) const;
  std::string tr_window(const std::string& key) const;
  std::string tr_about(const std::string& key) const;
  void create_widgets();
  void create_menu_bar();
  void update_bg_color();
  void show_about();
  std::pair<double, double> get_image_dpi(const ImageFile& image);
  void reset_parameters();
  void restore_loaded_parameters();
  // `event` is what a binding passes (unused).
  void on_mode_change(std::string_view event = {});
  void select_input_file();
  void run_conversion();
  void show_preview(const RgbaImage& image);
  void save_output_image();
  void load_parameters_from_file();
  void save_parameters_to_file();
  void on_exit();
  void change_language(const std::string& lang_code);
  void update_translations();
  void update_texts();

 private:
  // First member: created first, destroyed last.
  std::unique_ptr<tk::Interp> interp_;

 public:
  // Settings and start values, kept as read (any JSON type).
  JsonObject config_data;
  Json initial_bg_color;
  tk::Var bg_color_var;
  Json current_lang;
  Json initial_gores, initial_frequency, initial_mode, initial_invert, initial_strength, initial_bias,
      initial_p1, initial_p2, initial_flat_center, initial_slope_width, initial_f_top, initial_f_bottom;
  Json min_row_width, preview_max_width, preview_max_height;

  TranslationTable menu_translations, label_translations, message_translations, window_translations,
      about_translations;

  // Image state: an empty RgbaImage means no image.
  RgbaImage input_image;
  RgbaImage output_image;
  std::optional<tk::Photo> tk_preview;
  std::pair<double, double> image_dpi{300.0, 300.0};
  JsonObject last_loaded_parameters;

  // The parameter variables.
  tk::Var mode_var, gores_var, invert_var, strength_var, bias_var, frequency_var, p1_var, p2_var,
      flat_center_var, slope_width_var, f_top_var, f_bottom_var;

  // The menu tree of the last create_menu_bar.
  std::string menubar, file_menu, settings_menu, language_submenu, bg_color_submenu, help_menu;

  // Widgets that other code reaches.
  std::string label_gores, gores_entry, label_strength, label_bias, label_frequency, frequency_entry,
      invert_check, p1_label, p1_entry, p2_label, p2_entry, flat_center_label, flat_center_entry,
      slope_width_label, slope_width_entry, f_top_label, f_top_entry, f_bottom_label, f_bottom_entry;
  std::string label_curve_type, run_button, restore_button, canvas, save_message_label;

 private:
  void register_commands();
  std::string lookup(const TranslationTable& table, const std::string& key) const;

  bool quit_ = false;
  int menu_builds_ = 0;
};

// Writes a failure of the start, before the event loop runs, to `err`: one
// line with the chain of failures, then the chain of Tcl calls that led to it
// when there is one.
void report_start_failure(std::ostream& err, const std::exception& failure);

}  // namespace orvelin
