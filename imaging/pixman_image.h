#pragma once

// A small layer over pixman for the resamplers and the compositing: an owning
// handle for pixman_image_t, the straight <-> premultiplied conversions that
// pixman's formats need, and a helper that spreads row bands over threads.

#include <pixman.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvelin::pixman {

// Our pixels are bytes R, G, B, A. Every pixman operation used here treats the
// three colour bands alike, so the pixels are handed to pixman as a8r8g8b8
// (red and blue swapped in pixman's view, alpha in the same place): that
// format has pixman's fast paths for separable convolution and "over".
pixman_format_code_t rgba_format();

// pixman works in 16.16 fixed-point coordinates, so no image it is given may
// be 32768 pixels wide or tall; larger images go to it in pieces at most this
// wide and tall.
constexpr int kMaxSpan = 16384;

struct ImageDeleter {
  void operator()(pixman_image_t* image) const noexcept { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageDeleter>;

// Wraps `width` x `height` premultiplied pixels at `data` (four bytes a pixel,
// `stride` bytes a row) without copying; the memory must outlive the handle.
// Throws std::runtime_error when pixman refuses the image.
Image wrap(std::uint8_t* data, int width, int height, int stride);

// Converts `count` straight-alpha pixels to premultiplied, `src` to `dst`
// (which may be the same memory). Each colour becomes round(c * a / 255).
void premultiply(const std::uint8_t* src, std::uint8_t* dst, std::size_t count);

// The inverse, in place: each colour becomes round(c * 255 / a), at most 255;
// a fully transparent pixel becomes (0, 0, 0, 0).
void unpremultiply(std::uint8_t* pixels, std::size_t count);

// Calls `band(first_row, end_row)` for consecutive bands that cover the rows
// 0 to `rows` - 1, on a few threads when `pixels` (the work's size) is large
// enough to pay for them. The first exception thrown by a band is rethrown
// after every band has ended.
void for_each_row_band(int rows, std::size_t pixels, const std::function<void(int, int)>& band);

}  // namespace orvelin::pixman
