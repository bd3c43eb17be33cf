#pragma once

#include "imaging/rgba_image.h"

namespace orvelin {

// Both resamplers return exactly new_width x new_height pixels and throw
// std::invalid_argument for an empty source or a size below 1 x 1. Colours are
// filtered weighted by their alpha (premultiplied while filtered, straight
// again after), so transparent neighbours never darken or lighten an edge;
// edge pixels repeat outwards, so the border does not fade. When shrinking,
// the kernel is widened by the scale factor (up to a width of 4096 source
// pixels) so that fine detail averages out instead of aliasing. An image that
// already has the target size comes back as an unchanged copy. With the
// height unchanged only the rows are filtered: each output row depends on its
// own input row alone.

// Lanczos (a = 3) resample.
RgbaImage resize_lanczos(const RgbaImage& src, int new_width, int new_height);

// Bilinear resample: a triangle kernel, widened when shrinking.
RgbaImage resize_bilinear(const RgbaImage& src, int new_width, int new_height);

}  // namespace orvelin
