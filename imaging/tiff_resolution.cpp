/*
 * Takes the resolution tags straight out of a TIFF's bytes, without libtiff, and derives from them
 * a declared dpi and the tag set given to callers. read_raw_tiff_resolution walks the directory
 * once through Reader and entry_value; its result then feeds public_tiff_tags and
 * tiff_declared_dpi, which both reduce a tag to a plain double with value_of. Damaged input does
 * not throw: an entry whose value cannot be read becomes not_a_number, and an absent tag stays an
 * empty optional.
 */
#include <bit>
#include <cmath>
#include <cstring>

#include "imaging/codec_internal.h"

namespace orvelin::codec {
namespace {

constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kResolutionUnit = 296;

enum TiffType : std::uint16_t {
  kByte = 1,
  kAscii,
  kShort,
  kLong,
  kRational,
  kSByte,
  kUndefined,
  kSShort,
  kSLong,
  kSRational,
  kFloat,
  kDouble,
};

// Bytes per value of the classic TIFF types; 0 for types we do not know.
std::size_t type_size(std::uint16_t type) {
  // Indexed by the type number itself, so the leading 0 stands for type 0; kRational is 5 and
  // gives 8 bytes.
  static constexpr std::size_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

// The getters do no range check, so has() must have covered the bytes before they are called. A
// first byte other than 'I' means big-endian.
class Reader {
 public:
  explicit Reader(Bytes data) : data_(data), little_(data.size() >= 2 && data[0] == 'I') {}
  bool has(std::uint64_t offset, std::uint64_t length) const {
    // Subtracting after the first comparison avoids an overflowing offset + length: with 100
    // bytes, offset 96 and length 8 compare 8 with 4 and fail.
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::uint16_t u16(std::size_t at) const {
    return little_ ? static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8)
                   : static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1]);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t a = u16(at), b = u16(at + 2);
    return little_ ? (b << 16 | a) : (a << 16 | b);
  }
  std::uint64_t u64(std::size_t at) const {
    const std::uint64_t a = u32(at), b = u32(at + 4);
    return little_ ? (b << 32 | a) : (a << 32 | b);
  }
  std::uint8_t u8(std::size_t at) const { return data_[at]; }

 private:
  Bytes data_;
  bool little_;
};

TiffTagValue not_a_number() { return TiffTagValue{TiffValueKind::not_a_number, 0.0, 1.0}; }
TiffTagValue number(double value) {
  // A NaN would slip past the later zero tests, since it compares unequal to everything.
  if (std::isnan(value)) return not_a_number();
  return TiffTagValue{TiffValueKind::number, value, 1.0};
}

// The first value of the directory entry at `entry`.
TiffTagValue entry_value(const Reader& r, std::size_t entry) {
  const std::uint16_t type = r.u16(entry + 2);
  const std::uint32_t count = r.u32(entry + 4);
  const std::size_t size = type_size(type);
  if (count == 0 || size == 0) return not_a_number();
  // Values of four bytes or fewer sit in the entry itself.
  std::uint64_t at = entry + 8;
  // Three SHORTs take 6 bytes, so the field holds an offset; one SHORT takes 2 and is read in
  // place. The 64-bit product cannot wrap for a 32-bit count.
  if (size * std::uint64_t{count} > 4) at = r.u32(entry + 8);
  if (!r.has(at, size)) return not_a_number();
  const std::size_t p = static_cast<std::size_t>(at);
  switch (type) {
    case kByte:
      return number(r.u8(p));
    case kSByte:
      return number(static_cast<std::int8_t>(r.u8(p)));
    case kShort:
      return number(r.u16(p));
    case kSShort:
      return number(static_cast<std::int16_t>(r.u16(p)));
    case kLong:
      return number(r.u32(p));
    case kSLong:
      return number(static_cast<std::int32_t>(r.u32(p)));
    case kRational:
      // Kept as a pair, so that a zero denominator is preserved in the tag and judged only in
      // value_of.
      return TiffTagValue{TiffValueKind::rational, double(r.u32(p)), double(r.u32(p + 4))};
    case kSRational:
      return TiffTagValue{TiffValueKind::rational, double(static_cast<std::int32_t>(r.u32(p))),
                          double(static_cast<std::int32_t>(r.u32(p + 4)))};
    case kFloat:
      return number(std::bit_cast<float>(r.u32(p)));
    case kDouble:
      return number(std::bit_cast<double>(r.u64(p)));
    default:  // ASCII, UNDEFINED
      return not_a_number();
  }
}

std::optional<double> value_of(const TiffTagValue& value) {
  switch (value.kind) {
    case TiffValueKind::rational:
      if (value.denominator == 0.0) return std::nullopt;
      return value.numerator / value.denominator;
    case TiffValueKind::number:
      return value.numerator;
    case TiffValueKind::not_a_number:
      break;
  }
  return std::nullopt;
}

}  // namespace

