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
#include <memory>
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

// Only the first APP1 block that holds EXIF data is of use; it is kept here
// (at most 65533 bytes), every other APP1 marker skipped unread, however many
// a file holds.
struct ExifBlock {
  std::uint8_t bytes[65533];
  std::size_t size;
  bool found;
};

// libjpeg reads the file through this source manager; like its own file
// source, it ends data that stops early with a fake end-of-image marker after
// a warning, which on_jpeg_message turns into an error.
struct JpegInput {
  jpeg_source_mgr manager;  // first, so that the manager's address is the input's
  codec::BufferedSource input;
  ExifBlock exif;
};

void on_init_source(j_decompress_ptr) {}

boolean on_fill_input_buffer(j_decompress_ptr cinfo) {
  auto* in = reinterpret_cast<JpegInput*>(cinfo->src);
  if (!in->input.refill()) {
    static const JOCTET kEndOfImage[] = {0xff, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    in->manager.next_input_byte = kEndOfImage;
    in->manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
  }
  in->manager.next_input_byte = in->input.buffer;
  in->manager.bytes_in_buffer = in->input.end;
  return TRUE;
}

void on_skip_input_data(j_decompress_ptr cinfo, long count) {
  auto* in = reinterpret_cast<JpegInput*>(cinfo->src);
  if (count <= 0) return;
  const std::size_t buffered = in->manager.bytes_in_buffer;
  if (static_cast<unsigned long>(count) <= buffered) {
    in->manager.next_input_byte += count;
    in->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
    return;
  }
  // Past what is buffered: the next refill reads from beyond the skipped bytes.
  in->input.begin = in->input.end;
  in->input.skip(static_cast<std::uint64_t>(count) - buffered);
  in->manager.bytes_in_buffer = 0;
}

void on_term_source(j_decompress_ptr) {}

struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  JpegError error;
  JpegInput input;
  bool created;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

int next_marker_byte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0) (*src->fill_input_buffer)(cinfo);
  --src->bytes_in_buffer;
  return GETJOCTET(*src->next_input_byte++);
}

boolean on_app1_marker(j_decompress_ptr cinfo) {
  ExifBlock& exif = reinterpret_cast<JpegInput*>(cinfo->src)->exif;
  long length = next_marker_byte(cinfo) << 8;
  length += next_marker_byte(cinfo);
  length -= 2;
  if (length <= 0) return TRUE;
  static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.found || length < static_cast<long>(sizeof kExif)) {
    (*cinfo->src->skip_input_data)(cinfo, length);
    return TRUE;
  }
  const std::size_t size = static_cast<std::size_t>(length);
  for (std::size_t i = 0; i < size; ++i) exif.bytes[i] = static_cast<std::uint8_t>(next_marker_byte(cinfo));
  if (std::memcmp(exif.bytes, kExif, sizeof kExif) == 0) exif.size = size, exif.found = true;
  return TRUE;
}

bool jpeg_start(JpegDecoder* d, codec::ByteSource* source) {
  d->cinfo.err = jpeg_std_error(&d->error.manager);
  d->error.manager.error_exit = on_jpeg_error;
  d->error.manager.emit_message = on_jpeg_message;
  if (setjmp(d->error.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->input.input.source = source;
  d->input.manager.init_source = on_init_source;
  d->input.manager.fill_input_buffer = on_fill_input_buffer;
  d->input.manager.skip_input_data = on_skip_input_data;
  d->input.manager.resync_to_restart = jpeg_resync_to_restart;
  d->input.manager.term_source = on_term_source;
  d->cinfo.src = &d->input.manager;
  jpeg_set_marker_processor(&d->cinfo, JPEG_APP0 + 1, on_app1_marker);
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
  JpegReader(codec::ByteSource& source, const std::string& name)
      : name_(name), d_(std::make_unique<JpegDecoder>()) {
    if (!jpeg_start(d_.get(), &source)) fail();
  }

  codec::HeaderInfo header() const {
    codec::check_pixel_limit(name_, d_->cinfo.image_width, d_->cinfo.image_height);
    codec::HeaderInfo header;
    header.width = d_->cinfo.image_width;
    header.height = d_->cinfo.image_height;
    header.declared_dpi = declared_dpi();
    return header;
  }

  RgbaImage read_pixels(const codec::HeaderInfo& header) {
    RgbaImage image(static_cast<int>(header.width), static_cast<int>(header.height));
    const J_COLOR_SPACE stored = d_->cinfo.jpeg_color_space;
    const bool cmyk = stored == JCS_CMYK || stored == JCS_YCCK;
    if (!jpeg_read_pixels(d_.get(), cmyk ? JCS_CMYK : JCS_EXT_RGBA, image.pixels.data(), image.row_bytes()))
      fail();
    if (cmyk) cmyk_to_rgba(image);
    return image;
  }

 private:
  [[noreturn]] void fail() const { codec::fail_decode(name_, d_->error.message); }

  std::optional<Dpi> declared_dpi() const {
    const jpeg_decompress_struct& c = d_->cinfo;
    if (c.saw_JFIF_marker && c.density_unit == 1) return Dpi{double(c.X_density), double(c.Y_density)};
    if (c.saw_JFIF_marker && c.density_unit == 2) return Dpi{c.X_density * 2.54, c.Y_density * 2.54};
    const ExifBlock& exif = d_->input.exif;
    if (exif.found) return codec::exif_declared_dpi(codec::Bytes(exif.bytes, exif.size));
    return std::nullopt;
  }

  // Every CMYK JPEG is taken as Adobe's writers store it, inverted (0 is full
  // ink), with or without their marker: nearly all CMYK JPEGs in circulation
  // are. So red is (255 - cyan ink) * (255 - black ink) / 255, rounded.
  static void cmyk_to_rgba(RgbaImage& image) {
    for (std::uint8_t* p = image.pixels.data(); p != image.pixels.data() + image.pixels.size(); p += 4) {
      const unsigned k = p[3];
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>((p[i] * k + 127) / 255);
      p[3] = 255;
    }
  }

  const std::string& name_;
  std::unique_ptr<JpegDecoder> d_;  // libjpeg keeps addresses inside it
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

HeaderInfo read_jpeg_header(ByteSource& source, const std::string& name) {
  return JpegReader(source, name).header();
}

RgbaImage decode_jpeg(ByteSource& source, const std::string& name) {
  JpegReader reader(source, name);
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
