#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvelin {

class Json;

// A JSON object that keeps its members in the order of the text it came from;
// a member that is set anew goes to the end.
class JsonObject {
 public:
  using Member = std::pair<std::string, Json>;

  JsonObject() = default;
  // A key given more than once keeps its first place and its last value.
  JsonObject(std::initializer_list<Member> members);
  explicit JsonObject(std::vector<Member> members);

  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value in place when the key is present, else appends it.
  void set(std::string_view key, Json value);

  bool empty() const;
  std::size_t size() const;
  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }
  const std::vector<Member>& members() const { return members_; }

  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  std::vector<Member> members_;
};

using JsonArray = std::vector<Json>;

// An integer too large for 64 bits, kept as its digits so that rewriting a
// file never changes it.
struct JsonBigInteger {
  std::string digits;
  friend bool operator==(const JsonBigInteger&, const JsonBigInteger&) = default;
};

// Thrown when a value is read as a type it does not hold.
class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when a text is not one valid JSON value; the message says where.
class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON value. Integers and floating-point numbers are kept apart, as the
// files tell them apart ("gores": 12 stays an integer, 1.0 a float).
class Json {
 public:
  enum class Type { null, boolean, integer, number, string, array, object, big_integer };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : value_(b) {}
  Json(int i) : value_(static_cast<std::int64_t>(i)) {}
  Json(long i) : value_(static_cast<std::int64_t>(i)) {}
  Json(long long i) : value_(static_cast<std::int64_t>(i)) {}
  Json(double d) : value_(d) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(std::string_view s) : value_(std::string(s)) {}
  Json(JsonArray a) : value_(std::move(a)) {}
  Json(JsonObject o) : value_(std::move(o)) {}
  Json(JsonBigInteger b) : value_(std::move(b)) {}

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_integer() const { return type() == Type::integer; }
  bool is_double() const { return type() == Type::number; }
  bool is_big_integer() const { return type() == Type::big_integer; }
  bool is_number() const { return is_integer() || is_double() || is_big_integer(); }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  // Typed access; each throws JsonTypeError when the value is of another type.
  bool as_bool() const { return get<bool>("a boolean"); }
  std::int64_t as_integer() const { return get<std::int64_t>("an integer"); }
  double as_double() const { return get<double>("a floating-point number"); }
  // An integer or a floating-point number, as a double.
  double as_number() const {
    if (is_integer()) return static_cast<double>(as_integer());
    if (is_big_integer()) return std::strtod(get<JsonBigInteger>("an integer").digits.c_str(), nullptr);
    return as_double();
  }
  const JsonBigInteger& as_big_integer() const { return get<JsonBigInteger>("an integer"); }
  const std::string& as_string() const { return get<std::string>("a text"); }
  const JsonArray& as_array() const { return get<JsonArray>("an array"); }
  const JsonObject& as_object() const { return get<JsonObject>("an object"); }
  JsonObject& as_object() { return const_cast<JsonObject&>(std::as_const(*this).as_object()); }

  friend bool operator==(const Json& a, const Json& b) { return a.value_ == b.value_; }

 private:
  template <class T>
  const T& get(const char* what) const {
    if (const T* p = std::get_if<T>(&value_)) return *p;
    throw JsonTypeError(std::string("JSON value is not ") + what);
  }

  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, JsonArray, JsonObject, JsonBigInteger>
      value_;
};

inline const Json* JsonObject::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Defined here, where Json is complete: clang instantiates the members'
// pair type already for these bodies inside the class.
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::size_t JsonObject::size() const { return members_.size(); }

inline Json* JsonObject::find(std::string_view key) {
  return const_cast<Json*>(std::as_const(*this).find(key));
}

inline void JsonObject::set(std::string_view key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::string(key), std::move(value));
}

inline bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

// Parses one whole UTF-8 text (no byte-order mark) as one JSON value.
// Accepts NaN, Infinity and -Infinity; rounds every number correctly; rejects
// invalid UTF-8. Member order is kept; a repeated key keeps its first place
// and its last value. Every number that JSON allows is read, as Python's
// json module reads it: one with a decimal point or an exponent is a double
// (an infinity above the doubles' range, a zero below it), any other an
// integer (one beyond 64 bits keeps its digits). Throws JsonParseError,
// whose message gives the line, column and byte offset of the fault.
Json parse_json(std::string_view text);

// Writes a value in the layout of Python's json.dumps(indent=2,
// ensure_ascii=False): shortest round-trip floats that always show a decimal
// point or an exponent, Infinity / -Infinity / NaN, non-ASCII kept.
std::string write_json(const Json& value);

}  // namespace orvelin
