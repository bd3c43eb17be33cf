#include <stdexcept>
#include <string>

#include "app/gore_app.h"
#include "app/message_box.h"
#include "core/atomic_file.h"
#include "core/read_file.h"
#include "core/settings.h"

namespace orvelin {
namespace {

struct ParameterField {
  const char* key;
  tk::Var GoreApp::*var;
};

// The members of a parameter file, in the order they are written and loaded.
constexpr ParameterField kParameterFields[] = {
    {"gores", &GoreApp::gores_var},
    {"curve_mode", &GoreApp::mode_var},
    {"invert", &GoreApp::invert_var},
    {"strength", &GoreApp::strength_var},
    {"bias", &GoreApp::bias_var},
    {"frequency", &GoreApp::frequency_var},
    {"bezier_p1", &GoreApp::p1_var},
    {"bezier_p2", &GoreApp::p2_var},
    {"flat_center", &GoreApp::flat_center_var},
    {"slope_width", &GoreApp::slope_width_var},
    {"f_top", &GoreApp::f_top_var},
    {"f_bottom", &GoreApp::f_bottom_var},
};

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// A variable's value through the typed read of its kind.
Json typed_value(const tk::Var& var) {
  switch (var.kind()) {
    case tk::Var::Kind::integer:
      return Json(var.get_int());
    case tk::Var::Kind::boolean:
      return Json(var.get_bool());
    case tk::Var::Kind::floating:
      return Json(var.get_double());
    case tk::Var::Kind::text:
      break;
  }
  return Json(var.get_string());
}

const char* type_name(const Json& value) {
  switch (value.type()) {
    case Json::Type::null:
      return "null";
    case Json::Type::boolean:
      return "a boolean";
    case Json::Type::integer:
    case Json::Type::number:
    case Json::Type::big_integer:
      return "a number";
    case Json::Type::string:
      return "a text";
    case Json::Type::array:
      return "an array";
    case Json::Type::object:
      break;
  }
  return "an object";
}

// The one file type that each parameter-file dialog offers.
std::string parameter_file_types(const char* label) {
  return tk::make_list({tk::make_list({label, "*.orv"})});
}

}  // namespace

void GoreApp::save_parameters_to_file() {
  // Outside the guarded block: a field that does not read as its type leaves
  // the command before the dialog opens.
  JsonObject params;
  for (const ParameterField& field : kParameterFields) params.set(field.key, typed_value(this->*field.var));

  const std::string path = tk().call({"tk_getSaveFile", "-defaultextension", ".orv", "-filetypes",
                                      parameter_file_types("Orvelin Parameter File")});
  if (path.empty()) return;
  try {
    const std::string text = write_json(Json(std::move(params)));
    write_file_atomically(tk::native_path(path), [&](int fd) { write_all(fd, text.data(), text.size()); });
    show_info_box(tk(), tr_msg("info"), tr_msg("param_save_success"));
  } catch (const std::exception& e) {
    show_error_box(tk(), tr_msg("error"), tr_msg("param_save_error") + "\n" + tk::describe_failure(e));
  }
}

void GoreApp::load_parameters_from_file() {
  const std::string path = tk().call({"tk_getOpenFile", "-defaultextension", ".orv", "-filetypes",
                                      parameter_file_types("Orvelin Parameters")});
  if (path.empty()) return;
  try {
    const std::string text = read_whole_file(tk::native_path(path));
    if (text.starts_with(kByteOrderMark)) throw std::runtime_error(path + " begins with a byte-order mark");
    const Json params = parse_json(text);
    if (!params.is_object())
      throw std::runtime_error(path + " holds " + type_name(params) + ", not a JSON object");
    const JsonObject& object = params.as_object();
    // Values go in as they are; the boolean variable refuses what is no
    // boolean, and then the variables set so far keep their new values.
    for (const ParameterField& field : kParameterFields)
      (this->*field.var).set(setting_or_default(object, field.key));
    last_loaded_parameters = object;
    on_mode_change();
  } catch (const std::exception& e) {
    show_error_box(tk(), tr_msg("error"), tr_msg("load_params_error") + "\n" + tk::describe_failure(e));
  }
}

}  // namespace orvelin
