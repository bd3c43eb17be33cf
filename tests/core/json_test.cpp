/*
 * Pins down how JSON text is read and written: numbers, order of members, escapes, refused input,
 * error positions and layout. The number tests send text through parse_json and on to write_json,
 * so that both the value and its kind (integer, big integer or double) show in the output. The
 * reader tests look at parsed values directly or compare whole error messages, and the writer test
 * closes the circle by reading its own output back.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvelin {
namespace {

// A text to read and the text that writing its value must give; the second must also come back
// unchanged when it is read and written itself.
struct RoundTrip {
  const char* text;
  const char* written;
};

// Numbers whose digits must survive a read and a write unchanged (or change
// only to their shortest form), including those that a reader without
// correct rounding gets wrong.
TEST(JsonNumbers, ReadCorrectlyRoundedAndWrittenShortest) {
  // An integer keeps its digits, while a double gets the shortest text that reads back as the same
  // value. 9007199254740993 is 2^53 + 1, which no double can hold: without a point it stays as it
  // is, with ".0" it rounds to 9007199254740992.0. The cases also fix where the exponent form
  // begins: 1e15 is written out in full and 1e16 is not.
  const RoundTrip cases[] = {
      {"-1.1030161663305387", "-1.1030161663305387"},
      {"0.1", "0.1"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"9007199254740993", "9007199254740993"},
      {"9007199254740993.0", "9007199254740992.0"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1e23", "1e+23"},
      {"-6.4860536756182161200653779863050533925479e-23", "-6.486053675618216e-23"},
      {"2.6536911410560329899396112786205975617407e-243", "2.6536911410560327e-243"},
      {"1.00000000000000011102230246251565404236316680908203125", "1.0"},
      {"1.50", "1.5"},
      {"1.0", "1.0"},
      {"1e5", "100000.0"},
      {"1e-05", "1e-05"},
      {"0.0001", "0.0001"},
      {"1.5e-7", "1.5e-07"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"123456789.0", "123456789.0"},
      {"12", "12"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"123456789012345678901", "123456789012345678901"},
      {"-99999999999999999999999", "-99999999999999999999999"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"NaN", "NaN"},
      {"Infinity", "Infinity"},
      {"-Infinity", "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(parse_json(c.text)), c.written) << c.text;
    // The written form must be stable: 1e5 becomes 100000.0, and that becomes 100000.0 again.
    EXPECT_EQ(write_json(parse_json(c.written)), c.written) << c.written;
  }
}

// Every number that JSON allows reads as Python's json module reads it,
// however far its digits or exponent reach beyond the doubles.
TEST(JsonNumbers, EveryNumberReadsAsPythonReadsIt) {
  const std::string zeros(400, '0');
  const std::string digits = "-1234567890" + std::string(400, '7');
  // Digits and exponent have to be taken together. A 1 with 400 zeros is beyond the doubles, yet
  // with e-398 it is 10^(400 - 398) = 100. In the same way a 1 after 400 zeros behind the point is
  // 10^-401, and e401 brings it back to 1.0. Only what is still out of range after that turns into
  // Infinity or a zero that keeps its sign.
  const std::pair<std::string, std::string> cases[] = {
      {"0e400", "0.0"},
      {"-0e400", "-0.0"},
      {"0.000e500", "0.0"},
      {"0.0e99999999999999999999", "0.0"},
      {"1" + zeros + ".0e-400", "1.0"},
      {"1" + zeros + "e-398", "100.0"},
      {"0." + zeros + "1e" + std::to_string(zeros.size() + 1), "1.0"},
      {"1e400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"1e99999999999999999999", "Infinity"},
      {"1" + zeros + ".5", "Infinity"},
      {"0." + zeros + zeros + zeros + "1e700", "0.0"},
      {"-0." + zeros + "1e-9223372036854775808", "-0.0"},
      {"1e-99999999999999999999", "0.0"},
      {digits, digits},
      {"[1e400, {\"a\": 0e400}]", "[\n  Infinity,\n  {\n    \"a\": 0.0\n  }\n]"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(write_json(parse_json(text)), written) << text;
  EXPECT_TRUE(parse_json(digits).is_big_integer());
  // The exponent alone makes this a double, though its value is zero.
  EXPECT_TRUE(parse_json("0e400").is_double());
}

TEST(JsonNumbers, IntegerAndFloatAreToldApartByTheirText) {
  EXPECT_TRUE(parse_json("12").is_integer());
  EXPECT_TRUE(parse_json("-0").is_integer());
  EXPECT_TRUE(parse_json("1.0").is_double());
  EXPECT_TRUE(parse_json("1e5").is_double());
  // Beyond 64 bits: kept digit for digit, and still a number.
  EXPECT_TRUE(parse_json("123456789012345678901").is_big_integer());
  EXPECT_EQ(parse_json("123456789012345678901").as_number(), 123456789012345678901.0);
  EXPECT_EQ(parse_json("9007199254740993").as_integer(), 9007199254740993);
  // The sign bit is tested because -0.0 == 0.0 holds, so a plain comparison would miss a lost
  // sign. The integer -0 has no such sign and is written as 0.
  EXPECT_TRUE(std::signbit(parse_json("-0.0").as_double()));
}

TEST(JsonReader, KeepsMemberOrderAndTakesTheLastOfRepeatedKeys) {
  const Json value = parse_json(R"({"b": 1, "a": 2, "b": 3, "c": {"z": null, "y": [true, "x"]}})");
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.as_object()) keys.push_back(key);
  // The repeated key b keeps the place of its first appearance but takes the value of its last, 3.
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(*value.as_object().find("b"), Json(3));
  EXPECT_EQ(*value.as_object().find("c"), Json(JsonObject{{"z", nullptr}, {"y", JsonArray{true, "x"}}}));
}

TEST(JsonReader, DecodesEscapesAndNonAscii) {
  EXPECT_EQ(parse_json(R"("a\u0000b\u00e9\ud83c\udf0d\n")").as_string(),
            std::string("a\0b\xC3\xA9\xF0\x9F\x8C\x8D\n", 10));
  EXPECT_EQ(parse_json("\"日本語\"").as_string(), "日本語");
}

TEST(JsonReader, RejectsWhatIsNotOneValidValue) {
  // One level more than the reader allows; the last check of this test shows that 1000 levels
  // still pass.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  // NaN and Infinity are read only in their exact spelling, which is why Inf, nan and -NaN stand
  // here. The length given with the text ending in \0 keeps that NUL in the string.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"a": 1,})",
      "[1,]",
      "1 2",
      "{} x",
      std::string("{}\0", 3),
      "\xEF\xBB\xBF{}",
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      R"("\udc00")",
      R"("\ud800x")",
      "Inf",
      "-NaN",
      "nan",
      "1.e5",
      "01",
      "'a'",
      deep,
  };
  for (const auto& text : cases) EXPECT_THROW(parse_json(text), JsonParseError) << text;
  EXPECT_NO_THROW(parse_json(std::string(1000, '[') + std::string(1000, ']')));
}

TEST(JsonReader, ErrorNamesWhatAndWhere) {
  const std::string long_digits(400, '9');
  // Lines and columns count from 1 and the offset from 0. Columns count characters and offsets
  // count bytes: in the case with "ä", which takes two bytes, the bad byte is the 8th character
  // but has 8 bytes before it.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\n  \"a\": 1\n  \"b\": 2\n}",
       "Missing a comma or '}' after an object member: line 3, column 3 (offset 13)"},
      {"", "The document is empty: line 1, column 1 (offset 0)"},
      {"\xEF\xBB\xBF{}", "Unexpected UTF-8 byte-order mark: line 1, column 1 (offset 0)"},
      {"{\"ä\": \"\xFF\"}", "Invalid UTF-8 encoding: line 1, column 8 (offset 8)"},
      // A number however long breaks where its digits stop.
      {"[1.]", "Miss fraction part in number: line 1, column 4 (offset 3)"},
      {"[\n" + long_digits + "e+]", "Miss exponent in number: line 2, column 403 (offset 404)"},
      {"-" + long_digits + ".x", "Miss fraction part in number: line 1, column 403 (offset 402)"},
      {"[1e400 1]", "Missing a comma or ']' after an array element: line 1, column 8 (offset 7)"},
      {"{\"1e400\": 1e400 \"b\"}",
       "Missing a comma or '}' after an object member: line 1, column 17 (offset 16)"},
      // A raw control character inside a string, and a NUL outside one, in
      // the order of the text.
      {std::string("{\"gores\": \"x\0y\"}", 16),
       "Invalid control character U+0000 inside a string: line 1, column 13 (offset 12)"},
      {"[\"a\tb\"]", "Invalid control character U+0009 inside a string: line 1, column 4 (offset 3)"},
      {std::string("{\"a\": \0}", 8),
       "Invalid character U+0000 outside a string: line 1, column 7 (offset 6)"},
      {std::string("{}\0", 3), "Invalid character U+0000 outside a string: line 1, column 3 (offset 2)"},
      {std::string("{\"a\" 1, \"b\": \"\0\"}", 15),
       "Missing a colon after a name of object member: line 1, column 6 (offset 5)"},
      {"[\"a\\x\"]", "Invalid escape character in string: line 1, column 4 (offset 3)"},
  };
  for (const auto& c : cases) {
    try {
      parse_json(c.text);
      ADD_FAILURE() << c.text;
    } catch (const JsonParseError& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(JsonWriter, LaysOutNestedValuesAndEscapesOnlyWhatItMust) {
  // Quote, backslash and the characters below U+0020 are escaped, with the short form where there
  // is one. The slash, U+007F and everything beyond ASCII go out as they are.
  const Json value = JsonObject{
      {"text", std::string("q\" b\\ \n\t\r\b\f\x01\x1f\x7f\xC2\x85 日本 /")},
      {"list", JsonArray{1, JsonArray{}, JsonObject{}, JsonObject{{"k", false}}}},
      {"empty", JsonObject{}},
  };
  EXPECT_EQ(write_json(value),
            "{\n"
            "  \"text\": \"q\\\" b\\\\ \\n\\t\\r\\b\\f\\u0001\\u001f\x7f\xC2\x85 日本 /\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    {\n"
            "      \"k\": false\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
  // Reading the output back must give an equal value, so neither the layout nor the escapes may
  // change the content.
  EXPECT_EQ(parse_json(write_json(value)), value);
  EXPECT_EQ(write_json(JsonObject{}), "{}");
  // Keys go through the same escaping as string values.
  EXPECT_EQ(write_json(JsonObject{{"a\nb", nullptr}}), "{\n  \"a\\nb\": null\n}");
}

}  // namespace
}  // namespace orvelin
