#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codec_internal.h"

namespace orvelin {
namespace {

// libtiff reads through the byte source and reports through these handlers
// instead of printing. The first error becomes the exception's reason; some
// decoders report damaged data only as warnings, so the first warning stands
// in when there is no error.
struct TiffSource {
  codec::ByteSource* source;
  toff_t pos;
  char error[512];
  char warning[512];
};

void keep_first(char (&slot)[512], const char* module, const char* format, va_list args) {
  if (slot[0] != '\0') return;
  char text[400];
  std::vsnprintf(text, sizeof text, format, args);
  if (module && *module) {
    std::snprintf(slot, sizeof slot, "%s: %s", module, text);
  } else {
    std::snprintf(slot, sizeof slot, "%s", text);
  }
}

int on_tiff_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  keep_first(static_cast<TiffSource*>(user_data)->error, module, format, args);
  return 1;  // handled: libtiff prints nothing
}

int on_tiff_warning(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  keep_first(static_cast<TiffSource*>(user_data)->warning, module, format, args);
  return 1;
}

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  if (size <= 0) return 0;
  const std::size_t n = source->source->read(source->pos, out, static_cast<std::size_t>(size));
  source->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->pos;
  if (whence == SEEK_END) base = source->source->size();
  if (offset > ~toff_t{0} - base) return static_cast<toff_t>(-1);
  source->pos = base + offset;
  return source->pos;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->source->size(); }

