/*
 * Turns a Json value into indented text, two spaces a level, by appending to one string.
 * append_value walks the value recursively and hands strings and object keys to append_string, and
 * doubles to append_double. Text bytes that need no escape and the digits of a big integer go out
 * as they are stored.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/json.h"

namespace orvelin {
namespace {

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The shortest digits that read back to `d`, laid out as Python's repr does:
// fixed notation for decimal exponents -4 to 15 (always with a fraction),
// else d.ddde+XX.
void append_double(std::string& out, double d) {
  // to_chars would spell NaN and the infinities without the exponent that the steps below look
  // for, so they are dealt with first.
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // The digits without their point: 1.25e+02 gives "125", and 5e+00 gives "5" with nothing to
  // append.
  std::string digits(1, mantissa.front());
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));

  if (exponent >= -4 && exponent <= 15) {
    if (exponent < 0) {
      // For 0.00125 the exponent is -3, so two zeros stand between the point and the digits 125.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
      return;
    }
    // The number of digits before the point. 1250.0 has the digits 125 and whole 4, so one zero is
    // added to give "1250.0"; 12.5 has whole 2 and is split after "12". Zero comes out as "0.0".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
    return;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exponent);
  // The exponent has at least two digits: 1.5e-7 is written 1.5e-07.
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

// `depth` is the level of the line the value begins on, whose indentation is already written.
// Members go one level deeper, and the closing bracket returns to `depth`.
void append_value(std::string& out, const Json& value, int depth) {
  const auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * level), ' ');
  };
  switch (value.type()) {
    case Json::Type::null:
      out += "null";
      break;
    case Json::Type::boolean:
      out += value.as_bool() ? "true" : "false";
      break;
    case Json::Type::integer:
      out += std::to_string(value.as_integer());
      break;
    case Json::Type::number:
      append_double(out, value.as_double());
      break;
    case Json::Type::big_integer:
      out += value.as_big_integer().digits;
      break;
    case Json::Type::string:
      append_string(out, value.as_string());
      break;
    case Json::Type::array: {
      const JsonArray& array = value.as_array();
      if (array.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i) out += ',';
        newline(depth + 1);
        append_value(out, array[i], depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case Json::Type::object: {
      const JsonObject& object = value.as_object();
      if (object.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : object) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        append_string(out, key);
        out += ": ";
        append_value(out, member, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value, 0);
  return out;
}

}  // namespace orvelin
