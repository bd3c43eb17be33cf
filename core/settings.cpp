/*
 * Reads, checks and writes the settings record, and turns file and JSON parse errors into
 * SettingsError. load_config fetches the text and leaves the checks of its content to
 * parse_config; save_config goes the other way. Defaults are not merged into a loaded record:
 * setting_or_default falls back on them at each lookup.
 */
#include "core/settings.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.h"
#include "core/file_error.h"
#include "core/read_file.h"

namespace orvelin {

const JsonObject DEFAULTS = {
    {"gores", 12},
    {"curve_mode", "cos"},
    {"invert", false},
    {"strength", 1.0},
    {"bias", 0.0},
    {"frequency", 1.0},
    {"bezier_p1", 0.3},
    {"bezier_p2", 0.7},
    {"flat_center", 0.5},
    {"slope_width", 0.3},
    {"f_top", 1.0},
    {"f_bottom", 1.0},
    {"min_row_width", 2},
    {"preview_max_width", 960},
    {"preview_max_height", 480},
    {"language", "ja"},
};

namespace {

[[noreturn]] void fail_read(const std::string& reason) {
  throw SettingsError(std::string("cannot read settings file ") + CONFIG_PATH + ": " + reason);
}

}  // namespace

JsonObject load_config() {
  std::error_code ec;
  // The error_code form keeps exists from throwing an exception type of its own. It follows links,
  // so a link to a missing file also counts as no settings.
  const bool exists = std::filesystem::exists(CONFIG_PATH, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) fail_read(ec.message());
  if (!exists) return {};

  std::string text;
  try {
    text = read_whole_file(CONFIG_PATH);
  } catch (const FileError& e) {
    fail_read(e.reason());
  }
  return parse_config(text);
}

JsonObject parse_config(std::string_view text) {
  // Unlike a missing file, which gives an empty record, an empty one is an error.
  if (text.empty()) fail_read("the file is empty");
  if (text.starts_with("\xEF\xBB\xBF")) fail_read("it begins with a UTF-8 byte-order mark");
  Json value;
  try {
    value = parse_json(text);
  } catch (const JsonParseError& e) {
    fail_read(e.what());
  }
  if (!value.is_object()) fail_read("its top-level value is not a JSON object");
  return std::move(value.as_object());
}

void save_config(const JsonObject& config) {
  const std::string text = write_json(Json(config));
  try {
    write_file_atomically(CONFIG_PATH, [&](int fd) { write_all(fd, text.data(), text.size()); });
  } catch (const FileError& e) {
    // The name keeps the link's end, as "config.json (a link to …)".
    throw SettingsError("cannot write settings file " + e.name() + ": " + e.reason());
  }
}

// The result refers into `record` or DEFAULTS, so it must not be used after the record is gone. A
// value that is present wins whatever its type: a stored null is returned, not the default.
const Json& setting_or_default(const JsonObject& record, std::string_view key) {
  const Json* fallback = DEFAULTS.find(key);
  if (!fallback) throw std::out_of_range("no default setting named \"" + std::string(key) + "\"");
  const Json* present = record.find(key);
  return present ? *present : *fallback;
}

bool json_truth(const Json& value) {
  switch (value.type()) {
    case Json::Type::null:
      return false;
    case Json::Type::boolean:
      return value.as_bool();
    case Json::Type::integer:
      return value.as_integer() != 0;
    case Json::Type::number:
      // NaN compares unequal to 0.0 and so counts as true; -0.0 is false.
      return value.as_double() != 0.0;
    case Json::Type::big_integer:
      return true;  // too large to be 0
    case Json::Type::string:
      return !value.as_string().empty();
    case Json::Type::array:
      return !value.as_array().empty();
    case Json::Type::object:
      return !value.as_object().empty();
  }
  return false;
}

}  // namespace orvelin
