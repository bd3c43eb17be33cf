#pragma once

#include <string_view>

#include "core/json.h"

namespace orvelin {

inline constexpr const char* CONFIG_PATH = "config.json";

// The sixteen default settings, in their fixed order.
extern const JsonObject DEFAULTS;

// Reads CONFIG_PATH from the working directory: an empty record when no such
// entry exists; throws SettingsError (naming the file) when it cannot be read,
// begins with a byte-order mark, is not UTF-8, is not JSON or is no object.
JsonObject load_config();

// The checks of load_config on the file's content, without the file: throws
// SettingsError (naming the file) for an empty text, a byte-order mark,
// invalid UTF-8 or JSON, or a top-level value that is no object.
JsonObject parse_config(std::string_view text);

// Writes the whole record to CONFIG_PATH in the JSON layout of write_json,
// with write_file_atomically, so the file keeps its owner, mode and links.
// Throws SettingsError when it cannot be written.
void save_config(const JsonObject& config);

// The record's value of a DEFAULTS key, else its default. Throws
// std::out_of_range for a key outside DEFAULTS, whether the record holds it
// or not.
const Json& setting_or_default(const JsonObject& record, std::string_view key);

// Python's truth rule: false, null, 0, 0.0, "", [] and {} are false; every
// other value is true.
bool json_truth(const Json& value);

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvelin
