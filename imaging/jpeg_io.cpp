/*
 * Reads and writes JPEG through libjpeg, turning its C error jumps into C++ exceptions. Each plain
 * function that drives the library arms setjmp and returns false after a jump; its C++ caller then
 * throws. For reading, JpegReader parses the header when constructed, and header() applies the
 * size check before read_pixels() allocates. For writing, encode_jpeg() sets up a destination
 * whose callbacks hand the sink one block at a time, and an exception from the sink is kept until
 * the library has been left.
 */
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// jerror.h needs the settings of jpeglib.h.
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "imaging/codec_internal.h"
#include "imaging/image_encode.h"

namespace orvelin {
namespace {

// libjpeg reports errors by longjmp. The functions that call into libjpeg
// below hold only plain C data, so the jump skips no destructor; the message
// is copied into a C buffer and thrown once the jump has landed.
struct JpegError {
  // Must stay the first member: on_jpeg_error casts libjpeg's pointer to it back to the whole
  // JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings that mean the pixels are missing or wrong; libjpeg would go on
// and fill the picture with grey, which would pass a damaged file as good.
constexpr int kFatalWarnings[] = {JWRN_JPEG_EOF,         JWRN_HIT_MARKER,  JWRN_HUFF_BAD_CODE,
                                  JWRN_ARITH_BAD_CODE,   JWRN_MUST_RESYNC, JWRN_NOT_SEQUENTIAL,
                                  JWRN_BOGUS_PROGRESSION};

// Takes the place of libjpeg's own handler, so warnings outside kFatalWarnings are passed over
// without a word on standard error.
void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  const int code = cinfo->err->msg_code;
  if (std::find(std::begin(kFatalWarnings), std::end(kFatalWarnings), code) != std::end(kFatalWarnings)) {
    on_jpeg_error(cinfo);
  }
}

// ---- Reading ----------------------------------------------------------------

struct JpegDecoder {
  // Points into `error` below once jpeg_start has run, so a JpegDecoder must not be copied or
  // moved after that.
  jpeg_decompress_struct cinfo;
  JpegError error;
  bool created;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool jpeg_start(JpegDecoder* d, const std::uint8_t* data, std::size_t size) {
  // The error manager goes in first, since creating the decompressor can already fail; creation
  // clears the struct but keeps `err`.
  d->cinfo.err = jpeg_std_error(&d->error.manager);
  d->error.manager.error_exit = on_jpeg_error;
  d->error.manager.emit_message = on_jpeg_message;
  if (setjmp(d->error.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  // Asked for before the header is read, as libjpeg otherwise skips APP1, where Exif lives. 0xffff
  // keeps a marker of any length whole.
  jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&d->cinfo, TRUE);
  return true;
}

bool jpeg_read_pixels(JpegDecoder* d, J_COLOR_SPACE space, std::uint8_t* out, std::size_t stride) {
  // The jump point set in jpeg_start died when that function returned, so this one needs its own.
  if (setjmp(d->error.jump)) return false;
  d->cinfo.out_color_space = space;
  jpeg_start_decompress(&d->cinfo);
  if (d->cinfo.output_components != 4) {
    std::snprintf(d->error.message, sizeof d->error.message, "unexpected number of colour components");
    return false;
  }
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(d->cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
  }
  // Reads on to the end-of-image marker, so data that stops right after the last row still raises
  // JWRN_JPEG_EOF and fails.
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

class JpegReader {
 public:
  JpegReader(codec::Bytes data, const std::string& name) : name_(name) {
    if (!jpeg_start(&d_, data.data(), data.size())) fail();
  }

  codec::HeaderInfo header() const {
    codec::check_pixel_limit(name_, d_.cinfo.image_width, d_.cinfo.image_height);
    codec::HeaderInfo header;
    header.width = d_.cinfo.image_width;
    header.height = d_.cinfo.image_height;
    header.declared_dpi = declared_dpi();
    return header;
  }

  RgbaImage read_pixels(const codec::HeaderInfo& header) {
    RgbaImage image(static_cast<int>(header.width), static_cast<int>(header.height));
    const J_COLOR_SPACE stored = d_.cinfo.jpeg_color_space;
    // libjpeg converts YCCK to CMYK but not CMYK to RGB, so that last step is done here. Both
    // outputs take four bytes a pixel, which lets CMYK be decoded into the RGBA buffer and
    // converted in place.
    const bool cmyk = stored == JCS_CMYK || stored == JCS_YCCK;
    if (!jpeg_read_pixels(&d_, cmyk ? JCS_CMYK : JCS_EXT_RGBA, image.pixels.data(), image.row_bytes()))
      fail();
    if (cmyk) cmyk_to_rgba(image);
    return image;
  }

 private:
  [[noreturn]] void fail() const { codec::fail_decode(name_, d_.error.message); }

  std::optional<Dpi> declared_dpi() const {
    const jpeg_decompress_struct& c = d_.cinfo;
    // JFIF wins over Exif when it names a unit; with unit 0 it gives only an aspect ratio, and the
    // search goes on to Exif.
    if (c.saw_JFIF_marker && c.density_unit == 1) return Dpi{double(c.X_density), double(c.Y_density)};
    // Dots per centimetre: 118 becomes 299.72 per inch.
    if (c.saw_JFIF_marker && c.density_unit == 2) return Dpi{c.X_density * 2.54, c.Y_density * 2.54};
    static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
      if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kExif &&
          std::memcmp(m->data, kExif, sizeof kExif) == 0) {
        return codec::exif_declared_dpi(codec::Bytes(m->data, m->data_length));
      }
    }
    return std::nullopt;
  }

  // Adobe's writers store CMYK inverted (0 is full ink), and so do nearly all
  // CMYK JPEGs in circulation; others hold ink amounts as they are.
  void cmyk_to_rgba(RgbaImage& image) const {
    const bool inverted = d_.cinfo.saw_Adobe_marker;
    for (std::uint8_t* p = image.pixels.data(); p != image.pixels.data() + image.pixels.size(); p += 4) {
      unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      // From here on 255 means no ink and 0 means full ink in all four values.
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      // With c = 200 and k = 128, (25,600 + 127) / 255 gives 100; k = 0 gives black whatever the
      // colour.
      p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
      p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
      p[3] = 255;
    }
  }

  // A reference, so the string passed in must outlive the reader.
  const std::string& name_;
  JpegDecoder d_{};
};

// ---- Writing ----------------------------------------------------------------

constexpr std::size_t kOutputBlock = std::size_t{1} << 20;

struct JpegSinkTarget {
  jpeg_destination_mgr manager;
  std::uint8_t* buffer;
  const ByteSink* sink;
  std::exception_ptr* sink_error;
  JpegError* error;
};

// The sink may throw; the failure is kept for the caller and libjpeg is left
// by the error jump, so no exception crosses libjpeg's C frames.
bool pass_to_sink(JpegSinkTarget* target, std::size_t size) {
  try {
    (*target->sink)(std::span<const std::uint8_t>(target->buffer, size));
    return true;
  } catch (...) {
    *target->sink_error = std::current_exception();
    // Returning lets the handler end first, so the caller's longjmp does not leave a live catch
    // block.
    return false;
  }
}

void on_init_destination(j_compress_ptr cinfo) {
  auto* target = reinterpret_cast<JpegSinkTarget*>(cinfo->dest);
  target->manager.next_output_byte = target->buffer;
  target->manager.free_in_buffer = kOutputBlock;
}

boolean on_empty_output_buffer(j_compress_ptr cinfo) {
  auto* target = reinterpret_cast<JpegSinkTarget*>(cinfo->dest);
  // libjpeg calls this when the buffer is full and wants all of it written, so the whole block
  // goes out and free_in_buffer is not consulted.
  if (!pass_to_sink(target, kOutputBlock)) std::longjmp(target->error->jump, 1);
  on_init_destination(cinfo);
  return TRUE;
}

void on_term_destination(j_compress_ptr cinfo) {
  auto* target = reinterpret_cast<JpegSinkTarget*>(cinfo->dest);
  // With 1,048,000 bytes still free, the last 576 go out. A buffer that was only just emptied
  // gives the sink an empty span.
  if (!pass_to_sink(target, kOutputBlock - target->manager.free_in_buffer))
    std::longjmp(target->error->jump, 1);
}

struct JpegEncoder {
  jpeg_compress_struct cinfo;
  JpegError error;
  JpegSinkTarget target;
  bool created;
  ~JpegEncoder() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

struct JpegDensity {
  int unit;
  unsigned x;
  unsigned y;
};

bool jpeg_write_all(JpegEncoder* e, const std::uint8_t* pixels, int width, int height, JpegDensity density) {
  e->cinfo.err = jpeg_std_error(&e->error.manager);
  e->error.manager.error_exit = on_jpeg_error;
  e->error.manager.emit_message = on_jpeg_message;
  if (setjmp(e->error.jump)) return false;
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  e->target.manager.init_destination = on_init_destination;
  e->target.manager.empty_output_buffer = on_empty_output_buffer;
  e->target.manager.term_destination = on_term_destination;
  // Set after jpeg_create_compress, which clears the struct and would wipe `dest`.
  e->cinfo.dest = &e->target.manager;
  e->cinfo.image_width = static_cast<JDIMENSION>(width);
  e->cinfo.image_height = static_cast<JDIMENSION>(height);
  e->cinfo.input_components = 4;
  e->cinfo.in_color_space = JCS_EXT_RGBA;  // the alpha byte is skipped
  jpeg_set_defaults(&e->cinfo);
  e->cinfo.write_JFIF_header = TRUE;
  // Must follow jpeg_set_defaults, which resets the density to no unit and 1:1.
  e->cinfo.density_unit = static_cast<UINT8>(density.unit);
  e->cinfo.X_density = static_cast<UINT16>(density.x);
  e->cinfo.Y_density = static_cast<UINT16>(density.y);
  jpeg_start_compress(&e->cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(e->cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  return true;
}

// Dots per inch rounded half to even, or nothing when JFIF cannot hold it.
std::optional<unsigned> jfif_density(double dpi) {
  // In the default rounding mode 72.5 becomes 72 and 73.5 becomes 74; 65,535.5 becomes 65,536 and
  // is refused. NaN fails the range test below.
  const double value = std::nearbyint(dpi);
  if (!(value >= 0.0 && value <= 65535.0)) return std::nullopt;
  return static_cast<unsigned>(value);
}

}  // namespace

namespace codec {

HeaderInfo read_jpeg_header(Bytes data, const std::string& name) { return JpegReader(data, name).header(); }

RgbaImage decode_jpeg(Bytes data, const std::string& name) {
  JpegReader reader(data, name);
  return reader.read_pixels(reader.header());
}

}  // namespace codec

void encode_jpeg(const RgbaImage& image, Dpi dpi, const ByteSink& sink) {
  // The writer walks a raw pointer by width and height, so the buffer has to be exactly that size
  // or rows would be read past its end.
  if (image.empty() || image.pixels.size() != image.row_bytes() * static_cast<std::size_t>(image.height)) {
    throw ImageEncodeError("cannot encode an empty or malformed image as JPEG");
  }
  JpegDensity density{0, 1, 1};  // no unit, square pixels: the resolution left out
  std::optional<unsigned> x = jfif_density(dpi.x);
  std::optional<unsigned> y = jfif_density(dpi.y);
  if (x && y) density = JpegDensity{1, *x, *y};

  std::vector<std::uint8_t> buffer(kOutputBlock);
  std::exception_ptr sink_error;
  JpegEncoder encoder{};
  encoder.target.buffer = buffer.data();
  encoder.target.sink = &sink;
  encoder.target.sink_error = &sink_error;
  encoder.target.error = &encoder.error;
  const bool ok = jpeg_write_all(&encoder, image.pixels.data(), image.width, image.height, density);
  // Checked before `ok`: a sink failure also returns false, but with no libjpeg message to report.
  if (sink_error) std::rethrow_exception(sink_error);
  if (!ok) throw ImageEncodeError(std::string("cannot encode JPEG: ") + encoder.error.message);
}

}  // namespace orvelin
