#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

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
  kIfd,
  kLong8 = 16,  // the 64-bit types of BigTIFF
  kSLong8,
  kIfd8,
};

// Bytes per value of the TIFF and BigTIFF types; 0 for types we do not know.
std::size_t type_size(std::uint16_t type) {
  static constexpr std::size_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

// Where a directory's entries keep their parts: a classic TIFF's entry has 12
// bytes with a 4-byte count and value field, a BigTIFF's 20 with 8-byte ones.
struct Layout {
  bool big;
  std::size_t entry_size() const { return big ? 20 : 12; }
  std::size_t field_size() const { return big ? 8 : 4; }
};

// Reads the few bytes the tags need at their offsets, in the file's byte
// order.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source) {}
  // Reads `length` (at most 8) bytes at `offset`; false when the data ends first.
  bool fetch(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
    return source_.read(offset, out, length) == length;
  }
  void set_little_endian(bool little) { little_ = little; }
  std::uint16_t u16(const std::uint8_t* b) const {
    return little_ ? static_cast<std::uint16_t>(b[0] | b[1] << 8)
                   : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  }
  std::uint32_t u32(const std::uint8_t* b) const {
    const std::uint32_t a = u16(b), c = u16(b + 2);
    return little_ ? (c << 16 | a) : (a << 16 | c);
  }
  std::uint64_t u64(const std::uint8_t* b) const {
    const std::uint64_t a = u32(b), c = u32(b + 4);
    return little_ ? (c << 32 | a) : (a << 32 | c);
  }

 private:
  ByteSource& source_;
  bool little_ = true;
};

TiffTagValue not_a_number() { return TiffTagValue{TiffValueKind::not_a_number, 0.0, 1.0}; }
TiffTagValue number(double value) {
  // A NaN would slip past the later zero tests, since it compares unequal to everything.
  if (std::isnan(value)) return not_a_number();
  return TiffTagValue{TiffValueKind::number, value, 1.0};
}

// The first value of a directory entry.
TiffTagValue entry_value(const Reader& r, Layout layout, const std::uint8_t* entry) {
  const std::uint16_t type = r.u16(entry + 2);
  const std::uint64_t count = layout.big ? r.u64(entry + 4) : r.u32(entry + 4);
  const std::uint8_t* field = entry + 4 + layout.field_size();
  const std::size_t size = type_size(type);
  if (count == 0 || size == 0) return not_a_number();
  // Values that fit in the entry's value field sit there.
  std::uint8_t value[8];
  if (count > layout.field_size() / size) {
    if (!r.fetch(layout.big ? r.u64(field) : r.u32(field), size, value)) return not_a_number();
  } else {
    std::memcpy(value, field, size);
  }
  const std::uint8_t* p = value;
  switch (type) {
    case kByte:
      return number(p[0]);
    case kSByte:
      return number(static_cast<std::int8_t>(p[0]));
    case kShort:
      return number(r.u16(p));
    case kSShort:
      return number(static_cast<std::int16_t>(r.u16(p)));
    case kLong:
      return number(r.u32(p));
    case kSLong:
      return number(static_cast<std::int32_t>(r.u32(p)));
    case kRational:
      return TiffTagValue{TiffValueKind::rational, double(r.u32(p)), double(r.u32(p + 4))};
    case kSRational:
      return TiffTagValue{TiffValueKind::rational, double(static_cast<std::int32_t>(r.u32(p))),
                          double(static_cast<std::int32_t>(r.u32(p + 4)))};
    case kFloat:
      return number(std::bit_cast<float>(r.u32(p)));
    case kDouble:
      return number(std::bit_cast<double>(r.u64(p)));
    case kLong8:
      return number(static_cast<double>(r.u64(p)));
    case kSLong8:
      return number(static_cast<double>(static_cast<std::int64_t>(r.u64(p))));
    default:  // ASCII, UNDEFINED, offsets of directories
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

RawTiffResolution read_raw_tiff_resolution(ByteSource& source) {
  RawTiffResolution raw;
  Reader r(source);
  std::uint8_t head[16];
  if (!r.fetch(0, 8, head)) return raw;
  r.set_little_endian(head[0] == 'I');
  const Layout layout{r.u16(head + 2) == 43};
  std::uint64_t ifd = 0;
  std::uint64_t count = 0;
  std::uint8_t count_bytes[8];
  if (layout.big) {
    // After the version: the size of an offset (8) and a 0, then the offset.
    if (!r.fetch(8, 8, head + 8) || r.u16(head + 4) != 8 || r.u16(head + 6) != 0) return raw;
    ifd = r.u64(head + 8);
    if (!r.fetch(ifd, 8, count_bytes)) return raw;
    count = r.u64(count_bytes);
    ifd += 8;
  } else {
    ifd = r.u32(head + 4);
    if (!r.fetch(ifd, 2, count_bytes)) return raw;
    count = r.u16(count_bytes);
    ifd += 2;
  }
  // The whole directory in one read (libtiff refuses one of more than 4096
  // entries); entries cut off by the end of the file are left out.
  const std::size_t entry_size = layout.entry_size();
  std::vector<std::uint8_t> entries(std::min<std::uint64_t>(count, 65535) * entry_size);
  entries.resize(source.read(ifd, entries.data(), entries.size()) / entry_size * entry_size);
  for (std::size_t at = 0; at < entries.size(); at += entry_size) {
    const std::uint8_t* entry = entries.data() + at;
    std::optional<TiffTagValue>* slot = nullptr;
    switch (r.u16(entry)) {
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
    if (!*slot) *slot = entry_value(r, layout, entry);  // the first of repeated entries counts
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
