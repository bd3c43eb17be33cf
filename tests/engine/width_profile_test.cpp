#include "engine/width_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvelin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::vector<double> kFiveRows = {0.0, 0.25, 0.5, 0.75, 1.0};

struct Params {
  std::string mode = "cos";
  double strength = 1.0;
  double bias = 0.0;
  double p1 = 0.3;
  double p2 = 0.7;
  double flat_center = 0.5;
  double slope_width = 0.3;
  bool invert = false;
  double frequency = 1.0;
  double f_top = 1.0;
  double f_bottom = 0.2;
};

std::vector<double> curve(const Params& p, const std::vector<double>& y = kFiveRows) {
  return warp_curve_np(y, p.mode, p.strength, p.bias, p.p1, p.p2, p.flat_center, p.slope_width, p.invert,
                       p.frequency, p.f_top, p.f_bottom);
}

// Expected values carry five significant digits; zeros must be exact.
void expect_rows(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    if (std::isinf(expected[i])) {
      EXPECT_EQ(actual[i], expected[i]);
    } else {
      EXPECT_NEAR(actual[i], expected[i], std::abs(expected[i]) * 5e-5);
    }
  }
}

Params mode(const std::string& name) {
  Params p;
  p.mode = name;
  return p;
}

TEST(WidthProfile, FiveRowsOfEveryCurve) {
  const struct {
    const char* mode;
    std::vector<double> expected;
  } cases[] = {
      {"cos", {6.1232e-17, 0.70711, 1.0, 0.70711, 6.1232e-17}},
      {"sharp", {3.7494e-33, 0.5, 1.0, 0.5, 3.7494e-33}},
      {"bulge", {0.0, 0.75, 1.0, 0.75, 0.0}},
      {"linear", {0.0, 0.5, 1.0, 0.5, 0.0}},
      {"exp", {0.36788, 0.77880, 1.0, 0.77880, 0.36788}},
      {"tri_curve", {0.0, 0.15625, 0.325, 0.50625, 0.0}},
      {"asym_abs", {0.0, 0.5, 1.0, 0.25, 0.0}},
      {"hex_curve", {0.0, 0.66667, 1.0, 0.66667, 0.0}},
      {"frustum", {1.0, 0.8, 0.6, 0.4, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    expect_rows(curve(mode(c.mode)), c.expected);
  }
}

TEST(WidthProfile, TextNamingNoCurveIsFlatAndInvertsToZero) {
  for (const char* text : {"", "COS", "Cos", "cos ", "flat", "frustum2"}) {
    SCOPED_TRACE(std::string("mode '") + text + "'");
    Params p = mode(text);
    p.strength = kNaN;  // no formula runs, so nothing can leak through
    expect_rows(curve(p), {1.0, 1.0, 1.0, 1.0, 1.0});
    p.invert = true;
    expect_rows(curve(p), {0.0, 0.0, 0.0, 0.0, 0.0});
  }
}

TEST(WidthProfile, InversionIsOneMinusTheFactorAndIsNotClipped) {
  Params p = mode("linear");
  p.invert = true;
  expect_rows(curve(p), {1.0, 0.5, 0.0, 0.5, 1.0});

  p = mode("frustum");
  p.f_top = 1.5;
  p.f_bottom = 3.5;
  expect_rows(curve(p), {1.5, 2.0, 2.5, 3.0, 1.5});
  p.invert = true;
  expect_rows(curve(p), {-0.5, -1.0, -1.5, -2.0, -0.5});
}

TEST(WidthProfile, ZeroStrengthIsFlatExceptFrustum) {
  for (const char* name :
       {"cos", "sharp", "bulge", "linear", "exp", "sin", "tri_curve", "asym_abs", "hex_curve"}) {
    SCOPED_TRACE(name);
    Params p = mode(name);
    p.strength = 0.0;
    expect_rows(curve(p), {1.0, 1.0, 1.0, 1.0, 1.0});
  }
  Params p = mode("frustum");
  p.strength = 0.0;
  p.f_top = 1.0;
  p.f_bottom = 0.5;
  expect_rows(curve(p), {0.5, 0.5, 0.5, 0.5, 0.5});
}

TEST(WidthProfile, NegativeStrengthTurnsZeroBasesIntoInfinity) {
  const struct {
    const char* mode;
    std::vector<double> expected;
  } cases[] = {
      {"bulge", {kInf, 1.0 / 0.75, 1.0, 1.0 / 0.75, kInf}},
      {"linear", {kInf, 2.0, 1.0, 2.0, kInf}},
      {"tri_curve", {kInf, 1.0 / 0.15625, 1.0 / 0.325, 1.0 / 0.50625, kInf}},
      {"asym_abs", {kInf, 2.0, 1.0, 4.0, kInf}},
      // Cleaned within the mode: the infinite rows become 1.0.
      {"hex_curve", {1.0, 1.5, 1.0, 1.5, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Params p = mode(c.mode);
    p.strength = -1.0;
    expect_rows(curve(p), c.expected);
  }
}

TEST(WidthProfile, RepeatingModesWrapTheBottomRow) {
  Params p = mode("frustum");
  p.frequency = 2.0;
  p.f_top = 1.0;
  p.f_bottom = 0.0;
  expect_rows(curve(p), {1.0, 0.5, 1.0, 0.5, 1.0});

  // Negative phases wrap up: the top row's t is 0.7, as is the bottom row's.
  p = mode("tri_curve");
  p.bias = -0.3;
  const double at_07 = 2 * 0.3 * 0.7 * 0.3 + 0.7 * 0.7 * 0.7;
  expect_rows(curve(p), {at_07, 0.66025, 0.124, 0.29025, at_07});

  // Just above the bottom row the phase is near the curve's end (P2).
  p = mode("tri_curve");
  const double near_end = 2 * 0.01 * 0.99 * 0.3 + 0.99 * 0.99 * 0.7;
  expect_rows(curve(p, {0.99, 1.0}), {near_end, 0.0});

  p = mode("asym_abs");
  p.bias = 0.25;
  expect_rows(curve(p, {0.0, 1.0}), {0.5, 0.5});

  p = mode("hex_curve");
  p.frequency = 3.0;
  const std::vector<double> wrapped = curve(p, {0.0, 1.0});
  EXPECT_EQ(wrapped[0], wrapped[1]);

  // With a bias the bottom row of "frustum" is f_top + (f_bottom - f_top) * b^s.
  p = mode("frustum");
  p.bias = 0.5;
  p.f_bottom = 0.0;
  expect_rows(curve(p, {1.0}), {0.5});
}

// A whole-number phase wraps to +0.0, never -0.0: here the sign decides
// whether pow(t, -1) is +inf or -inf.
TEST(WidthProfile, WholePhaseWrapsToPositiveZero) {
  Params p = mode("frustum");
  p.frequency = -2.0;
  p.bias = -0.0;
  p.strength = -1.0;
  p.f_top = 1.0;
  p.f_bottom = 0.0;
  expect_rows(curve(p, {1.0}), {-kInf});
}

TEST(WidthProfile, SinHoldsPositionsPushedPastTheBottom) {
  Params p = mode("sin");
  p.bias = 0.5;
  const std::vector<double> s = curve(p);
  EXPECT_NEAR(s[0], 1.0, 1e-15);
  for (int i = 2; i < 5; ++i) EXPECT_NEAR(s[static_cast<std::size_t>(i)], 1.2246e-16, 1e-20) << "row " << i;
}

TEST(WidthProfile, HexCurveSlopeWidthAndCentreAreClipped) {
  // Flat part [0.495, 0.505]; a row 0.0025 past its end is a quarter down the slope.
  const std::vector<double> y = {0.5, 0.5075, 0.4925, 0.25};
  for (const double sw : {0.01, 0.0, -5.0, 0.001}) {
    SCOPED_TRACE("slope_width " + std::to_string(sw));
    Params p = mode("hex_curve");
    p.slope_width = sw;
    expect_rows(curve(p, y), {1.0, 0.75, 0.75, 0.0});
  }

  // flat_center + bias above 1: the flat part is [0.85, 1.0] and the slope
  // below it is 0.15 long; the position itself is not shifted.
  Params p = mode("hex_curve");
  p.flat_center = 0.9;
  p.bias = 0.3;
  expect_rows(curve(p, {1.0 - 1e-9, 0.9, 0.85, 0.775, 0.7, 0.6}), {1.0, 1.0, 1.0, 0.5, 0.0, 0.0});
}

// Every parameter in turn takes values that break naive arithmetic; the call
// must stay defined (the sanitizer build checks that) and "hex_curve", which
// cleans its own result, must stay within [0, 1].
TEST(WidthProfile, NonFiniteParametersGiveDefinedResults) {
  const std::vector<double> rows = {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0};
  const double odd[] = {kNaN, kInf, -kInf, -0.0, 1e308, -1e308, 5e-324};
  double Params::*const slots[] = {&Params::strength,  &Params::bias,        &Params::p1,
                                   &Params::p2,        &Params::flat_center, &Params::slope_width,
                                   &Params::frequency, &Params::f_top,       &Params::f_bottom};
  for (const char* name :
       {"cos", "sharp", "bulge", "linear", "exp", "sin", "tri_curve", "asym_abs", "hex_curve", "frustum"}) {
    for (const auto slot : slots) {
      for (const double v : odd) {
        for (const bool invert : {false, true}) {
          Params p = mode(name);
          p.*slot = v;
          p.invert = invert;
          const std::vector<double> s = curve(p, rows);
          ASSERT_EQ(s.size(), rows.size());
          if (p.mode != "hex_curve") continue;
          for (const double f : s) EXPECT_TRUE(f >= 0.0 && f <= 1.0) << "value " << v << " gave " << f;
        }
      }
    }
  }
  EXPECT_TRUE(curve(mode("cos"), {}).empty());
}

TEST(WidthProfile, DocumentedNaNResults) {
  Params p = mode("cos");
  p.frequency = kNaN;
  for (const double f : curve(p)) EXPECT_TRUE(std::isnan(f));

  // Infinite frequency makes every phase NaN; "hex_curve" cleans that to 0.
  p = mode("hex_curve");
  p.frequency = kInf;
  expect_rows(curve(p), {0.0, 0.0, 0.0, 0.0, 0.0});

  // A NaN strength leaves rows whose base is exactly 1 at 1 (pow(1, NaN) is 1).
  p = mode("cos");
  p.strength = kNaN;
  const std::vector<double> s = curve(p);
  EXPECT_EQ(s[2], 1.0);
  EXPECT_TRUE(std::isnan(s[1]));
}

}  // namespace
}  // namespace orvelin
