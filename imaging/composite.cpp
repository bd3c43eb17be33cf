/*
 * Resolves colour names, fills images with one colour, combines two images and strips alpha.
 * Pixels are four bytes with straight alpha. The two ways of combining differ:
 * paste_with_alpha_mask changes its destination in place and blends alpha like any other band,
 * while composite_over builds a new image with the Porter-Duff rule and lets pixman blend
 * premultiplied copies. Both split their rows through pixman::for_each_row_band, and each callback
 * writes only to the destination rows it is given. The functions share nothing but constants, so
 * they need no order of calls.
 */
#include "imaging/composite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "imaging/pixman_image.h"

namespace orvelin {
namespace {

struct NamedColor {
  std::string_view name;
  std::uint8_t r, g, b;
};

// The colour keywords of CSS Color Module Level 3, sorted for binary search.
constexpr NamedColor kNamedColors[] = {
    {"aliceblue", 240, 248, 255},
    {"antiquewhite", 250, 235, 215},
    {"aqua", 0, 255, 255},
    {"aquamarine", 127, 255, 212},
    {"azure", 240, 255, 255},
    {"beige", 245, 245, 220},
    {"bisque", 255, 228, 196},
    {"black", 0, 0, 0},
    {"blanchedalmond", 255, 235, 205},
    {"blue", 0, 0, 255},
    {"blueviolet", 138, 43, 226},
    {"brown", 165, 42, 42},
    {"burlywood", 222, 184, 135},
    {"cadetblue", 95, 158, 160},
    {"chartreuse", 127, 255, 0},
    {"chocolate", 210, 105, 30},
    {"coral", 255, 127, 80},
    {"cornflowerblue", 100, 149, 237},
    {"cornsilk", 255, 248, 220},
    {"crimson", 220, 20, 60},
    {"cyan", 0, 255, 255},
    {"darkblue", 0, 0, 139},
    {"darkcyan", 0, 139, 139},
    {"darkgoldenrod", 184, 134, 11},
    {"darkgray", 169, 169, 169},
    {"darkgreen", 0, 100, 0},
    {"darkgrey", 169, 169, 169},
    {"darkkhaki", 189, 183, 107},
    {"darkmagenta", 139, 0, 139},
    {"darkolivegreen", 85, 107, 47},
    {"darkorange", 255, 140, 0},
    {"darkorchid", 153, 50, 204},
    {"darkred", 139, 0, 0},
    {"darksalmon", 233, 150, 122},
    {"darkseagreen", 143, 188, 143},
    {"darkslateblue", 72, 61, 139},
    {"darkslategray", 47, 79, 79},
    {"darkslategrey", 47, 79, 79},
    {"darkturquoise", 0, 206, 209},
    {"darkviolet", 148, 0, 211},
    {"deeppink", 255, 20, 147},
    {"deepskyblue", 0, 191, 255},
    {"dimgray", 105, 105, 105},
    {"dimgrey", 105, 105, 105},
    {"dodgerblue", 30, 144, 255},
    {"firebrick", 178, 34, 34},
    {"floralwhite", 255, 250, 240},
    {"forestgreen", 34, 139, 34},
    {"fuchsia", 255, 0, 255},
    {"gainsboro", 220, 220, 220},
    {"ghostwhite", 248, 248, 255},
    {"gold", 255, 215, 0},
    {"goldenrod", 218, 165, 32},
    {"gray", 128, 128, 128},
    {"green", 0, 128, 0},
    {"greenyellow", 173, 255, 47},
    {"grey", 128, 128, 128},
    {"honeydew", 240, 255, 240},
    {"hotpink", 255, 105, 180},
    {"indianred", 205, 92, 92},
    {"indigo", 75, 0, 130},
    {"ivory", 255, 255, 240},
    {"khaki", 240, 230, 140},
    {"lavender", 230, 230, 250},
    {"lavenderblush", 255, 240, 245},
    {"lawngreen", 124, 252, 0},
    {"lemonchiffon", 255, 250, 205},
    {"lightblue", 173, 216, 230},
    {"lightcoral", 240, 128, 128},
    {"lightcyan", 224, 255, 255},
    {"lightgoldenrodyellow", 250, 250, 210},
    {"lightgray", 211, 211, 211},
    {"lightgreen", 144, 238, 144},
    {"lightgrey", 211, 211, 211},
    {"lightpink", 255, 182, 193},
    {"lightsalmon", 255, 160, 122},
    {"lightseagreen", 32, 178, 170},
    {"lightskyblue", 135, 206, 250},
    {"lightslategray", 119, 136, 153},
    {"lightslategrey", 119, 136, 153},
    {"lightsteelblue", 176, 196, 222},
    {"lightyellow", 255, 255, 224},
    {"lime", 0, 255, 0},
    {"limegreen", 50, 205, 50},
    {"linen", 250, 240, 230},
    {"magenta", 255, 0, 255},
    {"maroon", 128, 0, 0},
    {"mediumaquamarine", 102, 205, 170},
    {"mediumblue", 0, 0, 205},
    {"mediumorchid", 186, 85, 211},
    {"mediumpurple", 147, 112, 219},
    {"mediumseagreen", 60, 179, 113},
    {"mediumslateblue", 123, 104, 238},
    {"mediumspringgreen", 0, 250, 154},
    {"mediumturquoise", 72, 209, 204},
    {"mediumvioletred", 199, 21, 133},
    {"midnightblue", 25, 25, 112},
    {"mintcream", 245, 255, 250},
    {"mistyrose", 255, 228, 225},
    {"moccasin", 255, 228, 181},
    {"navajowhite", 255, 222, 173},
    {"navy", 0, 0, 128},
    {"oldlace", 253, 245, 230},
    {"olive", 128, 128, 0},
    {"olivedrab", 107, 142, 35},
    {"orange", 255, 165, 0},
    {"orangered", 255, 69, 0},
    {"orchid", 218, 112, 214},
    {"palegoldenrod", 238, 232, 170},
    {"palegreen", 152, 251, 152},
    {"paleturquoise", 175, 238, 238},
    {"palevioletred", 219, 112, 147},
    {"papayawhip", 255, 239, 213},
    {"peachpuff", 255, 218, 185},
    {"peru", 205, 133, 63},
    {"pink", 255, 192, 203},
    {"plum", 221, 160, 221},
    {"powderblue", 176, 224, 230},
    {"purple", 128, 0, 128},
    {"red", 255, 0, 0},
    {"rosybrown", 188, 143, 143},
    {"royalblue", 65, 105, 225},
    {"saddlebrown", 139, 69, 19},
    {"salmon", 250, 128, 114},
    {"sandybrown", 244, 164, 96},
    {"seagreen", 46, 139, 87},
    {"seashell", 255, 245, 238},
    {"sienna", 160, 82, 45},
    {"silver", 192, 192, 192},
    {"skyblue", 135, 206, 235},
    {"slateblue", 106, 90, 205},
    {"slategray", 112, 128, 144},
    {"slategrey", 112, 128, 144},
    {"snow", 255, 250, 250},
    {"springgreen", 0, 255, 127},
    {"steelblue", 70, 130, 180},
    {"tan", 210, 180, 140},
    {"teal", 0, 128, 128},
    {"thistle", 216, 191, 216},
    {"tomato", 255, 99, 71},
    {"turquoise", 64, 224, 208},
    {"violet", 238, 130, 238},
    {"wheat", 245, 222, 179},
    {"white", 255, 255, 255},
    {"whitesmoke", 245, 245, 245},
    {"yellow", 255, 255, 0},
    {"yellowgreen", 154, 205, 50},
};
// Both spellings of the greys have entries of their own. The count stops the build when a line is
// lost or added by accident.
static_assert(std::size(kNamedColors) == 147);
// color_from_name searches by halving, so an entry out of byte order could make valid names
// impossible to find. The build fails instead.
static_assert(std::ranges::is_sorted(kNamedColors, {}, &NamedColor::name));

// Rows of the top image are premultiplied this many pixels at a time, so that
// they are still in the cache when pixman reads them.
constexpr int kChunkPixels = 1 << 15;

// Longer than the longest keyword ("lightgoldenrodyellow").
constexpr std::size_t kMaxNameLength = 24;

// Returns 0 to 15, or -1 for a character that is no hex digit, which color_from_hex uses as its
// stop sign.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` comes without the '#' and must be 3 or 6 characters long, which color_from_name
// ensures: more would overrun `v`, and another length would read unset elements.
std::optional<Rgba> color_from_hex(std::string_view digits) {
  int v[6];
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if ((v[i] = hex_digit(digits[i])) < 0) return std::nullopt;
  }
  auto byte = [](int hi, int lo) { return static_cast<std::uint8_t>(hi * 16 + lo); };
  // The short form doubles each digit, so "f80" means "ff8800" and gives (255, 136, 0).
  if (digits.size() == 3) return Rgba{byte(v[0], v[0]), byte(v[1], v[1]), byte(v[2], v[2]), 255};
  return Rgba{byte(v[0], v[1]), byte(v[2], v[3]), byte(v[4], v[5]), 255};
}

// Zero is allowed and gives an empty image; only negative sizes throw.
void check_size(int width, int height) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("cannot make an image of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels");
  }
}

