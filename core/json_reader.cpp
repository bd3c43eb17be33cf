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

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What may follow a letter in a word such as true or -Infinity, including
// the tail of digits, points and signs that the reader takes after NaN.
bool continues_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '+' || c == '-';
}

// One number of the text: [begin, end). A number that breaks off where a
// digit must come (after its point, or after its "e" and sign) ends there
// and keeps the reader's error for that place.
struct NumberToken {
  std::size_t begin, end;
  rapidjson::ParseErrorCode fault;
};

// The reader checks the range of every number as it reads its digits, and
// refuses some that JSON allows and Python's reader takes (0e400, 1e400, an
// integer of 310 digits). It therefore sees each number as a "0" padded
// with spaces to the number's length; the numbers' own texts are converted
// by the Builder. Every offset is that of the text, and what is no JSON is
// still refused by the reader.
struct MaskedText {
  std::string text;
  std::vector<NumberToken> numbers;  // in the order of the text
};

MaskedText mask_numbers(std::string_view text) {
  MaskedText masked{std::string(text), {}};
  const std::size_t n = text.size();
  const auto skip_word = [&](std::size_t i) {
    while (i < n && continues_word(text[i])) ++i;
    return i;
  };
  // The reader takes a NUL byte for the end of the text: it sees another
  // control character in its place, so that it stops there in its order.
  std::replace(masked.text.begin(), masked.text.end(), '\0', '\x01');
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      i = continues_word(c) ? skip_word(i) : i + 1;
      continue;
    }
    // A minus sign without a digit belongs to -Infinity or to no value.
    std::size_t j = i + (c == '-');
    if (j == n || !is_digit(text[j])) {
      i = skip_word(i);
      continue;
    }
    const auto digits = [&] {
      while (j < n && is_digit(text[j])) ++j;
    };
    if (text[j] == '0') {
      ++j;
    } else {
      digits();
    }
    rapidjson::ParseErrorCode fault = rapidjson::kParseErrorNone;
    if (j < n && text[j] == '.') {
      ++j;
      if (j == n || !is_digit(text[j])) fault = rapidjson::kParseErrorNumberMissFraction;
      digits();
    }
    if (fault == rapidjson::kParseErrorNone && j < n && (text[j] == 'e' || text[j] == 'E')) {
      ++j;
      if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
      if (j == n || !is_digit(text[j])) fault = rapidjson::kParseErrorNumberMissExponent;
      digits();
    }
    masked.numbers.push_back({i, j, fault});
    masked.text[i] = '0';
    std::fill(masked.text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
              masked.text.begin() + static_cast<std::ptrdiff_t>(j), ' ');
    i = j;
  }
  return masked;
}

// Whether a number that from_chars finds out of range lies above the
// doubles rather than below them. Such a number is beyond 1e308 or below
// 1e-323, so the power of ten of its first non-zero digit tells.
bool overflows(std::string_view t) {
  const auto e = t.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    const char* first = t.data() + e + 1 + (t[e + 1] == '+');
    constexpr long long kFar = 1LL << 62;  // beyond any text's count of digits
    if (std::from_chars(first, t.data() + t.size(), exponent).ec == std::errc::result_out_of_range)
      exponent = *first == '-' ? -kFar : kFar;
    exponent = std::clamp(exponent, -kFar, kFar);
  }
  const std::string_view mantissa = t.substr(0, e);
  const auto lead = mantissa.find_first_of("123456789");
  if (lead == std::string_view::npos) return false;
  const auto point = std::min(mantissa.find('.'), mantissa.size());
  const long long power =
      lead < point ? static_cast<long long>(point - lead) - 1 : -static_cast<long long>(lead - point);
  return power + exponent > 0;
}

// Builds Json values from the reader's events. Each number is converted
// from its own text as Python's json module converts it: with
// std::from_chars, which rounds correctly where the reader's own conversion
// does not always; a number with a point or an exponent beyond the doubles'
// range is an infinity, one below it a zero; an integer of any size keeps
// its digits.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  struct Frame {
    bool is_object;
    JsonArray array;
    std::vector<JsonObject::Member> members;
    std::string key;
  };

  // `stream` reads `masked`, whose numbers stand for those of `text`.
  Builder(std::string_view text, const MaskedText& masked, const rapidjson::MemoryStream& stream)
      : text_(text), numbers_(masked.numbers), stream_(stream) {}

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
  // The reader has just passed the number's text in the stream.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::string_view t(s, n);
    const std::size_t begin = stream_.Tell() - n;
    const auto token = std::ranges::lower_bound(numbers_, begin, {}, &NumberToken::begin);
    if (token != numbers_.end() && token->begin == begin) {
      if (token->fault != rapidjson::kParseErrorNone)
        return fail(rapidjson::GetParseError_En(token->fault), token->end);
      t = text_.substr(begin, token->end - begin);
    }
    std::optional<Json> number = convert_number(t);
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
  std::optional<std::size_t> error_offset() const { return error_offset_; }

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
      d = overflows(t) ? std::numeric_limits<double>::infinity() : 0.0;
      if (t.front() == '-') d = -d;
    } else if (r.ec != std::errc() || r.ptr != end) {
      fail("Invalid number '" + std::string(t) + "'");
      return std::nullopt;
    }
    return Json(d);
  }

  // A failure at `offset` of the text, or where the reader stands.
  bool fail(std::string message, std::optional<std::size_t> offset = std::nullopt) {
    error_ = std::move(message);
    error_offset_ = offset;
    return false;
  }

  std::string_view text_;
  const std::vector<NumberToken>& numbers_;
  const rapidjson::MemoryStream& stream_;
  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
  std::optional<std::size_t> error_offset_;
};

}  // namespace

Json parse_json(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    fail_at(text, 0, "Unexpected UTF-8 byte-order mark");
  if (const auto bad = first_invalid_utf8(text)) fail_at(text, *bad, "Invalid UTF-8 encoding");

  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseNanAndInfFlag |
                              rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseIterativeFlag;
  const MaskedText masked = mask_numbers(text);
  rapidjson::MemoryStream stream(masked.text.data(), masked.text.size());
  rapidjson::Reader reader;
  Builder builder(text, masked, stream);
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) {
    const bool own = result.Code() == rapidjson::kParseErrorTermination && !builder.error().empty();
    const std::size_t offset = own ? builder.error_offset().value_or(result.Offset()) : result.Offset();
    std::string what = own ? builder.error() : rapidjson::GetParseError_En(result.Code());
    if (!what.empty() && what.back() == '.') what.pop_back();
    // The reader calls a raw control character in a string an invalid
    // escape; outside a string, a NUL is no value.
    const auto c = offset < text.size() ? static_cast<unsigned char>(text[offset]) : 0x20;
    if (!own && c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", c);
      if (result.Code() == rapidjson::kParseErrorStringEscapeInvalid)
        what = std::string("Invalid control character ") + code + " inside a string";
      else if (c == 0)
        what = "Invalid character U+0000 outside a string";
    }
    fail_at(text, offset, what);
  }
  return builder.take_root();
}

}  // namespace orvelin
