#include "engine/width_profile.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <utility>

namespace orvelin {
namespace {

enum class Mode {
  kCos,
  kSharp,
  kBulge,
  kLinear,
  kExp,
  kSin,
  kTriCurve,
  kAsymAbs,
  kHexCurve,
  kFrustum,
  kFlat
};

// Tested in this order; the first exact match wins.
constexpr std::pair<std::string_view, Mode> kModes[] = {
    {"cos", Mode::kCos},
    {"sharp", Mode::kSharp},
    {"bulge", Mode::kBulge},
    {"linear", Mode::kLinear},
    {"exp", Mode::kExp},
    {"sin", Mode::kSin},
    {"tri_curve", Mode::kTriCurve},
    {"asym_abs", Mode::kAsymAbs},
    {"hex_curve", Mode::kHexCurve},
    {"frustum", Mode::kFrustum},
};

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Mode mode_of(const std::string& text) {
  for (const auto& [name, mode] : kModes) {
    if (text == name) return mode;
  }
  return Mode::kFlat;
}

// NaN passes through, as numpy's clip leaves it.
double clip(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

double square(double v) { return v * v; }

// Floor modulo by 1.0 with numpy's signs: a negative remainder wraps up into
// [0, 1) and a zero remainder is +0.0 even for negative v (pow(-0.0, s) with a
// negative odd s would otherwise turn +inf into -inf).
double mod1(double v) {
  double r = std::fmod(v, 1.0);
  if (r == 0.0) return 0.0;
  if (r < 0.0) r += 1.0;
  return r;
}

// numpy's minimum and maximum: NaN wins.
double nan_min(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : (a < b ? a : b); }
double nan_max(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : (a > b ? a : b); }

double clean(double v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) return v > 0.0 ? 1.0 : 0.0;
  return v;
}

// Everything that does not depend on the row, worked out once per call.
struct Curve {
  Mode mode;
  double s, b, f;
  double p1, p2;              // "tri_curve", already clipped to [0, 1]
  double left, right, width;  // "hex_curve": the flat part within one period
  double f_top, f_bottom;     // "frustum"
};

Curve make_curve(Mode mode, double strength, double bias, double p1, double p2, double flat_center,
                 double slope_width, double frequency, double f_top, double f_bottom) {
  Curve c{mode, strength, bias,  frequency, clip(p1, 0.0, 1.0), clip(p2, 0.0, 1.0), 0.0,
          0.0,  0.0,      f_top, f_bottom};
  const double sw = clip(slope_width, 0.01, 1.0);
  const double center = clip(flat_center + bias, 0.0, 1.0);
  const double half_width = sw / 2;
  c.left = clip(center - half_width, 0.0, 1.0);
  c.right = clip(center + half_width, 0.0, 1.0);
  c.width = nan_max(c.right - c.left, 1e-06);
  return c;
}

double hex_factor(const Curve& c, double y) {
  const double y_mod = mod1(y * c.f);
  if (c.left <= y_mod && y_mod <= c.right) return 1.0;
  // The distance is measured inside the period; it does not wrap across its ends.
  const double distance = nan_min(std::abs(y_mod - c.left), std::abs(y_mod - c.right));
  const double base = clip(1.0 - distance / c.width, 0.0, 1.0);
  return clean(std::pow(base, c.s));
}

double factor(const Curve& c, double y) {
  const double x = clip((y - 0.5) * 2.0 + c.b, -1.0, 1.0);
  switch (c.mode) {
    case Mode::kCos:
      return std::pow(std::abs(std::cos(x * kPi / 2 * c.f)), c.s);
    case Mode::kSharp:
      return std::pow(square(std::abs(std::cos(x * kPi / 2 * c.f))), c.s);
    case Mode::kBulge:
      return std::pow(1 - square(clip(x * c.f, -1.0, 1.0)), c.s);
    case Mode::kLinear:
      return std::pow(clip(1 - std::abs(clip(x * c.f, -1.0, 1.0)), 0.0, 1.0), c.s);
    case Mode::kExp:
      return std::exp(-c.s * square(clip(x * c.f, -1.0, 1.0)));
    case Mode::kSin: {
      const double t = clip(y + c.b, 0.0, 1.0);
      return std::pow(std::abs(std::sin(t * kPi * c.f)), c.s);
    }
    case Mode::kTriCurve: {
      const double t = clip(mod1((y + c.b) * c.f), 0.0, 1.0);
      const double curve = 2 * (1 - t) * t * c.p1 + square(t) * c.p2;
      return std::pow(clip(curve, 0.0, 1.0), c.s);
    }
    case Mode::kAsymAbs: {
      const double u = clip((mod1((y + c.b) * c.f) - 0.5) * 2.0, -1.0, 1.0);
      return u < 0 ? std::pow(1 + u, c.s) : std::pow(1 - u, c.s * 2);
    }
    case Mode::kHexCurve:
      return hex_factor(c, y);
    case Mode::kFrustum: {
      const double t = clip(mod1(y * c.f) + c.b, 0.0, 1.0);
      return c.f_top + (c.f_bottom - c.f_top) * std::pow(t, c.s);
    }
    case Mode::kFlat:
      break;
  }
  return 1.0;
}

}  // namespace

std::vector<double> warp_curve_np(std::span<const double> y_norm, const std::string& mode, double strength,
                                  double bias, double p1, double p2, double flat_center, double slope_width,
                                  bool invert, double frequency, double f_top, double f_bottom) {
  const Curve curve =
      make_curve(mode_of(mode), strength, bias, p1, p2, flat_center, slope_width, frequency, f_top, f_bottom);
  std::vector<double> scale;
  scale.reserve(y_norm.size());
  for (const double y : y_norm) {
    const double v = factor(curve, y);
    scale.push_back(invert ? 1.0 - v : v);
  }
  return scale;
}

}  // namespace orvelin