// Pastes the pixels of one row; every band becomes
// round((s * a + d * (255 - a)) / 255).
void paste_row(std::uint8_t* dst, const std::uint8_t* src, int count) {
  for (int i = 0; i < count; ++i, src += 4, dst += 4) {
    const std::uint32_t a = src[3];
    // Both shortcuts give what the formula below would: alpha 0 leaves the destination as it is,
    // and alpha 255 copies the source.
    if (a == 0) continue;
    if (a == 255) {
      std::memcpy(dst, src, 4);
      continue;
    }
    const std::uint32_t keep = 255 - a;
    for (int band = 0; band < 4; ++band) {
      // Divides by 255 with shifts, rounding to nearest. For s = 200, a = 128, d = 100 the sum is
      // 25600 + 12700 + 128 = 38428; adding 38428 >> 8 = 150 gives 38578, and >> 8 gives 150
      // (38300 / 255 = 150.2). Alpha is a band here too, so 128 pasted on an opaque pixel leaves
      // alpha 191, not 255.
      std::uint32_t v = src[band] * a + dst[band] * keep + 128;
      dst[band] = static_cast<std::uint8_t>((v + (v >> 8)) >> 8);
    }
  }
}

}  // namespace

std::optional<Rgba> color_from_name(std::string_view name) {
  // Keywords such as "blue" and "magenta" have these lengths too, so only a leading '#' selects
  // the hex form. A '#' name of another length falls through and matches no keyword.
  if (name.size() == 4 || name.size() == 7) {
    if (name.front() == '#') return color_from_hex(name.substr(1));
  }
  // The length limit also guards the fixed buffer below. A new keyword longer than kMaxNameLength
  // could never be found.
  if (name.empty() || name.size() > kMaxNameLength) return std::nullopt;
  char lower[kMaxNameLength];
  // Only ASCII letters are folded, by hand, so the result does not depend on the locale.
  std::ranges::transform(name, lower, [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  const std::string_view key(lower, name.size());
  const auto it = std::ranges::lower_bound(kNamedColors, key, {}, &NamedColor::name);
  // lower_bound gives the first entry not less than the key, which may be a different name or the
  // end of the table.
  if (it == std::end(kNamedColors) || it->name != key) return std::nullopt;
  return Rgba{it->r, it->g, it->b, 255};
}

RgbaImage solid_image(int width, int height, Rgba color) {
  // Comes before the allocation so that a negative size is reported with its numbers.
  check_size(width, height);
  RgbaImage image(width, height);
  const std::uint8_t px[4] = {color.r, color.g, color.b, color.a};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::memcpy(&image.pixels[i], px, 4);
  return image;
}

void paste_with_alpha_mask(RgbaImage& dst, const RgbaImage& src, int x, int y) {
  // Clip in 64 bits: x + src.width may not fit in an int.
  const long long left = std::max<long long>(0, x);
  const long long top = std::max<long long>(0, y);
  const long long right = std::min<long long>(dst.width, static_cast<long long>(x) + src.width);
  const long long bottom = std::min<long long>(dst.height, static_cast<long long>(y) + src.height);
  // Also covers an empty image on either side and a source lying wholly outside.
  if (left >= right || top >= bottom) return;
  // Both bounds now lie within the destination, so the differences fit in an int. With a
  // destination 10 wide, x = -3 and a source 5 wide, left is 0, right is 2 and two columns are
  // copied, starting at source column left - x = 3.
  const int count = static_cast<int>(right - left);
  const int rows = static_cast<int>(bottom - top);
  // `first` and `end` count from the clipped top, not from row 0 of either image, hence the `top +
  // i` below.
  pixman::for_each_row_band(rows, static_cast<std::size_t>(rows) * count, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const long long row = top + i;
      paste_row(dst.at(static_cast<int>(left), static_cast<int>(row)),
                src.at(static_cast<int>(left - x), static_cast<int>(row - y)), count);
    }
  });
}

