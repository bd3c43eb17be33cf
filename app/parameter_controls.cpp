/*
 * Writes start or loaded values into the parameter variables and fits the controls to the curve
 * mode. Reset and restore each fill the variables from a table and then call on_mode_change, which
 * reads mode_var, enables and shows the fields of that mode, hides the others and replaces
 * out-of-range values. The variables must be written before that call, or it would work with the
 * old mode and values.
 */
#include "app/gore_app.h"
#include "core/settings.h"

namespace orvelin {
namespace {

struct ResetStep {
  tk::Var GoreApp::*var;
  Json GoreApp::*start;
};

// Top and Bottom keep their values on Reset.
constexpr ResetStep kReset[] = {
    {&GoreApp::gores_var, &GoreApp::initial_gores},
    {&GoreApp::invert_var, &GoreApp::initial_invert},
    {&GoreApp::strength_var, &GoreApp::initial_strength},
    {&GoreApp::bias_var, &GoreApp::initial_bias},
    {&GoreApp::frequency_var, &GoreApp::initial_frequency},
    {&GoreApp::p1_var, &GoreApp::initial_p1},
    {&GoreApp::p2_var, &GoreApp::initial_p2},
    {&GoreApp::flat_center_var, &GoreApp::initial_flat_center},
    {&GoreApp::slope_width_var, &GoreApp::initial_slope_width},
    {&GoreApp::mode_var, &GoreApp::initial_mode},
};

struct RestoreStep {
  tk::Var GoreApp::*var;
  const char* key;
};

constexpr RestoreStep kRestore[] = {
    {&GoreApp::gores_var, "gores"},
    {&GoreApp::strength_var, "strength"},
    {&GoreApp::bias_var, "bias"},
    {&GoreApp::frequency_var, "frequency"},
    {&GoreApp::p1_var, "bezier_p1"},
    {&GoreApp::p2_var, "bezier_p2"},
    {&GoreApp::flat_center_var, "flat_center"},
    {&GoreApp::slope_width_var, "slope_width"},
    {&GoreApp::f_top_var, "f_top"},
    {&GoreApp::f_bottom_var, "f_bottom"},
    {&GoreApp::mode_var, "curve_mode"},
    {&GoreApp::invert_var, "invert"},
};

enum class Placement { remembered_cell, fixed_cell };

// One group of fields per curve mode; a mode that matches no row leaves all three groups hidden
// and disabled.
struct FieldGroup {
  const char* mode;
  Placement placement;
  // Labels and spin boxes in the order they are shown and hidden, with the
  // column each goes back to when the cell is fixed.
  std::string GoreApp::*widgets[4];
  // Read only for fixed_cell groups; for the others Tk itself remembers the cell.
  int columns[4];
  std::string GoreApp::*spinboxes[2];
};

constexpr FieldGroup kFieldGroups[] = {
    {"tri_curve",
     Placement::remembered_cell,
     {&GoreApp::p1_label, &GoreApp::p2_label, &GoreApp::p1_entry, &GoreApp::p2_entry},
     {9, 11, 10, 12},
     {&GoreApp::p1_entry, &GoreApp::p2_entry}},
    {"hex_curve",
     Placement::remembered_cell,
     {&GoreApp::flat_center_label, &GoreApp::slope_width_label, &GoreApp::flat_center_entry,
      &GoreApp::slope_width_entry},
     {13, 15, 14, 16},
     {&GoreApp::flat_center_entry, &GoreApp::slope_width_entry}},
    {"frustum",
     Placement::fixed_cell,
     {&GoreApp::f_top_label, &GoreApp::f_top_entry, &GoreApp::f_bottom_label, &GoreApp::f_bottom_entry},
     {17, 18, 19, 20},
     {&GoreApp::f_top_entry, &GoreApp::f_bottom_entry}},
};

// The range from low to high includes both ends; the replacement is written when the value falls
// outside it.
struct Repair {
  tk::Var GoreApp::*var;
  double low, high, replacement;
};

// Each block is guarded on its own: a value that cannot be read replaces
// every value of its block.
const std::vector<std::vector<Repair>> kRepairBlocks = {
    {{&GoreApp::p1_var, 0.0, 1.0, 0.3}},
    {{&GoreApp::p2_var, 0.0, 1.0, 0.7}},
    {{&GoreApp::flat_center_var, 0.0, 1.0, 0.5}, {&GoreApp::slope_width_var, 0.01, 1.0, 0.3}},
};

}  // namespace

void GoreApp::reset_parameters() {
  for (const auto& step : kReset) (this->*step.var).set(this->*step.start);
  on_mode_change();
}

void GoreApp::restore_loaded_parameters() {
  // An empty record of loaded parameters makes the current settings the source instead.
  const JsonObject& params = last_loaded_parameters.empty() ? config_data : last_loaded_parameters;
  for (const auto& step : kRestore) (this->*step.var).set(setting_or_default(params, step.key));
  on_mode_change();
}

void GoreApp::on_mode_change(std::string_view /*event*/) {
  const std::string mode = mode_var.get_string();
  for (const auto& group : kFieldGroups)
    for (auto spinbox : group.spinboxes)
      tk().call({this->*spinbox, "configure", "-state", mode == group.mode ? "normal" : "disabled"});

  for (const auto& group : kFieldGroups) {
    const bool shown = mode == group.mode;
    for (int i = 0; i < 4; ++i) {
      const std::string& widget = this->*group.widgets[i];
      // Unlike grid forget, grid remove keeps the widget's grid options, so a bare grid call later
      // puts it back in its cell.
      if (!shown)
        tk().call({"grid", "remove", widget});
      else if (group.placement == Placement::remembered_cell)
        tk().call({"grid", widget});
      else
        tk().call({"grid", widget, "-row", "0", "-column", std::to_string(group.columns[i])});
    }
  }

  for (const auto& block : kRepairBlocks) {
    try {
      for (const auto& repair : block) {
        const double value = (this->*repair.var).get_double();
        // Written as a negated in-range test so that NaN, for which both comparisons are false, is
        // replaced as well. A slope_width of 0 is below 0.01 and becomes 0.3, while 1.0 stays.
        if (!(repair.low <= value && value <= repair.high)) (this->*repair.var).set(repair.replacement);
      }
    } catch (...) {
      // With flat_center "abc" and slope_width 0.2, get_double throws on the first and both are
      // set, to 0.5 and 0.3, although 0.2 could be read.
      for (const auto& repair : block) (this->*repair.var).set(repair.replacement);
    }
  }
}

}  // namespace orvelin