RawTiffResolution read_raw_tiff_resolution(Bytes data) {
  RawTiffResolution raw;
  const Reader r(data);
  if (!r.has(0, 8)) return raw;
  const std::uint32_t ifd = r.u32(4);
  if (!r.has(ifd, 2)) return raw;
  const std::uint16_t entries = r.u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // With the directory at 8, entry 2 starts at 8 + 2 + 24 = 34; 64 bits keep a directory offset
    // near 4 GiB from wrapping.
    const std::uint64_t entry = std::uint64_t{ifd} + 2 + 12 * std::uint64_t{i};
    if (!r.has(entry, 12)) break;
    const std::size_t at = static_cast<std::size_t>(entry);
    std::optional<TiffTagValue>* slot = nullptr;
    switch (r.u16(at)) {
      case kXResolution:
        slot = &raw.x_resolution;
        break;
      case kYResolution:
        slot = &raw.y_resolution;
        break;
      case kResolutionUnit:
        slot = &raw.resolution_unit;
        break;
      default:
        continue;
    }
    // An unreadable first entry fills the slot as not_a_number too, so a later good duplicate is
    // not used.
    if (!*slot) *slot = entry_value(r, at);  // the first of repeated entries counts
  }
  return raw;
}

TiffResolutionTags public_tiff_tags(const RawTiffResolution& raw) {
  TiffResolutionTags tags;
  tags.x_resolution = raw.x_resolution;
  tags.y_resolution = raw.y_resolution;
  if (raw.resolution_unit) {
    std::optional<double> unit = value_of(*raw.resolution_unit);
    // The range test comes before the cast because converting an out-of-range double is undefined.
    // A rational 4/2 passes as 2, while 2.5 leaves the unit unset.
    if (unit && *unit >= 0 && *unit <= 65535 && *unit == std::floor(*unit)) {
      tags.resolution_unit = static_cast<std::uint16_t>(*unit);
    }
  }
  return tags;
}

std::optional<Dpi> tiff_declared_dpi(const RawTiffResolution& raw) {
  // A missing resolution tag counts as 1; one that holds no usable number
  // (a zero denominator included) leaves the resolution undeclared.
  const std::optional<double> x = raw.x_resolution ? value_of(*raw.x_resolution) : 1.0;
  const std::optional<double> y = raw.y_resolution ? value_of(*raw.y_resolution) : 1.0;
  if (!x || !y || *x == 0.0 || *y == 0.0) return std::nullopt;
  double factor = 1.0;
  if (raw.resolution_unit) {
    const std::optional<double> unit = value_of(*raw.resolution_unit);
    // Unit 3 counts per centimetre: 100 becomes 254 dpi. With no unit tag the values pass
    // unscaled, as for unit 2; an unreadable unit compares unequal to 2.0 and leaves the
    // resolution undeclared.
    if (unit == 3.0) {
      factor = 2.54;
    } else if (unit != 2.0) {
      return std::nullopt;
    }
  }
  return Dpi{*x * factor, *y * factor};
}

}  // namespace orvelin::codec
