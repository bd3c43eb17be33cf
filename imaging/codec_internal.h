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

// Where the codecs read a file's bytes from: memory, or an open file read at
// offsets, so that no file is held whole in memory. Reads never throw, since
// the codecs make them from inside the C libraries' callbacks.
class ByteSource {
 public:
  explicit ByteSource(std::uint64_t size) : size_(size) {}
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // The size when the file was opened: a file that grows later is read up to
  // here, one that shrinks ends early.
  std::uint64_t size() const { return size_; }
  // Copies up to `length` bytes from `offset` into `out` and says how many:
  // fewer at the end of the data, or after a failed read (see read_error).
  virtual std::size_t read(std::uint64_t offset, void* out, std::size_t length) noexcept = 0;
  // The whole content when it is in memory anyway; empty for a file.
  virtual std::optional<Bytes> in_memory() const noexcept { return std::nullopt; }
  // The errno of the first read that failed; 0 when none has.
  int read_error() const { return read_error_; }

 protected:
  void note_read_error(int error) noexcept {
    if (read_error_ == 0) read_error_ = error;
  }

 private:
  std::uint64_t size_;
  int read_error_ = 0;
};

// Sequential reads through a buffer, for the decoders that stream (libpng,
// libjpeg). Plain data with no destructor, so that their long jumps may
// leave it behind.
struct BufferedSource {
  ByteSource* source;
  std::uint64_t next;  // where the next refill reads from
  std::size_t begin;   // the unread bytes are buffer[begin, end)
  std::size_t end;
  std::uint8_t buffer[std::size_t{1} << 16];

  // Reads the next piece into the buffer; false at the end of the data.
  bool refill() noexcept {
    begin = 0;
    end = source->read(next, buffer, sizeof buffer);
    next += end;
    return end > 0;
  }
  // Leaves `count` bytes unread; false when the data ends before them.
  bool skip(std::uint64_t count) noexcept {
    const std::size_t buffered = end - begin;
    if (count <= buffered) {
      begin += static_cast<std::size_t>(count);
      return true;
    }
    begin = end;
    next += count - buffered;
    return next <= source->size();
  }
};

// What a codec reads from a file before any pixel is decoded.
struct HeaderInfo {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<Dpi> declared_dpi;
  std::optional<TiffResolutionTags> tiff_tags;
};

// Each reader checks the size against the decoder limit as soon as it knows
// it, before any pixel memory exists. `name` only labels error messages.
HeaderInfo read_png_header(ByteSource& source, const std::string& name);
RgbaImage decode_png(ByteSource& source, const std::string& name);
HeaderInfo read_jpeg_header(ByteSource& source, const std::string& name);
RgbaImage decode_jpeg(ByteSource& source, const std::string& name);
HeaderInfo read_tiff_header(ByteSource& source, const std::string& name);
RgbaImage decode_tiff(ByteSource& source, const std::string& name);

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

// Classic TIFF and BigTIFF; a header or directory that cannot be read gives
// no tags.
RawTiffResolution read_raw_tiff_resolution(ByteSource& source);
TiffResolutionTags public_tiff_tags(const RawTiffResolution& raw);
// The resolution a TIFF file declares from its raw tags; empty when a value
// is 0, has a zero denominator or is no number, or the unit is not 2 or 3.
std::optional<Dpi> tiff_declared_dpi(const RawTiffResolution& raw);

}  // namespace orvelin::codec
