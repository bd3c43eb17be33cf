#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "imaging/codec_internal.h"

namespace orvelin::codec {
namespace {

struct ExifDataDeleter {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

constexpr Dpi kExifDefault{72.0, 72.0};

// The first value of an entry as a number, whatever numeric type holds it;
// nothing for a zero denominator, NaN, an empty entry or a type that holds no
// number.
std::optional<double> entry_number(const ExifEntry* entry, ExifByteOrder order) {
  if (!entry || !entry->data || entry->components == 0) return std::nullopt;
  const unsigned needed = exif_format_get_size(entry->format);
  if (needed == 0 || entry->size < needed) return std::nullopt;
  const unsigned char* b = entry->data;
  const auto u32 = [&](const unsigned char* at) {
    return static_cast<std::uint32_t>(exif_get_long(at, order));
  };
  std::optional<double> value;
  switch (entry->format) {
    case EXIF_FORMAT_RATIONAL: {
      const ExifRational r = exif_get_rational(b, order);
      if (r.denominator != 0) value = static_cast<double>(r.numerator) / r.denominator;
      break;
    }
    case EXIF_FORMAT_SRATIONAL: {
      const ExifSRational r = exif_get_srational(b, order);
      if (r.denominator != 0) value = static_cast<double>(r.numerator) / r.denominator;
      break;
    }
    case EXIF_FORMAT_BYTE:
      value = b[0];
      break;
    case EXIF_FORMAT_SBYTE:
      value = static_cast<signed char>(b[0]);
      break;
    case EXIF_FORMAT_SHORT:
      value = exif_get_short(b, order);
      break;
    case EXIF_FORMAT_SSHORT:
      value = exif_get_sshort(b, order);
      break;
    case EXIF_FORMAT_LONG:
      value = exif_get_long(b, order);
      break;
    case EXIF_FORMAT_SLONG:
      value = exif_get_slong(b, order);
      break;
    case EXIF_FORMAT_FLOAT:
      value = std::bit_cast<float>(u32(b));
      break;
    case EXIF_FORMAT_DOUBLE: {
      // The word that comes first in the file is the high one in big-endian order.
      const std::uint64_t first = u32(b), second = u32(b + 4);
      value = std::bit_cast<double>(order == EXIF_BYTE_ORDER_MOTOROLA ? first << 32 | second
                                                                      : second << 32 | first);
      break;
    }
    default:
      break;
  }
  if (value && std::isnan(*value)) return std::nullopt;
  return value;
}

}  // namespace

Dpi exif_declared_dpi(Bytes exif_block) {
  if (exif_block.size() > std::numeric_limits<unsigned int>::max()) return kExifDefault;
  ExifDataPtr data(exif_data_new());
  if (!data) return kExifDefault;
  // Take the block as the file holds it: libexif would otherwise add the
  // mandatory tags it finds missing, a resolution unit among them.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(data.get(), exif_block.data(), static_cast<unsigned int>(exif_block.size()));

  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  if (!ifd0) return kExifDefault;
  const std::optional<double> resolution =
      entry_number(exif_content_get_entry(ifd0, EXIF_TAG_X_RESOLUTION), order);
  const std::optional<double> unit =
      entry_number(exif_content_get_entry(ifd0, EXIF_TAG_RESOLUTION_UNIT), order);
  if (!resolution || !unit || !std::isfinite(*resolution)) return kExifDefault;
  const double dpi = *unit == 3 ? *resolution * 2.54 : *resolution;
  return Dpi{dpi, dpi};
}

}  // namespace orvelin::codec
