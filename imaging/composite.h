#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "imaging/rgba_image.h"

namespace orvelin {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// An opaque colour from a colour name: the CSS Color Module Level 3 keywords
// ("green" is (0, 128, 0)), case-insensitive, and #rgb / #rrggbb. Empty when
// the name is not known.
std::optional<Rgba> color_from_name(std::string_view name);

// A new image of one colour. Throws std::invalid_argument for a negative size.
RgbaImage solid_image(int width, int height, Rgba color);

// Pastes `src` into `dst` with its top-left corner at (x, y), src's alpha as
// the mask: every band of a destination pixel, alpha included, becomes
// src * a / 255 + dst * (1 - a / 255), rounded to nearest. What falls outside
// `dst`, on any side, is dropped.
void paste_with_alpha_mask(RgbaImage& dst, const RgbaImage& src, int x, int y);

// Porter-Duff "over" of straight-alpha `top` on `bottom`. Over an opaque
// bottom the result is opaque everywhere and, where `top` is fully
// transparent, exactly `bottom`. Throws std::invalid_argument when the sizes
// differ.
RgbaImage composite_over(const RgbaImage& top, const RgbaImage& bottom);

// The colour bands alone, three bytes a pixel, for encoders without alpha.
std::vector<std::uint8_t> to_rgb_bytes(const RgbaImage& image);

}  // namespace orvelin
