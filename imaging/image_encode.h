#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>

#include "imaging/image_file.h"
#include "imaging/rgba_image.h"

namespace orvelin {

// Receives the encoded bytes in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Thrown when an image cannot be encoded (an empty image, a size the format
// cannot hold, a library failure). A failure thrown by the sink is passed on
// unchanged.
class ImageEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// PNG colour type 6, bit depth 8, with a pHYs chunk in pixels per metre
// (the whole part of dpi / 0.0254 + 0.5 on each axis). The deflate work is
// spread over the cores; the result is one ordinary zlib stream. A resolution
// that pHYs cannot hold (NaN, or an axis outside 0 to 2^31-1 pixels per
// metre) leaves the chunk out, so the file declares none.
void encode_png(const RgbaImage& image, Dpi dpi, const ByteSink& sink);

// Baseline JPEG of the colour bands (alpha dropped) at the encoder's default
// quality, with a JFIF density in dots per inch, each axis rounded half to
// even. A resolution that JFIF cannot hold (NaN, or an axis outside 0 to
// 65535 after rounding) is left out: the density unit is 0 with a 1:1 aspect.
void encode_jpeg(const RgbaImage& image, Dpi dpi, const ByteSink& sink);

}  // namespace orvelin
