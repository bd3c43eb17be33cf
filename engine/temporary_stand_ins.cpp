// Temporary stand-ins for code that other branches are delivering; deleted as
// soon as the real code is on main.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "imaging/composite.h"
#include "imaging/resample.h"

namespace orvelin {

// Filters along x only: output row y is computed from source row y. Colours are weighted by alpha
// while summing and divided by it at the end, so the colour of transparent pixels does not bleed
// into visible edges.
RgbaImage resize_lanczos(const RgbaImage& src, int new_width, int new_height) {
  RgbaImage out(new_width, new_height);
  const double scale = static_cast<double>(src.width) / new_width;
  // Shrinking widens the kernel: at scale 2 it reaches 6 source pixels to each side, while
  // enlarging keeps it at 3.
  const double support = 3.0 * std::max(1.0, scale);
  auto kernel = [](double x) {
    x = std::abs(x);
    // The formula below is 0/0 at the centre, where its limit is 1.
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    return 3.0 * std::sin(M_PI * x) * std::sin(M_PI * x / 3.0) / (M_PI * M_PI * x * x);
  };
  for (int x = 0; x < new_width; ++x) {
    // Pixel centres lie at half integers: at scale 2, output pixel 0 is centred on 1.0, between
    // source pixels 0 and 1.
    const double center = (x + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - support)));
    const int hi = std::min(src.width - 1, static_cast<int>(std::ceil(center + support)));
    std::vector<double> w(hi - lo + 1);
    double total = 0;
    for (int i = lo; i <= hi; ++i) total += w[i - lo] = kernel((i + 0.5 - center) / std::max(1.0, scale));
    for (int y = 0; y < new_height && y < src.height; ++y) {
      double acc[4] = {0, 0, 0, 0};
      for (int i = lo; i <= hi; ++i) {
        const std::uint8_t* p = src.at(i, y);
        // Dividing by the total makes the weights sum to 1 even where the image edge cuts the
        // window.
        const double wa = w[i - lo] / total;
        const double a = p[3] / 255.0;
        for (int c = 0; c < 3; ++c) acc[c] += wa * p[c] * a;
        acc[3] += wa * p[3];
      }
      std::uint8_t* q = out.at(x, y);
      const double alpha = std::clamp(acc[3], 0.0, 255.0);
      for (int c = 0; c < 3; ++c)
        q[c] =
            alpha > 0 ? static_cast<std::uint8_t>(std::clamp(acc[c] / (alpha / 255.0), 0.0, 255.0) + 0.5) : 0;
      q[3] = static_cast<std::uint8_t>(alpha + 0.5);
    }
  }
  return out;
}

RgbaImage solid_image(int width, int height, Rgba color) {
  RgbaImage out(width, height);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    out.pixels[i] = color.r;
    out.pixels[i + 1] = color.g;
    out.pixels[i + 2] = color.b;
    out.pixels[i + 3] = color.a;
  }
  return out;
}

// Parts of src outside dst are skipped, so x and y may be negative. Alpha is blended like the
// colours: source alpha 128 over an opaque pixel gives (128*128 + 255*127 + 127) / 255 = 191.
void paste_with_alpha_mask(RgbaImage& dst, const RgbaImage& src, int x, int y) {
  for (int r = 0; r < src.height; ++r) {
    if (y + r < 0 || y + r >= dst.height) continue;
    for (int c = 0; c < src.width; ++c) {
      if (x + c < 0 || x + c >= dst.width) continue;
      const std::uint8_t* s = src.at(c, r);
      std::uint8_t* d = dst.at(x + c, y + r);
      const int a = s[3];
      for (int k = 0; k < 4; ++k) d[k] = static_cast<std::uint8_t>((s[k] * a + d[k] * (255 - a) + 127) / 255);
    }
  }
}

}  // namespace orvelin