RgbaImage composite_over(const RgbaImage& top, const RgbaImage& bottom) {
  if (top.width != bottom.width || top.height != bottom.height) {
    throw std::invalid_argument("cannot composite an image of " + std::to_string(top.width) + " x " +
                                std::to_string(top.height) + " pixels over one of " +
                                std::to_string(bottom.width) + " x " + std::to_string(bottom.height));
  }
  RgbaImage out(bottom.width, bottom.height);
  // Must stay ahead of the division by `width` below.
  if (out.empty()) return out;
  const int width = out.width;
  const int stride = static_cast<int>(out.row_bytes());
  // pixman's "over" works on premultiplied pixels: the bottom is premultiplied
  // in place in the result, the top a few rows at a time into a small buffer.
  const int chunk_rows = std::clamp(kChunkPixels / width, 1, pixman::kMaxSpan);
  pixman::for_each_row_band(out.height, out.pixels.size() / 4, [&](int first, int end) {
    // Each callback has its own buffer, reused for all its chunks and no larger than its band
    // needs. A band of 70 rows at 32 per chunk runs as 32, 32 and 6.
    std::vector<std::uint8_t> top_rows(static_cast<std::size_t>(std::min(chunk_rows, end - first)) *
                                       out.row_bytes());
    for (int y = first; y < end; y += chunk_rows) {
      const int rows = std::min(chunk_rows, end - y);
      const std::size_t count = static_cast<std::size_t>(rows) * width;
      // One call covers several rows, which relies on rows lying back to back without padding.
      // `top` and `bottom` stay unchanged, as the results go to the buffer and to `out`.
      pixman::premultiply(top.row(y), top_rows.data(), count);
      pixman::premultiply(bottom.row(y), out.row(y), count);
      // Wide rows are cut into strips of at most kMaxSpan columns for pixman. The strips keep the
      // stride of a full row, since they are windows into the same memory.
      for (int x = 0; x < width; x += pixman::kMaxSpan) {
        const int columns = std::min(pixman::kMaxSpan, width - x);
        pixman::Image source =
            pixman::wrap(top_rows.data() + static_cast<std::size_t>(x) * 4, columns, rows, stride);
        pixman::Image target = pixman::wrap(out.at(x, y), columns, rows, stride);
        pixman_image_composite32(PIXMAN_OP_OVER, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0, 0,
                                 columns, rows);
      }
      // Has to wait until all strips are blended: it converts whole rows, and a strip still to
      // come needs its target premultiplied.
      pixman::unpremultiply(out.row(y), count);
    }
  });
  return out;
}

// Alpha is dropped, not blended: a fully transparent red pixel comes out as plain red. Callers
// that want a background must composite first. An empty image gives an empty vector.
std::vector<std::uint8_t> to_rgb_bytes(const RgbaImage& image) {
  const std::size_t count = image.pixels.size() / 4;
  std::vector<std::uint8_t> rgb(count * 3);
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = rgb.data();
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += 3) std::memcpy(dst, src, 3);
  return rgb;
}

}  // namespace orvelin
