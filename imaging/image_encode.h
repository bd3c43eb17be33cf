#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "imaging/image_file.h"
#include "imaging/rgba_image.h"

namespace orvelin {

// Receives the encoded bytes in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// PNG colour type 6, bit depth 8, with a pHYs chunk in pixels per metre
// (the whole part of dpi / 0.0254 + 0.5 on each axis). The deflate work is
// spread over the cores; the result is one ordinary zlib stream.
void encode_png(const RgbaImage& image, Dpi dpi, const ByteSink& sink);

// Baseline JPEG of the colour bands (alpha dropped) at the encoder's default
// quality, with a JFIF density in dots per inch, each axis rounded half to
// even.
void encode_jpeg(const RgbaImage& image, Dpi dpi, const ByteSink& sink);

}  // namespace orvelin
