#include "workflow/gore_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>

#include "app/tk/variable.h"
#include "engine/gore_conversion.h"

namespace orvelin {
namespace {

using Read = void (*)(const GoreApp&, GoreParameters&);

// A gore count beyond 64 bits is just far out of range: the preview refuses
// it with its range box, and a save gets the engine's own failure for more
// gores than columns (or, below zero, the empty sheet).
constexpr Read kGores = [](const GoreApp& a, GoreParameters& p) {
  try {
    p.num_gores = a.gores_var.get_int();
  } catch (const tk::IntegerOverflow& overflow) {
    // A count such as 99999999999999999999 becomes 9223372036854775807. Other exceptions of the
    // read pass through to the caller.
    p.num_gores =
        overflow.negative() ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  }
};
constexpr Read kMode = [](const GoreApp& a, GoreParameters& p) { p.mode = a.mode_var.get_string(); };
constexpr Read kInvert = [](const GoreApp& a, GoreParameters& p) { p.invert = a.invert_var.get_bool(); };
constexpr Read kStrength = [](const GoreApp& a, GoreParameters& p) {
  p.strength = a.strength_var.get_double();
};
constexpr Read kBias = [](const GoreApp& a, GoreParameters& p) { p.bias = a.bias_var.get_double(); };
constexpr Read kFrequency = [](const GoreApp& a, GoreParameters& p) {
  p.frequency = a.frequency_var.get_double();
};
constexpr Read kP1 = [](const GoreApp& a, GoreParameters& p) { p.p1 = a.p1_var.get_double(); };
constexpr Read kP2 = [](const GoreApp& a, GoreParameters& p) { p.p2 = a.p2_var.get_double(); };
constexpr Read kFlatCenter = [](const GoreApp& a, GoreParameters& p) {
  p.flat_center = a.flat_center_var.get_double();
};
constexpr Read kSlopeWidth = [](const GoreApp& a, GoreParameters& p) {
  p.slope_width = a.slope_width_var.get_double();
};
constexpr Read kTop = [](const GoreApp& a, GoreParameters& p) { p.f_top = a.f_top_var.get_double(); };
constexpr Read kBottom = [](const GoreApp& a, GoreParameters& p) {
  p.f_bottom = a.f_bottom_var.get_double();
};

// Both tables need all twelve reads, since one left out would keep its default without notice.
// With invert and strength both unreadable, this order reports invert and the engine's reports
// strength.
constexpr Read kParameterFileOrder[] = {kGores, kMode, kInvert,     kStrength,   kBias, kFrequency,
                                        kP1,    kP2,   kFlatCenter, kSlopeWidth, kTop,  kBottom};
constexpr Read kEngineOrder[] = {kGores,      kMode,       kStrength, kBias,      kP1,  kP2,
                                 kFlatCenter, kSlopeWidth, kInvert,   kFrequency, kTop, kBottom};

}  // namespace

GoreParameters read_gore_parameters(const GoreApp& app, ReadOrder order) {
  GoreParameters p;
  for (Read read : order == ReadOrder::parameter_file ? std::span<const Read>(kParameterFileOrder)
                                                      : std::span<const Read>(kEngineOrder))
    read(app, p);
  return p;
}

// A whole number beyond int range is held at its nearer end, which changes
// no result: outside "frustum" a row is drawn when it is at least
// min_row_width wide, and every row is at least 1 and at most a quarter of
// int range wide (the engine refuses wider gores). So any value above the
// range leaves out every row, as INT_MAX does, and any below it keeps every
// row, as INT_MIN does.
int min_row_width_value(const Json& setting) {
  constexpr int kLowest = std::numeric_limits<int>::min();
  constexpr int kHighest = std::numeric_limits<int>::max();
  if (setting.is_big_integer()) return setting.as_big_integer().digits.front() == '-' ? kLowest : kHighest;
  if (setting.is_integer())
    return static_cast<int>(std::clamp<std::int64_t>(setting.as_integer(), kLowest, kHighest));
  const double value = setting.is_number() ? setting.as_number() : std::nan("");
  if (!std::isfinite(value) || std::trunc(value) != value)
    throw std::invalid_argument("the setting min_row_width is not a whole number: " +
                                tk::compact_json(setting));
  return static_cast<int>(std::clamp<double>(value, kLowest, kHighest));
}

RgbaImage convert_to_sheet(const RgbaImage& image, const GoreParameters& p, int min_row_width, bool highres) {
  // The engine takes p1 to slope_width before invert and frequency, unlike the struct. Strength to
  // slope_width are six doubles in a row, so a swap among them would compile unnoticed.
  return convert_to_curved_gores_symmetric_cv2_parallel(image, p.num_gores, p.mode, p.strength, p.bias, p.p1,
                                                        p.p2, p.flat_center, p.slope_width, min_row_width,
                                                        p.invert, p.frequency, p.f_top, p.f_bottom, highres);
}

}  // namespace orvelin
