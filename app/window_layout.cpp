/*
 * Builds the window's widgets by sending Tcl commands through tk().call: a parameter row driven by
 * constant tables, then a button row, a canvas and a message label. The tables hold pointers to
 * GoreApp members, so one loop in create_widgets can make a variable, draw its cell and store the
 * widget path in the window. A variable has to be made before the widget that names it, so the
 * tables also fix the order of creation. Setting the curve mode and calling on_mode_change come
 * last, when the widgets they may touch exist.
 */
#include "app/gore_app.h"

namespace orvelin {
namespace {

using Kind = tk::Var::Kind;

// Ties a Tk variable member to its Tcl name, its value type and the member with its start value.
// Member pointers need no GoreApp object until make_var applies them to this, which lets the
// tables be constexpr.
struct VarSpec {
  tk::Var GoreApp::*var;
  const char* name;
  Kind kind;
  // Read at the moment the variable is made, so the initial_ members have to be filled before
  // create_widgets runs.
  Json GoreApp::*start;
};

// These four are made in the middle of the row, each just before the cell that points to it
// through new_var, and not with kFieldVars.
constexpr VarSpec kGores{&GoreApp::gores_var, "gores_var", Kind::integer, &GoreApp::initial_gores};
// Attached to the strength label, not to the check button that shows it. The check button comes
// later in the row, so the variable exists by then.
constexpr VarSpec kInvert{&GoreApp::invert_var, "invert_var", Kind::boolean, &GoreApp::initial_invert};
constexpr VarSpec kStrength{&GoreApp::strength_var, "strength_var", Kind::floating,
                            &GoreApp::initial_strength};
constexpr VarSpec kBias{&GoreApp::bias_var, "bias_var", Kind::floating, &GoreApp::initial_bias};

// Made before the row's cells, in this order.
constexpr VarSpec kFieldVars[] = {
    {&GoreApp::frequency_var, "frequency_var", Kind::floating, &GoreApp::initial_frequency},
    {&GoreApp::p1_var, "p1_var", Kind::floating, &GoreApp::initial_p1},
    {&GoreApp::p2_var, "p2_var", Kind::floating, &GoreApp::initial_p2},
    {&GoreApp::flat_center_var, "flat_center_var", Kind::floating, &GoreApp::initial_flat_center},
    {&GoreApp::slope_width_var, "slope_width_var", Kind::floating, &GoreApp::initial_slope_width},
    {&GoreApp::f_top_var, "f_top_var", Kind::floating, &GoreApp::initial_f_top},
    {&GoreApp::f_bottom_var, "f_bottom_var", Kind::floating, &GoreApp::initial_f_bottom},
};

enum class CellKind { label, spinbox, checkbutton };

// One column of the parameter row. The kind decides which fields count: a label needs text_key or
// fixed_text, a check button text_key and var, a spin box var, from, to and increment. Null in
// held, format or new_var skips that step.
struct Cell {
  CellKind kind;
  const char* name;                  // last part of the widget's path
  std::string GoreApp::*held;        // where the window keeps the path, if it does
  const char* text_key = nullptr;    // label table key of the text
  const char* fixed_text = nullptr;  // untranslated text
  tk::Var GoreApp::*var = nullptr;   // the variable the widget shows
  // Limits and step are text because they go to Tk unchanged as command words.
  const char* from = nullptr;
  const char* to = nullptr;
  const char* increment = nullptr;
  const char* format = nullptr;
  const VarSpec* new_var = nullptr;  // a variable made just before this cell
};

// The values are positional, so a field inserted into Cell shifts them here, in the other helpers
// and in the gores_entry cell.
constexpr Cell label(const char* name, std::string GoreApp::*held, const char* key,
                     const VarSpec* new_var = nullptr) {
  return {CellKind::label, name, held, key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, new_var};
}

// Leaves text_key null, which makes the label case take the fixed text instead of calling
// tr_label.
constexpr Cell fixed_label(const char* name, std::string GoreApp::*held, const char* text) {
  return {CellKind::label, name, held, nullptr, text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

constexpr Cell checkbutton(const char* name, std::string GoreApp::*held, const char* key,
                           tk::Var GoreApp::*var) {
  return {CellKind::checkbutton, name, held, key, nullptr, var, nullptr, nullptr, nullptr, nullptr, nullptr};
}

constexpr const char* kTwoDecimals = "%.2f";

// A spin box over floating-point values shown with two decimals.
constexpr Cell spinbox(const char* name, std::string GoreApp::*held, tk::Var GoreApp::*var, const char* from,
                       const char* to, const VarSpec* new_var = nullptr) {
  // The step of 0.01 matches the two decimals, so a single step is visible in the shown text.
  return {CellKind::spinbox, name, held, nullptr, nullptr, var, from, to, "0.01", kTwoDecimals, new_var};
}

// The parameter row, grid row 0, one cell per column from 0 to 20.
constexpr Cell kParameterRow[] = {
    label("label_gores", &GoreApp::label_gores, "gores"),
    {CellKind::spinbox, "gores_entry", &GoreApp::gores_entry, nullptr, nullptr, &GoreApp::gores_var, "1",
     "128", "1", nullptr, &kGores},
    label("label_strength", &GoreApp::label_strength, "strength", &kInvert),
    spinbox("strength_spinbox", nullptr, &GoreApp::strength_var, "0.01", "10.0", &kStrength),
    label("label_bias", &GoreApp::label_bias, "bias"),
    spinbox("bias_spinbox", nullptr, &GoreApp::bias_var, "-1.0", "1.0", &kBias),
    label("label_frequency", &GoreApp::label_frequency, "frequency"),
    spinbox("frequency_entry", &GoreApp::frequency_entry, &GoreApp::frequency_var, "0.01", "10.0"),
    checkbutton("invert_check", &GoreApp::invert_check, "invert_curve", &GoreApp::invert_var),
    fixed_label("p1_label", &GoreApp::p1_label, "P1"),
    spinbox("p1_entry", &GoreApp::p1_entry, &GoreApp::p1_var, "0.0", "1.0"),
    fixed_label("p2_label", &GoreApp::p2_label, "P2"),
    spinbox("p2_entry", &GoreApp::p2_entry, &GoreApp::p2_var, "0.0", "1.0"),
    fixed_label("flat_center_label", &GoreApp::flat_center_label, "Flat Center"),
    spinbox("flat_center_entry", &GoreApp::flat_center_entry, &GoreApp::flat_center_var, "0.0", "1.0"),
    fixed_label("slope_width_label", &GoreApp::slope_width_label, "Slope Width"),
    spinbox("slope_width_entry", &GoreApp::slope_width_entry, &GoreApp::slope_width_var, "0.01", "1.0"),
    label("f_top_label", &GoreApp::f_top_label, "Top"),
    spinbox("f_top_entry", &GoreApp::f_top_entry, &GoreApp::f_top_var, "0.0", "10.0"),
    label("f_bottom_label", &GoreApp::f_bottom_label, "Bottom"),
    spinbox("f_bottom_entry", &GoreApp::f_bottom_entry, &GoreApp::f_bottom_var, "0.0", "10.0"),
};

// Tcl reads this string as a list split at spaces, so each word becomes one entry of the combo
// box.
constexpr const char* kCurveModes = "cos sin sharp bulge linear asym_abs exp tri_curve hex_curve frustum";

}  // namespace

// The widget paths are fixed and Tk refuses to create a widget at a path already in use, so a
// second call would need the old widgets destroyed first. The pack calls stack the parts from top
// to bottom in the order they run.
void GoreApp::create_widgets() {
  create_menu_bar();

  const std::string frame = ".params";
  tk().call({"ttk::frame", frame});
  tk().call({"pack", frame, "-pady", "10"});

  // Assigns a new Var over the member. The cells read name() from that member, so this has to run
  // before the cell that uses it.
  auto make_var = [this](const VarSpec& spec) {
    this->*spec.var = tk::Var(tk(), spec.name, spec.kind, this->*spec.start);
  };
  for (const auto& spec : kFieldVars) make_var(spec);

  // Grows by one per cell, so a cell's place in the table is its column: frequency_entry, the
  // eighth cell, lands in column 7. Inserting a cell moves all later ones to the right.
  int column = 0;
  for (const auto& cell : kParameterRow) {
    if (cell.new_var) make_var(*cell.new_var);
    std::string path = frame + "." + cell.name;
    switch (cell.kind) {
      case CellKind::label:
        tk().call({"ttk::label", path, "-text", cell.text_key ? tr_label(cell.text_key) : cell.fixed_text});
        break;
      case CellKind::checkbutton:
        // The two spaces are part of the text, so code that sets it again has to append them to
        // keep the cell's width.
        tk().call({"ttk::checkbutton", path, "-text", tr_label(cell.text_key) + "  ", "-variable",
                   (this->*cell.var).name()});
        break;
      case CellKind::spinbox: {
        tk::Words words = {
            "ttk::spinbox", path,         "-from",        cell.from,       "-to",
            cell.to,        "-increment", cell.increment, "-textvariable", (this->*cell.var).name(),
            "-width",       "5"};
        // Only gores_entry has no format: its variable is an integer, and "%.2f" would turn 12
        // into 12.00 when the arrows are used.
        if (cell.format) words.insert(words.end(), {"-format", cell.format});
        tk().call(words);
        break;
      }
    }
    if (cell.held) this->*cell.held = path;
    tk().call({"grid", path, "-row", "0", "-column", std::to_string(column++)});
  }

  const std::string button_frame = ".buttons";
  tk().call({"ttk::frame", button_frame});
  tk().call({"pack", button_frame, "-fill", "x"});
  label_curve_type = button_frame + ".label_curve_type";
  tk().call({"ttk::label", label_curve_type, "-text", tr_label("curve_type")});
  tk().call({"grid", label_curve_type, "-row", "0", "-column", "0", "-padx", "10 2", "-sticky", "w"});
  const std::string mode_combo = button_frame + ".mode_combo";
  // mode_var is not in the tables above, so it has to exist before this line.
  tk().call({"ttk::combobox", mode_combo, "-textvariable", mode_var.name(), "-values", kCurveModes, "-width",
             "10"});
  tk().call({"grid", mode_combo, "-row", "0", "-column", "1", "-padx", "0 10", "-sticky", "w"});
  // Tk replaces %W with the path of the combo box. The command is looked up when the event fires,
  // so it only has to be registered by then.
  tk().call({"bind", mode_combo, "<<ComboboxSelected>>", "orvelin::on_mode_change %W"});
  run_button = button_frame + ".run_button";
  tk().call({"ttk::button", run_button, "-text", tr_label("run"), "-command", "orvelin::run_conversion"});
  tk().call({"grid", run_button, "-row", "0", "-column", "2", "-ipadx", "80"});
  restore_button = button_frame + ".restore_button";
  tk().call({"ttk::button", restore_button, "-text", tr_label("restore_loaded"), "-command",
             "orvelin::restore_loaded_parameters"});
  tk().call({"grid", restore_button, "-row", "0", "-column", "3", "-padx", "5 10", "-sticky", "e"});
  // Only column 2 has a weight, so it takes all the spare width of the filled frame. The run
  // button stays centred there and the restore button is pushed to the right edge.
  const char* weights[] = {"0", "0", "1", "0"};
  for (int c = 0; c < 4; ++c)
    tk().call({"grid", "columnconfigure", button_frame, std::to_string(c), "-weight", weights[c]});

  canvas = ".canvas";
  // Starts at one pixel each way, so it takes almost no room until it is given a real size.
  tk().call({"canvas", canvas, "-bg", "white", "-width", "1", "-height", "1"});
  tk().call({"pack", canvas, "-pady", "10"});
  tk::with_context("while applying the background colour", [&] { update_bg_color(); });

  save_message_label = ".save_message_label";
  // The classic Tk label accepts -fg, whereas ttk::label knows only -foreground.
  tk().call({"label", save_message_label, "-text", "", "-fg", "red", "-font", "Arial 10"});
  tk().call({"pack", save_message_label});

  // Setting the variable does not raise <<ComboboxSelected>>, so on_mode_change has to be called
  // by hand to match the widgets to the first mode.
  mode_var.set(initial_mode);
  on_mode_change();
}

}  // namespace orvelin
