#pragma once

// Internal to the PNG writer: the image data of a PNG file, made in parallel.

#include <cstdint>
#include <functional>
#include <span>

#include "imaging/rgba_image.h"

namespace orvelin::png_deflate {

// Receives one IDAT payload as a few consecutive pieces.
using IdatSink = std::function<void(std::span<const std::span<const std::uint8_t>>)>;

// Filters every row adaptively (per row, the filter whose output has the
// smallest sum of magnitudes as signed bytes) and deflates the rows into one
// zlib stream at level 6. Bands of rows are filtered and compressed on
// separate threads, each primed with the 32 KiB of filtered data before it,
// and joined with sync flushes; each band becomes one payload, and payloads
// reach `sink` in stream order.
void deflate_rows(const RgbaImage& image, const IdatSink& sink);

}  // namespace orvelin::png_deflate
