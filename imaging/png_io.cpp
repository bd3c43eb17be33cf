#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/codec_internal.h"
#include "imaging/image_encode.h"
#include "imaging/png_deflate.h"

namespace orvelin {
namespace {

// ---- Reading ----------------------------------------------------------------
// libpng reports errors by longjmp. The functions that call into libpng below
// hold only plain C data, so the jump skips no destructor; the message is
// copied into a C buffer and thrown as an exception once the jump has landed.

struct PngSource {
  codec::BufferedSource input;
  char message[256];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}  // warnings leave the pixels usable

void read_from_source(png_structp png, png_bytep out, std::size_t length) {
  codec::BufferedSource& input = static_cast<PngSource*>(png_get_io_ptr(png))->input;
  while (length > 0) {
    if (input.begin == input.end && !input.refill()) png_error(png, "the file ends early (truncated data)");
    const std::size_t n = std::min(length, input.end - input.begin);
    std::memcpy(out, input.buffer + input.begin, n);
    input.begin += n, out += n, length -= n;
  }
}

// Every ancillary chunk libpng knows, bar tRNS and pHYs.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0cICP\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
    "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt\0";
constexpr int kSkippedChunkCount = (sizeof kSkippedChunks - 1) / 5;

struct PngHeaderFields {
  png_uint_32 width;
  png_uint_32 height;
  int has_phys;
  png_uint_32 phys_x;
  png_uint_32 phys_y;
  int phys_unit;
};

bool png_read_header_fields(png_structp png, png_infop info, PngHeaderFields* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->has_phys = png_get_pHYs(png, info, &out->phys_x, &out->phys_y, &out->phys_unit) != 0;
  return true;
}

// Where decoded rows go. The image's memory is made ready on another thread
// while the first rows are inflated (zero-filling a large image costs about a
// sixth of its decoding, nearly all of it page faults); rows decoded before it
// is ready land in `scratch` and are copied over afterwards.
struct RowTargets {
  enum : int { pending, ready, failed };
  std::atomic<int> state;
  std::uint8_t* image;  // the first row of the image, once ready
  std::uint8_t* scratch;
  std::size_t scratch_rows;
  std::size_t row_bytes;
  std::size_t height;
  std::size_t rows_in_scratch;
};

constexpr std::size_t kScratchBytes = std::size_t{64} << 20;

// Straight-alpha RGBA at 8 bits: palette and low-depth grey expanded, tRNS
// turned into alpha, 16 bits scaled (not truncated), grey copied to all three
// colour bands, opaque alpha added where the file has none. No gamma.
bool png_read_rgba_rows(png_structp png, png_infop info, RowTargets* targets) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != targets->row_bytes)
    png_error(png, "unexpected row layout after conversion to RGBA");
  int state = targets->state.load(std::memory_order_acquire);
  // An interlaced image is put together over several passes, so it needs its
  // final rows from the start.
  for (std::size_t y = 0; y < targets->height && passes == 1; ++y) {
    if (state == RowTargets::pending && y >= targets->scratch_rows) {
      targets->state.wait(RowTargets::pending, std::memory_order_acquire);
      state = targets->state.load(std::memory_order_acquire);
    }
    if (state == RowTargets::failed) png_error(png, "out of memory");
    if (state == RowTargets::pending) {
      targets->rows_in_scratch = y + 1;
      png_read_row(png, targets->scratch + y * targets->row_bytes, nullptr);
    } else {
      png_read_row(png, targets->image + y * targets->row_bytes, nullptr);
    }
  }
  if (passes > 1) {
    targets->state.wait(RowTargets::pending, std::memory_order_acquire);
    if (targets->state.load(std::memory_order_acquire) == RowTargets::failed) png_error(png, "out of memory");
    for (int pass = 0; pass < passes; ++pass)
      for (std::size_t y = 0; y < targets->height; ++y)
        png_read_row(png, targets->image + y * targets->row_bytes, nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

class PngReader {
 public:
  PngReader(codec::ByteSource& source, const std::string& name) : name_(name) {
    source_ = std::make_unique<PngSource>();
    source_->input.source = &source;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, source_.get(), on_png_error, on_png_warning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!info_) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      codec::fail_decode(name_, "out of memory");
    }
    png_set_read_fn(png_, source_.get(), read_from_source);
    // The pixel limit below is the one that counts, not libpng's side limits.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Only the pixels, the palette, tRNS and pHYs matter here. Skipping the
    // other chunks unread also keeps a chunk that claims a gigabyte from
    // having that much memory allocated for it.
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }

  codec::HeaderInfo read_header() {
    PngHeaderFields fields{};
    if (!png_read_header_fields(png_, info_, &fields)) fail();
    codec::check_pixel_limit(name_, fields.width, fields.height);
    codec::HeaderInfo header;
    header.width = fields.width;
    header.height = fields.height;
    if (fields.has_phys && fields.phys_unit == PNG_RESOLUTION_METER) {
      header.declared_dpi = Dpi{fields.phys_x * 0.0254, fields.phys_y * 0.0254};
    }
    return header;
  }

  RgbaImage read_pixels(const codec::HeaderInfo& header) {
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    RowTargets targets{};
    targets.row_bytes = static_cast<std::size_t>(width) * 4;
    targets.height = static_cast<std::size_t>(height);
    targets.scratch_rows =
        std::min(targets.height, std::max<std::size_t>(1, kScratchBytes / targets.row_bytes));
    // Left uninitialised: only the rows decoded into it are touched.
    const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[targets.scratch_rows * targets.row_bytes]);
    targets.scratch = scratch.get();

    RgbaImage image;
    std::exception_ptr allocation_failure;
    bool ok = false;
    {
      std::jthread allocate([&] {
        try {
          image = RgbaImage(width, height);
          targets.image = image.pixels.data();
          targets.state.store(RowTargets::ready, std::memory_order_release);
        } catch (...) {
          allocation_failure = std::current_exception();
          targets.state.store(RowTargets::failed, std::memory_order_release);
        }
        targets.state.notify_all();
      });
      ok = png_read_rgba_rows(png_, info_, &targets);
    }
    if (allocation_failure) std::rethrow_exception(allocation_failure);
    if (!ok) fail();
    std::memcpy(image.pixels.data(), scratch.get(), targets.rows_in_scratch * targets.row_bytes);
    return image;
  }

