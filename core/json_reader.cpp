// RapidJSON 1.1's internal stack adds offsets to its null pointer before its
// first allocation (Stack::Reserve), which clang's UBSan rightly reports on
// every parse. The check is turned off for RapidJSON's own functions only.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/json.h"

namespace orvelin {

JsonObject::JsonObject(std::initializer_list<Member> members) : JsonObject(std::vector<Member>(members)) {}

// A repeated key keeps its first place and takes the last value, as Python's
// json module does; an object therefore never holds a key twice.
JsonObject::JsonObject(std::vector<Member> members) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(members.size());
  members_.reserve(members.size());
  for (auto& member : members) {
    if (const auto it = index.find(member.first); it != index.end()) {
      members_[it->second].second = std::move(member.second);
      continue;
    }
    // The index views the stored keys; the reserve above keeps them in place.
    members_.push_back(std::move(member));
    index.emplace(members_.back().first, members_.size() - 1);
  }
}

namespace {

constexpr int kMaxDepth = 1000;

// Length of the UTF-8 sequence at `s[i]` when it is well formed (no overlong
// forms, no surrogates, nothing above U+10FFFF), else 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

// Offset of the first byte that is not well-formed UTF-8, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

[[noreturn]] void fail_at(std::string_view text, std::size_t offset, const std::string& what) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  throw JsonParseError(what + ": line " + std::to_string(line) + ", column " + std::to_string(column) +
                       " (offset " + std::to_string(offset) + ")");
}

// Digits and exponent of a number's text tell whether it overflowed or
// underflowed when from_chars reports it out of range.
bool decimal_magnitude_is_large(std::string_view t) {
  long exponent = 0;
  const auto e = t.find_first_of("eE");
  if (e != std::string_view::npos) {
    const char* first = t.data() + e + 1 + (t[e + 1] == '+');
    if (std::from_chars(first, t.data() + t.size(), exponent).ec == std::errc::result_out_of_range)
      exponent = *first == '-' ? -1'000'000 : 1'000'000;
  }
  const std::string_view mantissa = t.substr(0, e);
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const auto first_digit = whole.find_first_not_of("-0");
  if (first_digit != std::string_view::npos)
    return exponent + static_cast<long>(whole.size() - first_digit) > 0;
  return exponent > 0;
}

// Builds Json values from the reader's events. Numbers arrive as their text
// and are converted here with std::from_chars, which rounds correctly where
// the reader's own conversion does not always.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  struct Frame {
    bool is_object;
    JsonArray array;
    std::vector<JsonObject::Member> members;
    std::string key;
  };

  bool Null() { return add(nullptr); }
  bool Bool(bool b) { return add(b); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!valid_text(s, n)) return false;
    return add(std::string(s, n));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!valid_text(s, n)) return false;
    frames_.back().key.assign(s, n);
    return true;
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::optional<Json> number = convert_number(std::string_view(s, n));
    return number && add(std::move(*number));
  }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return add(JsonObject(std::move(frame.members)));
  }
  bool EndArray(rapidjson::SizeType) {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return add(std::move(frame.array));
  }

  Json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Each value is constructed in its final place: moving a freshly made Json
  // trips a false uninitialised-use warning of GCC 12 in std::variant.
  template <class T>
  bool add(T&& value) {
    if (frames_.empty()) {
      root_ = Json(std::forward<T>(value));
    } else if (Frame& top = frames_.back(); top.is_object) {
      top.members.emplace_back(std::move(top.key), std::forward<T>(value));
      top.key.clear();
    } else {
      top.array.emplace_back(std::forward<T>(value));
    }
    return true;
  }

  bool open(bool is_object) {
    if (frames_.size() >= static_cast<std::size_t>(kMaxDepth))
      return fail("Nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    frames_.push_back(Frame{is_object, {}, {}, {}});
    return true;
  }

  // An escape such as "\udc00" decodes to a lone surrogate, which is no
  // UTF-8 and would make the file unreadable once written back.
  bool valid_text(const char* s, rapidjson::SizeType n) {
    if (first_invalid_utf8(std::string_view(s, n)))
      return fail("Invalid \\u escape: lone surrogate in string");
    return true;
  }

  std::optional<Json> convert_number(std::string_view t) {
    if (t == "NaN") return Json(std::numeric_limits<double>::quiet_NaN());
    if (t == "Infinity") return Json(std::numeric_limits<double>::infinity());
    if (t == "-Infinity") return Json(-std::numeric_limits<double>::infinity());
    if (t.find_first_of("IN") != std::string_view::npos) {
      fail("Invalid value '" + std::string(t) + "'");
      return std::nullopt;
    }
    const char* const begin = t.data();
    const char* const end = begin + t.size();
    if (t.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t i = 0;
      const auto r = std::from_chars(begin, end, i);
      if (r.ec == std::errc() && r.ptr == end) return Json(i);
      // Beyond 64 bits an integer keeps its digits, so a rewrite leaves it as it was.
      if (r.ec == std::errc::result_out_of_range) return Json(JsonBigInteger{std::string(t)});
    }
    double d = 0.0;
    const auto r = std::from_chars(begin, end, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (decimal_magnitude_is_large(t)) {
        fail("Number too big to be stored in double");
        return std::nullopt;
      }
      d = t.front() == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != end) {
      fail("Invalid number '" + std::string(t) + "'");
      return std::nullopt;
    }
    return Json(d);
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
};

}  // namespace

Json parse_json(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    fail_at(text, 0, "Unexpected UTF-8 byte-order mark");
  if (const auto bad = first_invalid_utf8(text)) fail_at(text, *bad, "Invalid UTF-8 encoding");
  // The reader takes a NUL byte for the end of the text.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    fail_at(text, nul, "Invalid character U+0000 outside a string");

  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseNanAndInfFlag |
                              rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseIterativeFlag;
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  Builder builder;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) {
    std::string what = result.Code() == rapidjson::kParseErrorTermination && !builder.error().empty()
                           ? builder.error()
                           : rapidjson::GetParseError_En(result.Code());
    if (!what.empty() && what.back() == '.') what.pop_back();
    fail_at(text, result.Offset(), what);
  }
  return builder.take_root();
}

}  // namespace orvelin
