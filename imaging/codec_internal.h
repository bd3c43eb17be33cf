#pragma once

// Shared between the codec units of imaging/; not part of the public surface.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/image_file.h"
#include "imaging/rgba_image.h"

namespace orvelin::codec {

using Bytes = std::span<const std::uint8_t>;

// What a codec reads from a file before any pixel is decoded.
struct HeaderInfo {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<Dpi> declared_dpi;
  std::optional<TiffResolutionTags> tiff_tags;
};

// Each reader checks the size against the decoder limit as soon as it knows
// it, before any pixel memory exists. `name` only labels error messages.
HeaderInfo read_png_header(Bytes data, const std::string& name);
RgbaImage decode_png(Bytes data, const std::string& name);
HeaderInfo read_jpeg_header(Bytes data, const std::string& name);
RgbaImage decode_jpeg(Bytes data, const std::string& name);
HeaderInfo read_tiff_header(Bytes data, const std::string& name);
RgbaImage decode_tiff(Bytes data, const std::string& name);

// Throws ImageDecodeError "cannot decode image file <name>: <reason>".
[[noreturn]] void fail_decode(const std::string& name, const std::string& reason);

// Refuses an empty size or one of more than kMaxPixels.
void check_pixel_limit(const std::string& name, std::uint64_t width, std::uint64_t height);

// The resolution an EXIF block (the payload of an APP1 "Exif\0\0" marker)
// declares for a JPEG file: tag 282 of IFD 0 on both axes, times 2.54 when
// tag 296 is 3; (72, 72) when either tag is missing or unreadable.
Dpi exif_declared_dpi(Bytes exif_block);

// Tags 282, 283 and 296 of IFD 0 as the directory entries hold them.
struct RawTiffResolution {
  std::optional<TiffTagValue> x_resolution;
  std::optional<TiffTagValue> y_resolution;
  std::optional<TiffTagValue> resolution_unit;
};

// Bounds-checked; a header or directory that cannot be read gives no tags.
RawTiffResolution read_raw_tiff_resolution(Bytes data);
TiffResolutionTags public_tiff_tags(const RawTiffResolution& raw);
// The resolution a TIFF file declares from its raw tags; empty when a value
// is 0, has a zero denominator or is no number, or the unit is not 2 or 3.
std::optional<Dpi> tiff_declared_dpi(const RawTiffResolution& raw);

}  // namespace orvelin::codec