 private:
  [[noreturn]] void fail() { codec::fail_decode(name_, source_->message); }

  const std::string& name_;
  std::unique_ptr<PngSource> source_;  // where libpng keeps its address
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// ---- Writing ----------------------------------------------------------------
// The container is written here; the filtered, deflated pixel rows come from
// png_deflate in pieces, each of which becomes one IDAT chunk.

void put_u32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

void write_chunk(const ByteSink& sink, const char (&type)[5], std::span<const codec::Bytes> parts) {
  std::size_t length = 0;
  for (codec::Bytes part : parts) length += part.size();
  std::uint8_t head[8];
  put_u32(head, static_cast<std::uint32_t>(length));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, head + 4, 4);
  sink(head);
  for (codec::Bytes part : parts) {
    if (part.empty()) continue;
    crc = crc32_z(crc, part.data(), part.size());
    sink(part);
  }
  std::uint8_t tail[4];
  put_u32(tail, static_cast<std::uint32_t>(crc));
  sink(tail);
}

// Pixels per metre for a pHYs axis, or nothing when the field cannot hold it.
std::optional<std::uint32_t> pixels_per_metre(double dpi) {
  const double value = std::floor(dpi / 0.0254 + 0.5);
  if (!(value >= 0.0 && value <= 2147483647.0)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

namespace codec {

HeaderInfo read_png_header(ByteSource& source, const std::string& name) {
  PngReader reader(source, name);
  return reader.read_header();
}

RgbaImage decode_png(ByteSource& source, const std::string& name) {
  PngReader reader(source, name);
  HeaderInfo header = reader.read_header();
  return reader.read_pixels(header);
}

}  // namespace codec

void encode_png(const RgbaImage& image, Dpi dpi, const ByteSink& sink) {
  if (image.empty() || image.pixels.size() != image.row_bytes() * static_cast<std::size_t>(image.height)) {
    throw ImageEncodeError("cannot encode an empty or malformed image as PNG");
  }
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  sink(kSignature);

  std::uint8_t ihdr[13];
  put_u32(ihdr, static_cast<std::uint32_t>(image.width));
  put_u32(ihdr + 4, static_cast<std::uint32_t>(image.height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // colour type: RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  const codec::Bytes ihdr_parts[] = {ihdr};
  write_chunk(sink, "IHDR", ihdr_parts);

  std::optional<std::uint32_t> x_ppm = pixels_per_metre(dpi.x);
  std::optional<std::uint32_t> y_ppm = pixels_per_metre(dpi.y);
  if (x_ppm && y_ppm) {
    std::uint8_t phys[9];
    put_u32(phys, *x_ppm);
    put_u32(phys + 4, *y_ppm);
    phys[8] = 1;  // unit: metre
    const codec::Bytes phys_parts[] = {phys};
    write_chunk(sink, "pHYs", phys_parts);
  }

  png_deflate::deflate_rows(image,
                            [&](std::span<const codec::Bytes> parts) { write_chunk(sink, "IDAT", parts); });
  write_chunk(sink, "IEND", {});
}

}  // namespace orvelin
