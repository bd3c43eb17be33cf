#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/rgba_image.h"

namespace orvelin::bench {

// A smooth gradient with `noise_bits` of noise in each colour band, so that
// the resamplers see real detail and the encoders a realistic amount of
// entropy (with 1 bit, PNG takes about as many bytes a pixel as a
// photographic world map).
RgbaImage gradient_with_noise(int width, int height, int noise_bits, std::uint8_t alpha = 255,
                              unsigned seed = 7);

// The size of libpng's single-stream encoding at zlib level 6 with its
// adaptive filters: the yardstick for our parallel encoder's output.
std::size_t single_stream_png_size(const RgbaImage& image);

// The peak resident memory of this process in bytes, and its reset (by
// writing "5" to /proc/self/clear_refs), to measure how far a step grows it.
void reset_peak_memory();
double peak_memory_bytes();

}  // namespace orvelin::bench
