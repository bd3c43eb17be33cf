// TEMPORARY stand-in for the app/core code that is being written on another
// branch; delete this file as soon as that code is on main.
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/core/atomic_file.h"
#include "app/core/diagnostics.h"
#include "app/core/settings.h"
#include "app/core/startup.h"
#include "app/core/translations.h"

namespace orvelin {
namespace {

// Copies the parsed tree recursively into Json values that own their data, so the result outlives
// the RapidJSON document it was read from.
Json from_rapid(const rapidjson::Value& v) {
  if (v.IsNull()) return Json();
  if (v.IsBool()) return Json(v.GetBool());
  // IsNumber() is also true for integers, so this test has to come first: 12 stays an integer
  // while 1.0 becomes a double. A whole number beyond the signed 64-bit range fails here and falls
  // through to a double.
  if (v.IsInt64()) return Json(static_cast<long long>(v.GetInt64()));
  if (v.IsNumber()) return Json(v.GetDouble());
  if (v.IsString()) return Json(std::string(v.GetString(), v.GetStringLength()));
  if (v.IsArray()) {
    JsonArray a;
    for (const auto& e : v.GetArray()) a.push_back(from_rapid(e));
    return Json(std::move(a));
  }
  // Other types have returned by now, so the value is an object. set() overwrites a repeated key
  // in place: {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
  JsonObject o;
  for (const auto& m : v.GetObject())
    o.set(std::string(m.name.GetString(), m.name.GetStringLength()), from_rapid(m.value));
  return Json(std::move(o));
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string number(double d) {
  // NaN and the infinities are spelled as parse_json reads them back; to_chars would write "nan"
  // and "inf".
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // to_chars gives the shortest text that reads back to the same value, which for 1.0 is "1". The
  // suffix keeps it a floating-point number on the next read; 1e+22 already shows an exponent and
  // stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Appends v to out, where level is the number of containers around it. Members are indented by 2 *
// (level + 1) spaces and the closing bracket by 2 * level, so at level 1 they stand at 4 and 2.
void write(const Json& v, int level, std::string& out) {
  std::string pad(2 * (level + 1), ' ');
  switch (v.type()) {
    case Json::Type::null:
      out += "null";
      break;
    case Json::Type::boolean:
      out += v.as_bool() ? "true" : "false";
      break;
    case Json::Type::integer:
      out += std::to_string(v.as_integer());
      break;
    case Json::Type::number:
      out += number(v.as_double());
      break;
    case Json::Type::string:
      out += quote(v.as_string());
      break;
    case Json::Type::array: {
      if (v.as_array().empty()) {
        out += "[]";
        break;
      }
      out += "[\n";
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ",\n";
        first = false;
        out += pad;
        write(e, level + 1, out);
      }
      out += "\n" + std::string(2 * level, ' ') + "]";
      break;
    }
    case Json::Type::object: {
      if (v.as_object().empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out += ",\n";
        first = false;
        out += pad + quote(k) + ": ";
        write(e, level + 1, out);
      }
      out += "\n" + std::string(2 * level, ' ') + "}";
      break;
    }
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The length is passed along, so the view need not end in a NUL. Not-a-number and infinity
// literals are accepted, and invalid UTF-8 is a parse error.
Json parse_json(std::string_view text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseNanAndInfFlag |
          rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (d.HasParseError())
    throw JsonParseError(std::string(rapidjson::GetParseError_En(d.GetParseError())) + " at offset " +
                         std::to_string(d.GetErrorOffset()));
  return from_rapid(d);
}

std::string write_json(const Json& value) {
  std::string out;
  write(value, 0, out);
  return out;
}

// The literal's type matters: 12 is stored as an integer and 1.0 as a double, and the typed
// accessors do not convert between them. setting_or_default rejects a key that is not listed here.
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

JsonObject load_config() {
  // A missing settings file is no error: the caller gets an empty object and setting_or_default
  // supplies the values.
  if (access(CONFIG_PATH, F_OK) != 0) return {};
  try {
    Json j = parse_json(read_file(CONFIG_PATH));
    // Throws when the top-level value is not an object, so a file holding [] also ends as a
    // SettingsError.
    return j.as_object();
  } catch (const std::exception& e) {
    throw SettingsError(std::string("cannot read settings file config.json: ") + e.what());
  }
}

void save_config(const JsonObject& config) {
  // The whole text is built before the file is touched; the lambda refers to it, and it lives
  // until the write has finished.
  std::string text = write_json(Json(config));
  try {
    write_file_atomically(CONFIG_PATH, [&](int fd) { write_all(fd, text.data(), text.size()); });
  } catch (const std::exception& e) {
    throw SettingsError(std::string("cannot write settings file config.json: ") + e.what());
  }
}

// The default is looked up first, so an unknown key throws even if the record holds it. The
// reference points into record or DEFAULTS and must not outlive a change to the record. A stored
// null counts as present.
const Json& setting_or_default(const JsonObject& record, std::string_view key) {
  const Json* d = DEFAULTS.find(key);
  if (!d) throw std::out_of_range("no default setting " + std::string(key));
  const Json* v = record.find(key);
  return v ? *v : *d;
}

// Zero, null and empty texts or containers are false. The text "false" is true because it is not
// empty, and NaN is true because it differs from 0.0.
bool json_truth(const Json& v) {
  switch (v.type()) {
    case Json::Type::null:
      return false;
    case Json::Type::boolean:
      return v.as_bool();
    case Json::Type::integer:
      return v.as_integer() != 0;
    case Json::Type::number:
      return v.as_double() != 0.0;
    case Json::Type::string:
      return !v.as_string().empty();
    case Json::Type::array:
      return !v.as_array().empty();
    case Json::Type::object:
      return !v.as_object().empty();
  }
  return false;
}

// Falls back to the key itself when the language or the entry is missing, so callers always have
// something to show.
std::string TranslationTable::lookup(const std::string& lang, const std::string& key) const {
  auto l = languages_.find(lang);
  if (l == languages_.end()) return key;
  auto k = l->second.find(key);
  return k == l->second.end() ? key : k->second;
}

TranslationTable load_translation_file(const std::string& filename, const ErrorBox& show_error) {
  try {
    std::string text = read_file("Language/" + filename);
    // A leading byte-order mark is dropped because the JSON parser is given plain text; rfind with
    // position 0 tests the prefix only.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    Json j = parse_json(text);
    std::map<std::string, TranslationTable::Entry> langs;
    if (j.is_object())
      for (const auto& [code, entry] : j.as_object()) {
        // The language is registered even if its value is not an object; it then has no entries.
        // Values that are not texts are skipped without a message.
        auto& e = langs[code];
        if (entry.is_object())
          for (const auto& [k, t] : entry.as_object())
            if (t.is_string()) e[k] = t.as_string();
      }
    return TranslationTable(std::move(langs));
  } catch (const std::exception& e) {
    show_error("Translation Load Error",
               std::string("翻訳の読み込みエラー(Translation Load Error)\n") + filename + "\n" + e.what());
    return {};
  }
}

// Without this, a file opened later could receive descriptor 0, 1 or 2 and be mixed up with
// standard input or output. open() returns the lowest free number, so going upwards normally
// yields fd itself, and dup2 covers the other case.
void replace_missing_standard_streams() {
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) < 0) {
      int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
}

// Resolves symbolic links, so starting through a link still gives the folder of the real
// executable.
std::filesystem::path executable_real_path() { return std::filesystem::canonical("/proc/self/exe"); }

void enter_base_directory(const std::filesystem::path& base_dir) {
  if (chdir(base_dir.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot enter " + base_dir.string());
}

std::filesystem::path run_common_startup() {
  auto base = executable_real_path().parent_path();
  // Must precede work with relative paths such as "Language/", which then resolve beside the
  // executable wherever it was launched from. The change applies to the whole process.
  enter_base_directory(base);
  JsonObject c = load_config();
  const Json* d = c.find("debug");
  diagnostic_flag = d && json_truth(*d);
  return base;
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so the same bytes are tried again.
      // After a short write, say 4 of 10 bytes, the loop continues with the remaining 6.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_file_atomically(const std::filesystem::path& target, const std::function<void(int fd)>& write) {
  // rename() needs write permission on the folder, not on the target, so a read-only target has to
  // be refused explicitly.
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0)
    throw std::system_error(EACCES, std::generic_category(), "cannot write " + target.string());
  // The temporary name shares the target's folder because rename() cannot cross file systems.
  // mkstemp replaces the six X characters in place, so tmp holds the real name afterwards.
  std::string tmp = target.string() + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
  try {
    write(fd);
    close(fd);
    // The target is replaced in one step: a reader opens either the old file or the new one.
    if (rename(tmp.c_str(), target.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
  } catch (...) {
    unlink(tmp.c_str());
    throw;
  }
}

}  // namespace orvelin
