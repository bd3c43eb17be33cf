#pragma once

#include "imaging/rgba_image.h"

namespace orvelin {

// Lanczos (a = 3) resample to new_width x new_height. Colours are filtered
// weighted by their alpha (premultiplied while filtered, straight again
// after), so transparent neighbours never darken an edge.
RgbaImage resize_lanczos(const RgbaImage& src, int new_width, int new_height);

// Bilinear resample with colours weighted by their alpha. An image that
// already has the target size comes back as an unchanged copy.
RgbaImage resize_bilinear(const RgbaImage& src, int new_width, int new_height);

}  // namespace orvelin