// Bytes already in memory are handed over as they are; a file is only read.
int tiff_map(thandle_t handle, void** base, toff_t* size) {
  const std::optional<codec::Bytes> bytes = static_cast<TiffSource*>(handle)->source->in_memory();
  if (!bytes) return 0;
  *base = const_cast<std::uint8_t*>(bytes->data());
  *size = bytes->size();
  return 1;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct TiffOptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct RgbaImageEnder {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// ---- Stored samples to RGBA -------------------------------------------------

enum class Alpha { none, straight, associated };

// 8-bit samples of a layout that is read directly.
struct SampleLayout {
  int colours = 0;            // 1 grey, 3 RGB, 4 CMYK
  Alpha alpha = Alpha::none;  // the sample after the colours, when there is one
  int samples = 0;            // a pixel's samples, extra ones included
  bool separate = false;      // one plane a sample
};

// channel[i] points at the first pixel's sample i (the colours, then alpha);
// the next pixel's is `step` bytes on.
using ConvertRow = void (*)(const std::uint8_t* const* channel, std::size_t step, std::uint32_t count,
                            std::uint8_t* out);

template <int Colours, Alpha A>
void convert_row(const std::uint8_t* const* channel, std::size_t step, std::uint32_t count,
                 std::uint8_t* out) {
  for (std::size_t at = 0; count > 0; --count, at += step, out += 4) {
    unsigned rgb[3];
    if constexpr (Colours == 1) {
      rgb[0] = rgb[1] = rgb[2] = channel[0][at];
    } else if constexpr (Colours == 3) {
      for (int i = 0; i < 3; ++i) rgb[i] = channel[i][at];
    } else {
      // Ink amounts: what the black ink leaves, less the colour ink's share
      // of it, rounded.
      const unsigned left = 255 - channel[3][at];
      for (int i = 0; i < 3; ++i) rgb[i] = left - (channel[i][at] * left + 127) / 255;
    }
    unsigned alpha = 255;
    if constexpr (A != Alpha::none) alpha = channel[Colours][at];
    if constexpr (A == Alpha::associated) {
      // Back to straight alpha, rounded down; nothing is left of the colour
      // of a transparent pixel.
      if (alpha == 0) rgb[0] = rgb[1] = rgb[2] = 0;
      if (alpha != 0 && alpha != 255)
        for (unsigned& c : rgb) c = std::min(255u, c * 255 / alpha);
    }
    out[0] = static_cast<std::uint8_t>(rgb[0]);
    out[1] = static_cast<std::uint8_t>(rgb[1]);
    out[2] = static_cast<std::uint8_t>(rgb[2]);
    out[3] = static_cast<std::uint8_t>(alpha);
  }
}

ConvertRow converter(const SampleLayout& layout) {
  switch (layout.colours) {
    case 1:
      return layout.alpha == Alpha::straight     ? convert_row<1, Alpha::straight>
             : layout.alpha == Alpha::associated ? convert_row<1, Alpha::associated>
                                                 : convert_row<1, Alpha::none>;
    case 3:
      return layout.alpha == Alpha::straight     ? convert_row<3, Alpha::straight>
             : layout.alpha == Alpha::associated ? convert_row<3, Alpha::associated>
                                                 : convert_row<3, Alpha::none>;
    default:
      return convert_row<4, Alpha::none>;
  }
}

class TiffReader {
 public:
  TiffReader(codec::ByteSource& source, const std::string& name) : name_(name), bytes_(source) {
    source_ = TiffSource{&source, 0, {}, {}};
    std::unique_ptr<TIFFOpenOptions, TiffOptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) codec::fail_decode(name_, "out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_tiff_error, &source_);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_tiff_warning, &source_);
    // "O": the strip and tile tables are read as far as the strips decoded
    // need, not whole at the open, where a directory could make libtiff hold
    // 20 bytes for each of the millions of strips it claims.
    tiff_.reset(TIFFClientOpenExt(name.c_str(), "rO", &source_, tiff_read, tiff_write, tiff_seek, tiff_close,
                                  tiff_size, tiff_map, tiff_unmap, options.get()));
    if (!tiff_) fail("cannot read the first directory");
  }
  // libtiff keeps the address of source_.
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  codec::HeaderInfo header() {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height);
    codec::check_pixel_limit(name_, width, height);
    codec::HeaderInfo header;
    header.width = width;
    header.height = height;
    const codec::RawTiffResolution raw = codec::read_raw_tiff_resolution(bytes_);
    header.declared_dpi = codec::tiff_declared_dpi(raw);
    header.tiff_tags = codec::public_tiff_tags(raw);
    return header;
  }

  RgbaImage read_pixels(const codec::HeaderInfo& header) {
    check_decode_buffer(header.width * header.height);
    RgbaImage image(static_cast<int>(header.width), static_cast<int>(header.height));
    if (const std::optional<SampleLayout> layout = direct_layout()) {
      read_direct(image, *layout);
    } else {
      read_through_rgba(image);
    }
    return image;
  }

 private:
  [[noreturn]] void fail(const char* fallback) {
    const char* reason = source_.error[0] ? source_.error : source_.warning[0] ? source_.warning : fallback;
    codec::fail_decode(name_, reason);
  }

  // libtiff decodes a whole strip or tile at a time (for separate planes,
  // one of each of up to four planes) into a buffer sized from the tags, which
  // a damaged directory can make gigabytes for a small picture. No layout we
  // convert stores more than 16 bytes a pixel; a tile may still be larger
  // than a small picture, hence the floor.
  void check_decode_buffer(std::uint64_t pixels) {
    TIFF* t = tiff_.get();
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    const std::uint64_t one = TIFFIsTiled(t) ? TIFFTileSize64(t) : TIFFStripSize64(t);
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? 4 : 1;
    const std::uint64_t allowed = std::max<std::uint64_t>(16 * pixels, std::uint64_t{64} << 20);
    if (one > allowed / planes) {
      codec::fail_decode(name_, "its " + std::string(TIFFIsTiled(t) ? "tiles" : "strips") + " of " +
                                    std::to_string(one) + " bytes are more than its pixels can fill");
    }
  }

  // 8-bit grey, RGB or CMYK, in strips or tiles, with contiguous or separate
  // planes: read as stored. libtiff's RGBA reader would premultiply straight
  // alpha (for RGB, not for grey) and lose the colour under it, and rounds
  // CMYK its own way.
  std::optional<SampleLayout> direct_layout() {
    TIFF* t = tiff_.get();
    std::uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, format = 0, compression = 0, inkset = 0;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
    // Old-style JPEG hands out its own colour layout.
    if (bits != 8 || format != SAMPLEFORMAT_UINT || compression == COMPRESSION_OJPEG) return std::nullopt;
    SampleLayout layout;
    if (photometric == PHOTOMETRIC_MINISBLACK) {
      layout.colours = 1;
    } else if (photometric == PHOTOMETRIC_RGB) {
      layout.colours = 3;
    } else if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK) {
      layout.colours = 4;
    } else {
      return std::nullopt;
    }
    // Samples beyond the colours without an ExtraSamples tag are left to libtiff.
    if (samples < layout.colours || samples - layout.colours != extra_count) return std::nullopt;
    // The first extra sample is alpha when the tag says so; anything else, an
    // extra sample of unspecified meaning included, is no alpha. CMYK opens
    // opaque.
    if (extra_count > 0 && extra && layout.colours != 4) {
      if (extra[0] == EXTRASAMPLE_UNASSALPHA) layout.alpha = Alpha::straight;
      if (extra[0] == EXTRASAMPLE_ASSOCALPHA) layout.alpha = Alpha::associated;
    }
    layout.samples = samples;
    layout.separate = planar == PLANARCONFIG_SEPARATE;
    return layout;
  }

  // Contiguous samples in strips are decoded a row at a time, so that a
  // compressed strip of the whole picture needs no buffer of its size; tiles
  // and separate planes a strip or tile at a time, of separate planes only
  // those of the colours and alpha.
  void read_direct(RgbaImage& image, const SampleLayout& layout) {
    TIFF* t = tiff_.get();
    const std::uint32_t width = static_cast<std::uint32_t>(image.width);
    const std::uint32_t height = static_cast<std::uint32_t>(image.height);
    const bool tiled = TIFFIsTiled(t);
    const ConvertRow convert = converter(layout);
    if (!tiled && !layout.separate) {
      const std::size_t step = static_cast<std::size_t>(layout.samples);
      const tmsize_t line_size = TIFFScanlineSize(t);
      if (line_size <= 0 || static_cast<std::uint64_t>(line_size) < std::uint64_t{width} * step)
        fail("cannot read the pixel data");
      std::vector<std::uint8_t> line(static_cast<std::size_t>(line_size));
      const std::uint8_t* channels[5];
      for (int c = 0; c < 5; ++c) channels[c] = line.data() + std::min<std::size_t>(c, step - 1);
      for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) fail("cannot read the pixel data");
        convert(channels, step, width, image.row(static_cast<int>(y)));
      }
      return;
    }
    std::uint32_t block_width = width, block_height = height;
    if (tiled) {
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &block_width);
      TIFFGetField(t, TIFFTAG_TILELENGTH, &block_height);
    } else {
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &block_height);
    }
    block_height = std::min(block_height, height);
    if (block_width == 0 || block_height == 0) fail("the strips or tiles have no size");
    const int planes = layout.separate ? layout.colours + (layout.alpha != Alpha::none) : 1;
    const std::size_t step = layout.separate ? 1 : layout.samples;  // from one pixel's sample to the next's
    const std::size_t row_stride = std::size_t{block_width} * step;
    const tmsize_t block_size = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    if (block_size <= 0 || static_cast<std::uint64_t>(block_size) < std::uint64_t{row_stride} * block_height)
      fail("cannot read the pixel data");
    std::vector<std::uint8_t> blocks[4];
    for (int plane = 0; plane < planes; ++plane) blocks[plane].resize(static_cast<std::size_t>(block_size));

    for (std::uint32_t y0 = 0; y0 < height; y0 += block_height) {
      const std::uint32_t rows = std::min(block_height, height - y0);
      for (std::uint32_t x0 = 0; x0 < width; x0 += block_width) {
        const std::uint32_t columns = std::min(block_width, width - x0);
        for (int plane = 0; plane < planes; ++plane) {
          const std::uint16_t sample = static_cast<std::uint16_t>(plane);
          const tmsize_t got = tiled ? TIFFReadEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, sample),
                                                           blocks[plane].data(), block_size)
                                     : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y0, sample),
                                                            blocks[plane].data(), block_size);
          if (got < 0 || static_cast<std::uint64_t>(got) < std::uint64_t{row_stride} * rows)
            fail("cannot read the pixel data");
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
          const std::uint8_t* channels[5];
          for (int c = 0; c < layout.colours + (layout.alpha != Alpha::none); ++c) {
            channels[c] = layout.separate ? blocks[c].data() + r * row_stride
                                          : blocks[0].data() + r * row_stride + static_cast<std::size_t>(c);
          }
          convert(channels, step, columns, image.at(static_cast<int>(x0), static_cast<int>(y0 + r)));
        }
      }
    }
  }

  // Every other layout libtiff knows, through its RGBA reader: kept in the
  // stored row order (the orientation tag is not applied) and brought back
  // from premultiplied to straight alpha.
  void read_through_rgba(RgbaImage& image) {
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tiff_.get(), reason)) codec::fail_decode(name_, reason);
    TIFFRGBAImage state{};
    if (!TIFFRGBAImageBegin(&state, tiff_.get(), 1, reason)) codec::fail_decode(name_, reason);
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> end(&state);
    state.req_orientation = state.orientation;  // no flip
    // libtiff takes an extra sample of unspecified meaning for premultiplied
    // alpha; it is no alpha, and the colours are as stored.
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    const bool opaque = extra_count >= 1 && extra && extra[0] == EXTRASAMPLE_UNSPECIFIED;
    // The raster has the RGBA image's size: libtiff fills it as 32-bit words,
    // which are unpacked in place below.
    auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
    if (!TIFFRGBAImageGet(&state, raster, static_cast<std::uint32_t>(image.width),
                          static_cast<std::uint32_t>(image.height))) {
      fail("cannot read the pixel data");
    }
    for (std::uint8_t* p = image.pixels.data(); p != image.pixels.data() + image.pixels.size(); p += 4) {
      std::uint32_t word;
      std::memcpy(&word, p, 4);
      const unsigned a = opaque ? 255 : TIFFGetA(word);
      unsigned rgb[3] = {TIFFGetR(word), TIFFGetG(word), TIFFGetB(word)};
      if (a == 0) rgb[0] = rgb[1] = rgb[2] = 0;
      if (a != 0 && a != 255) {
        for (unsigned& c : rgb) c = std::min(255u, (c * 255 + a / 2) / a);
      }
      p[0] = static_cast<std::uint8_t>(rgb[0]);
      p[1] = static_cast<std::uint8_t>(rgb[1]);
      p[2] = static_cast<std::uint8_t>(rgb[2]);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }

  const std::string& name_;
  codec::ByteSource& bytes_;
  TiffSource source_;
  std::unique_ptr<TIFF, TiffCloser> tiff_;
};

}  // namespace

namespace codec {

HeaderInfo read_tiff_header(ByteSource& source, const std::string& name) {
  return TiffReader(source, name).header();
}

RgbaImage decode_tiff(ByteSource& source, const std::string& name) {
  TiffReader reader(source, name);
  return reader.read_pixels(reader.header());
}

}  // namespace codec
}  // namespace orvelin
