/*
 * Checks how a Var turns JSON values into the text of a Tcl variable and how that text reads back
 * as a number. The tests walk through tables of inputs; read() turns a TclError into text, so a
 * table can hold values and failures side by side. What set() accepts depends on the kind of the
 * variable: a floating-point one stores "abc", a boolean one rejects what it cannot convert.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <optional>

#include "app/tk/variable.h"

namespace orvelin::tk {
namespace {

using Kind = Var::Kind;

// GoogleTest builds a new fixture for each test, so variables of one test do not reach another.
class TkVariable : public ::testing::Test {
 protected:
  Interp interp{Interp::Toolkit::tcl_only};
};

// What a read gives: the value, or the failure's text.
template <class Read>
std::string read(Read&& r) {
  try {
    return r();
  } catch (const TclError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST_F(TkVariable, TypedReadsFollowTk) {
  Var var(interp, "v", Kind::text, Json(""));
  struct Case {
    const char* text;
    const char* as_double;
    const char* as_int;
  };
  // get_int() cuts towards zero, so -12.9 gives -12. 9223372036854775807 comes back exactly,
  // although a double would round it up to 2^63. The long row of digits overflows a double and
  // reads as -inf, but as an integer it fails as too large, not as infinity.
  const Case cases[] = {
      {"abc", "error: expected floating-point number but got \"abc\"",
       "error: expected floating-point number but got \"abc\""},
      {"12.5", "12.5", "12"},
      {"-12.9", "-12.9", "-12"},
      {" 7 ", "7", "7"},
      {"0x10", "16", "16"},
      {"1e3", "1000", "1000"},
      {"NaN", "nan", "error: cannot convert float NaN to integer"},
      {"Inf", "inf", "error: cannot convert float infinity to integer"},
      {"-1e300", "-1e+300", "error: integer value too large to represent"},
      {"99999999999999999999", "1e+20", "error: integer value too large to represent"},
      {"-1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000",
       "-inf", "error: integer value too large to represent"},
      {"9223372036854775807", "9.22337e+18", "9223372036854775807"},
      {"", "error: expected floating-point number but got \"\"",
       "error: expected floating-point number but got \"\""},
  };
  for (const auto& c : cases) {
    var.set_text(c.text);
    EXPECT_EQ(read([&] {
                const double d = var.get_double();
                // A printed NaN may carry a sign, so it gets a fixed text.
                if (std::isnan(d)) return std::string("nan");
                std::ostringstream s;
                // A stream prints six significant digits by default, hence 9.22337e+18.
                s << d;
                return s.str();
              }),
              c.as_double)
        << c.text;
    EXPECT_EQ(read([&] { return std::to_string(var.get_int()); }), c.as_int) << c.text;
  }
}

TEST_F(TkVariable, ValuesAreStoredInTheirTextForm) {
  Var var(interp, "v", Kind::floating, Json(0));
  // A floating-point 1.0 keeps its point, the integer 12 has none. Text that is no number is
  // stored as it is, and lists and objects become JSON on one line.
  const std::pair<Json, const char*> cases[] = {
      {Json(12), "12"},
      {Json(1.0), "1.0"},
      {Json(0.3), "0.3"},
      {Json(1e-05), "1e-5"},
      {Json(-0.0), "-0.0"},
      {Json(HUGE_VAL), "Inf"},
      {Json(std::nan("")), "NaN"},
      {Json("abc"), "abc"},
      {Json(true), "1"},
      {Json(nullptr), "null"},
      {Json(JsonArray{Json(1), Json("a")}), "[1, \"a\"]"},
      {Json(JsonObject{{"a", JsonArray{}}, {"b", JsonObject{}}}), "{\"a\": [], \"b\": {}}"},
  };
  for (const auto& [value, text] : cases) {
    var.set(value);
    EXPECT_EQ(var.get_string(), text);
    EXPECT_EQ(interp.eval("set v"), text);
  }
  // Floating-point texts read back as the same number.
  var.set(Json(HUGE_VAL));
  EXPECT_EQ(var.get_double(), HUGE_VAL);
  var.set(Json(std::nan("")));
  EXPECT_TRUE(std::isnan(var.get_double()));
  // The sum is 0.30000000000000004, so the stored text needs 17 digits to read back equal.
  var.set(Json(0.1 + 0.2));
  EXPECT_EQ(var.get_double(), 0.1 + 0.2);
}

TEST_F(TkVariable, BooleanVariableConvertsByTheValuesType) {
  Var var(interp, "b", Kind::boolean, Json(false));
  // Integers count by being nonzero, strings by Tcl's boolean words and their unique
  // abbreviations: "of" can just be off, while "o" could be on or off. So 5 is accepted but "2" is
  // not, and a floating-point value fails even as 1.0.
  const std::pair<Json, const char*> cases[] = {
      {Json(true), "1"},
      {Json(false), "0"},
      {Json(5), "1"},
      {Json(0), "0"},
      {Json("yes"), "1"},
      {Json("of"), "0"},
      {Json("TRUE"), "1"},
      {Json("n"), "0"},
      {Json("2"), "error: expected boolean value but got \"2\""},
      {Json("0.5"), "error: expected boolean value but got \"0.5\""},
      {Json(" 1"), "error: expected boolean value but got \" 1\""},
      {Json("o"), "error: expected boolean value but got \"o\""},
      {Json(0.5), "error: expected boolean value but got 0.5"},
      {Json(1.0), "error: expected boolean value but got 1.0"},
      {Json(nullptr), "error: expected boolean value but got null"},
      {Json(JsonArray{}), "error: expected boolean value but got []"},
      {Json(JsonObject{}), "error: expected boolean value but got {}"},
  };
  for (const auto& [value, expected] : cases) {
    // Starting from true makes a failed set() visible: the variable must still hold 1 afterwards.
    var.set(Json(true));
    // Clang 14 cannot capture a structured binding; an init-capture can.
    EXPECT_EQ(read([&, &value = value] {
                var.set(value);
                return var.get_string();
              }),
              expected)
        << compact_json(value);
    if (std::string(expected).starts_with("error")) {
      EXPECT_EQ(var.get_string(), "1") << "changed on failure";
    }
  }
}

}  // namespace
}  // namespace orvelin::tk
