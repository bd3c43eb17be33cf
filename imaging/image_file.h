#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "imaging/rgba_image.h"

namespace orvelin {

enum class ImageFormat { png, jpeg, tiff };

// Horizontal and vertical dots per inch.
struct Dpi {
  double x = 300.0;
  double y = 300.0;
  friend bool operator==(const Dpi&, const Dpi&) = default;
};

// How a TIFF directory entry holds its value.
enum class TiffValueKind {
  rational,      // RATIONAL or SRATIONAL: numerator and denominator kept apart
  number,        // an integer or floating-point type: the value is `numerator`
  not_a_number,  // text, an unknown type, an empty entry or a floating-point NaN
};

// A TIFF tag value as the file's directory entry holds it: a rational keeps
// its numerator and denominator apart, so a zero denominator stays visible.
struct TiffTagValue {
  TiffValueKind kind = TiffValueKind::number;
  double numerator = 0.0;    // for a rational; else the value itself
  double denominator = 1.0;  // for a rational; 1 otherwise
  friend bool operator==(const TiffTagValue&, const TiffTagValue&) = default;
};

// Tags 282, 283 and 296 of the first directory, read from the file's bytes;
// a tag the directory lacks is empty.
struct TiffResolutionTags {
  std::optional<TiffTagValue> x_resolution;  // tag 282
  std::optional<TiffTagValue> y_resolution;  // tag 283
  // Tag 296 when it holds a whole number from 0 to 65535; else empty.
  std::optional<std::uint16_t> resolution_unit;
};

// Thrown for a file that cannot be read or decoded; the message names the
// file and says why.
class ImageDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kWarnPixelLimit = 89'478'485;
inline constexpr std::uint64_t kMaxPixels = 2 * kWarnPixelLimit;  // 178,956,970

// An opened image file whose header and metadata are read and whose pixels
// are decoded only by to_rgba(). The format is recognised by content; a file
// of more than kMaxPixels is refused while its header is read, and one of
// more than kWarnPixelLimit writes a warning line to standard error. A file
// stays open and is read only where the decoder needs it, never whole.
class ImageFile {
 public:
  static ImageFile open(const std::string& path);
  static ImageFile from_memory(std::span<const std::uint8_t> bytes, std::string name = "<memory>");

  ImageFile(ImageFile&&) noexcept;
  ImageFile& operator=(ImageFile&&) noexcept;
  ~ImageFile();

  ImageFormat format() const;
  int width() const;
  int height() const;
  // The resolution the file declares by the rules of its format; empty when
  // it declares none.
  std::optional<Dpi> declared_dpi() const;
  // The raw resolution tags of a TIFF file; empty for other formats.
  const std::optional<TiffResolutionTags>& tiff_tags() const;
  // Decodes the pixels (first page or frame) as straight-alpha RGBA, top row
  // first, no orientation or colour profile applied.
  RgbaImage to_rgba() const;

  struct Impl;

 private:
  explicit ImageFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelin
