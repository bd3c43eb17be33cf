/*
 * Builds the application object in a fixed order and links Tcl to its methods. The constructor
 * starts the interpreter with a hidden window, registers the orvelin:: commands, reads settings
 * and translation tables, builds the widgets, sets the parameters and then shows the window. Tcl
 * later comes back through those commands, which call methods on this one object until mainloop
 * sees quit_ set. Text lookups share one helper that reads current_lang at each call, so a
 * language change needs no reloading of tables.
 */
#include "app/gore_app.h"

#include <ostream>

#include "app/message_box.h"
#include "app/window_icon.h"
#include "core/settings.h"

namespace orvelin {
namespace {

using Kind = tk::Var::Kind;

constexpr const char* kIconFile = "orvelin_icon64.ico";

// Pairs a member with the settings key it is filled from, so the constructor assigns the start
// values in one loop; a further one needs a member and a row in the table below.
struct StartValue {
  Json GoreApp::*value;
  const char* key;
};

// In the order the constructor takes them.
constexpr StartValue kStartValues[] = {
    {&GoreApp::initial_gores, "gores"},
    {&GoreApp::initial_frequency, "frequency"},
    {&GoreApp::initial_mode, "curve_mode"},
    {&GoreApp::initial_invert, "invert"},
    {&GoreApp::initial_strength, "strength"},
    {&GoreApp::initial_bias, "bias"},
    {&GoreApp::initial_p1, "bezier_p1"},
    {&GoreApp::initial_p2, "bezier_p2"},
    {&GoreApp::initial_flat_center, "flat_center"},
    {&GoreApp::initial_slope_width, "slope_width"},
    {&GoreApp::initial_f_top, "f_top"},
    {&GoreApp::initial_f_bottom, "f_bottom"},
    {&GoreApp::min_row_width, "min_row_width"},
    {&GoreApp::preview_max_width, "preview_max_width"},
    {&GoreApp::preview_max_height, "preview_max_height"},
};

struct TableFile {
  TranslationTable GoreApp::*table;
  const char* file;
};

constexpr TableFile kTranslationFiles[] = {
    {&GoreApp::menu_translations, "menu.json"},        {&GoreApp::label_translations, "labels.json"},
    {&GoreApp::message_translations, "messages.json"}, {&GoreApp::window_translations, "window.json"},
    {&GoreApp::about_translations, "about.json"},
};

// The name must match what Tcl scripts call after the orvelin:: prefix, as the WM_DELETE_WINDOW
// protocol does with on_exit; a mismatch shows up only when the command is run.
struct Command {
  const char* name;
  void (GoreApp::*method)();
};

// The handlers that menu entries and buttons call without arguments.
constexpr Command kCommands[] = {
    {"select_input_file", &GoreApp::select_input_file},
    {"save_output_image", &GoreApp::save_output_image},
    {"load_parameters_from_file", &GoreApp::load_parameters_from_file},
    {"save_parameters_to_file", &GoreApp::save_parameters_to_file},
    {"on_exit", &GoreApp::on_exit},
    {"update_bg_color", &GoreApp::update_bg_color},
    {"show_about", &GoreApp::show_about},
    {"reset_parameters", &GoreApp::reset_parameters},
    {"restore_loaded_parameters", &GoreApp::restore_loaded_parameters},
    {"run_conversion", &GoreApp::run_conversion},
};

}  // namespace

GoreApp::GoreApp(const TkReadyHook& on_tk_ready) {
  // An exception in a step is nested under the step's text, so a failed start reads "while
  // starting Tk: " followed by Tcl's message.
  tk::with_context("while starting Tk", [&] {
    interp_ = std::make_unique<tk::Interp>();
    // Nothing is shown until the whole window has been built.
    interp_->call({"wm", "withdraw", "."});
    interp_->report_background_errors_on_stderr();
    register_commands();
  });
  if (on_tk_ready) on_tk_ready(*interp_);

  tk::with_context("while setting the window icon", [&] { set_window_icon(tk(), kIconFile); });
  tk::with_context("while reading the settings", [&] { config_data = load_config(); });
  const Json* bg = config_data.find("bg_color");
  // A missing bg_color falls back to white here, without going through get_param.
  initial_bg_color = bg ? *bg : Json("white");
  bg_color_var = tk::Var(tk(), "bg_color_var", Kind::text, initial_bg_color);
  current_lang = get_param("language");
  for (const auto& start : kStartValues) this->*start.value = get_param(start.key);

  // The error box needs a running interpreter, so the tables are loaded after Tk has started.
  auto show_error = [this](const std::string& title, const std::string& message) {
    show_error_box(tk(), title, message);
  };
  for (const auto& file : kTranslationFiles) this->*file.table = load_translation_file(file.file, show_error);

  tk().call({"wm", "title", ".", "Orvelin"});
  tk().call({"wm", "geometry", ".", "980x480"});
  mode_var = tk::Var(tk(), "mode_var", Kind::text, initial_mode);

  tk::with_context("while building the window", [&] { create_widgets(); });
  // Must come after the variables in the reset table are bound to the interpreter: setting an
  // unbound Var throws std::logic_error.
  tk::with_context("while resetting the parameters", [&] { reset_parameters(); });
  // Closing the window from its frame runs on_exit too, so the user gets the same question instead
  // of Tk's default of destroying the window.
  tk().call({"wm", "protocol", ".", "WM_DELETE_WINDOW", "orvelin::on_exit"});
  tk().call({"wm", "deiconify", "."});
}

GoreApp::~GoreApp() {
  // The photo belongs to the interpreter, which goes last.
  tk_preview.reset();
}

void GoreApp::register_commands() {
  tk().eval("namespace eval orvelin {}");
  for (const auto& command : kCommands) {
    auto method = command.method;
    // The handler captures this, so the object must stay at its address while the interpreter has
    // the command; the deleted copy operations and the ownership of interp_ keep that true.
    tk().create_command(std::string("orvelin::") + command.name, [this, method](const tk::Words&) {
      (this->*method)();
      return std::string();
    });
  }
  tk().create_command("orvelin::on_mode_change", [this](const tk::Words& args) {
    on_mode_change(args.empty() ? std::string_view() : std::string_view(args[0]));
    return std::string();
  });
  tk().create_command("orvelin::change_language", [this](const tk::Words& args) {
    // call_command catches this and makes it a Tcl error, so a wrong argument count reaches the
    // calling script and not mainloop.
    if (args.size() != 1) throw std::invalid_argument("usage: orvelin::change_language code");
    change_language(args[0]);
    return std::string();
  });
}

void GoreApp::mainloop() { interp_->run_event_loop(quit_); }

const Json& GoreApp::get_param(std::string_view key) const { return setting_or_default(config_data, key); }

std::string GoreApp::lookup(const TranslationTable& table, const std::string& key) const {
  // A language setting that is no text names no entry of any table.
  if (!current_lang.is_string()) return key;
  return table.lookup(current_lang.as_string(), key);
}

std::string GoreApp::tr_menu(const std::string& key) const { return lookup(menu_translations, key); }
std::string GoreApp::tr_label(const std::string& key) const { return lookup(label_translations, key); }
std::string GoreApp::tr_msg(const std::string& key) const { return lookup(message_translations, key); }
std::string GoreApp::tr_window(const std::string& key) const { return lookup(window_translations, key); }
std::string GoreApp::tr_about(const std::string& key) const { return lookup(about_translations, key); }

void report_start_failure(std::ostream& err, const std::exception& failure) {
  err << "orvelin: cannot start: " << tk::describe_failure(failure) << '\n';
  const std::string trace = tk::failure_trace(failure);
  if (!trace.empty()) err << trace << '\n';
  err << std::flush;
}

}  // namespace orvelin
