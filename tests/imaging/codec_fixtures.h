#pragma once

// Small image files made with the codec libraries themselves, for the
// decoder and resolution tests. A library failure here aborts the test run.

#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "imaging/image_file.h"

namespace orvelin::fixtures {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives the same empty result as an empty file, so a caller that must
// tell them apart has to check by itself.
inline Bytes file_bytes(const std::string& path) {
  Bytes bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    // An int, because EOF lies outside the byte range; in a char, a 0xff byte could end the loop
    // early.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// ---- PNG ------------------------------------------------------------------

struct PngSpec {
  int width = 1;
  int height = 1;
  int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  // Must hold height rows of equal length, since make_png divides the total by the height to get
  // the row length. A 1 x 1 RGBA image takes 4 bytes.
  Bytes rows;  // packed rows as stored, big-endian samples
  std::vector<png_color> palette;
  Bytes palette_alpha;                              // tRNS of a palette image
  std::optional<png_color_16> colour_key;           // tRNS of a grey or RGB image
  std::optional<std::pair<png_uint_32, int>> phys;  // pixels per unit, unit
  bool interlaced = false;
};

// Write callback for libpng, which hands over the file in pieces. The io pointer is the output
// vector that make_png registered.
inline void append_to_bytes(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

inline Bytes make_png(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_to_bytes, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  }
  if (!spec.palette_alpha.empty()) {
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
  }
  // A grey or RGB key is a single colour, so the alpha array is null and its count 0.
  if (spec.colour_key) {
    png_color_16 key = *spec.colour_key;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (spec.phys) png_set_pHYs(png, info, spec.phys->first, spec.phys->first, spec.phys->second);
  png_write_info(png, info);
  const size_t row_bytes = spec.rows.size() / static_cast<size_t>(spec.height);
  // libpng takes non-const row pointers but only reads through them here. It needs the whole image
  // at once because png_write_image runs the passes of an interlaced file itself and goes over the
  // rows again for each.
  std::vector<png_bytep> rows;
  for (int y = 0; y < spec.height; ++y)
    rows.push_back(const_cast<png_bytep>(spec.rows.data() + y * row_bytes));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegSpec {
  int width = 8;
  int height = 8;
  int components = 3;
  J_COLOR_SPACE space = JCS_RGB;
  std::optional<J_COLOR_SPACE> stored_space;  // the encoder's choice when empty
  Bytes pixels;                               // width * height * components; a flat grey when empty
  bool jfif = true;
  int density_unit = 0;
  int x_density = 1;
  int y_density = 1;
  bool adobe = false;
  std::vector<Bytes> app1;  // the payloads of APP1 markers, in order
};

inline Bytes make_jpeg(const JpegSpec& spec) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(spec.width);
  cinfo.image_height = static_cast<JDIMENSION>(spec.height);
  cinfo.input_components = spec.components;
  cinfo.in_color_space = spec.space;
  jpeg_set_defaults(&cinfo);
  if (spec.stored_space) jpeg_set_colorspace(&cinfo, *spec.stored_space);
  cinfo.write_JFIF_header = spec.jfif;
  cinfo.write_Adobe_marker = spec.adobe;
  cinfo.density_unit = static_cast<UINT8>(spec.density_unit);
  cinfo.X_density = static_cast<UINT16>(spec.x_density);
  cinfo.Y_density = static_cast<UINT16>(spec.y_density);
  jpeg_start_compress(&cinfo, TRUE);
  for (const Bytes& app1 : spec.app1)
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  Bytes pixels = spec.pixels;
  if (pixels.empty()) pixels.assign(static_cast<size_t>(spec.width * spec.height * spec.components), 128);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels.data() + cinfo.next_scanline * static_cast<size_t>(spec.width * spec.components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// An EXIF block ("Exif\0\0" and a TIFF structure) with tag 282 and tag 296
// in IFD 0 when given.
inline Bytes make_exif(std::optional<ExifRational> x_resolution, std::optional<ExifShort> unit) {
  ExifData* data = exif_data_new();
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
  // The entry must be in the directory before exif_entry_initialize, which finds the byte order
  // through the parent and allocates the entry's data. The directory holds its own reference, so
  // the returned pointer stays valid after the unref, until data is released.
  auto add = [&](ExifTag tag) {
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, tag);
    exif_entry_unref(entry);
    return entry;
  };
  if (x_resolution) exif_set_rational(add(EXIF_TAG_X_RESOLUTION)->data, EXIF_BYTE_ORDER_INTEL, *x_resolution);
  if (unit) exif_set_short(add(EXIF_TAG_RESOLUTION_UNIT)->data, EXIF_BYTE_ORDER_INTEL, *unit);
  unsigned char* buffer = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &buffer, &size);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  exif_data_unref(data);
  return out;
}

// ---- TIFF -----------------------------------------------------------------

struct TiffPage {
  int width = 2;
  int height = 2;
  int samples = 1;
  int bits = 8;
  int photometric = PHOTOMETRIC_MINISBLACK;
  std::vector<std::uint16_t> extra_samples;  // EXTRASAMPLE_* of the samples after the colours
  int orientation = ORIENTATION_TOPLEFT;
  int tile = 0;            // the side of its square tiles; in strips when 0
  int rows_per_strip = 0;  // all rows in one strip when 0
  bool planar = false;     // one plane a sample, else samples side by side
  int compression = COMPRESSION_NONE;
  Bytes pixels;                         // as stored, contiguous; zeros when empty
  // Three equal runs, red, green and blue, which make_tiff passes on as separate pointers: at 8
  // bits 768 entries, 256 a run.
  std::vector<std::uint16_t> colormap;  // 3 * 2^bits entries for a palette
  std::optional<float> x_resolution;
  std::optional<float> y_resolution;
  std::optional<int> resolution_unit;
};

// Pages written by libtiff, as classic TIFF or as BigTIFF. The parts of
// edge tiles beyond the image are filled with 0xee, which no reader may show.
inline Bytes make_tiff(const std::vector<TiffPage>& pages, bool big = false) {
  char path[] = "/tmp/orvelin-fixture-XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  TIFF* tif = TIFFOpen(path, big ? "w8" : "w");
  for (const TiffPage& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
    if (!page.extra_samples.empty()) {
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(page.extra_samples.size()),
                   page.extra_samples.data());
    }
    if (!page.colormap.empty()) {
      const size_t n = page.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                   page.colormap.data() + 2 * n);
    }
    if (page.x_resolution) TIFFSetField(tif, TIFFTAG_XRESOLUTION, *page.x_resolution);
    if (page.y_resolution) TIFFSetField(tif, TIFFTAG_YRESOLUTION, *page.y_resolution);
    if (page.resolution_unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *page.resolution_unit);
    const size_t row_bytes = static_cast<size_t>(page.width * page.samples * page.bits + 7) / 8;
    Bytes pixels = page.pixels;
    if (pixels.empty()) pixels.assign(row_bytes * static_cast<size_t>(page.height), 0);
    // Pixels x0 to x0 + n of row y in one plane, or in all when contiguous;
    // past the first pixel only for whole bytes a sample.
    const int planes = page.planar ? page.samples : 1;
    const size_t sample_bytes = static_cast<size_t>(page.bits / 8);
    const size_t pixel_bytes = page.planar ? sample_bytes : sample_bytes * static_cast<size_t>(page.samples);
    auto put = [&](int plane, int y, int x0, int n, std::uint8_t* out) {
      const std::uint8_t* row = &pixels[static_cast<size_t>(y) * row_bytes];
      if (!page.planar) {
        std::memcpy(out, row + x0 * pixel_bytes, x0 == 0 && n == page.width ? row_bytes : n * pixel_bytes);
        return;
      }
      for (int x = x0; x < x0 + n; ++x, out += sample_bytes)
        std::memcpy(out, row + (static_cast<size_t>(x) * page.samples + plane) * sample_bytes, sample_bytes);
    };
    if (page.tile) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tile);
      const size_t tile_row = static_cast<size_t>(page.tile) * pixel_bytes;
      for (int plane = 0; plane < planes; ++plane) {
        for (int ty = 0; ty < page.height; ty += page.tile) {
          for (int tx = 0; tx < page.width; tx += page.tile) {
            Bytes tile(tile_row * static_cast<size_t>(page.tile), 0xee);
            for (int y = ty; y < std::min(ty + page.tile, page.height); ++y)
              put(plane, y, tx, std::min(page.tile, page.width - tx), &tile[(y - ty) * tile_row]);
            TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane)),
                                 tile.data(), static_cast<tmsize_t>(tile.size()));
          }
        }
      }
    } else {
      const int rows = page.rows_per_strip ? page.rows_per_strip : page.height;
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
      const size_t strip_row = page.planar ? static_cast<size_t>(page.width) * sample_bytes : row_bytes;
      for (int plane = 0; plane < planes; ++plane) {
        for (int y0 = 0; y0 < page.height; y0 += rows) {
          const int n = std::min(rows, page.height - y0);
          Bytes strip(strip_row * static_cast<size_t>(n));
          for (int y = y0; y < y0 + n; ++y) put(plane, y, 0, page.width, &strip[(y - y0) * strip_row]);
          TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(plane)),
                                strip.data(), static_cast<tmsize_t>(strip.size()));
        }
      }
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  Bytes out = file_bytes(path);
  unlink(path);
  return out;
}

// A little-endian TIFF of one black 1 x 1 grey pixel whose first directory
// also holds the given entries (one with the tag of a base entry replaces it),
// written byte by byte for the values the
// libraries will not write (a zero denominator, text in a number tag). Its
// stated size can be made larger than its one pixel.
struct RawEntry {
  std::uint16_t tag;
  std::uint16_t type;
  // Written as given and not checked against the size of value.
  std::uint32_t count;
  Bytes value;  // count values as stored
};

// Lays out an 8-byte header, the directory, the values longer than 4 bytes and last the pixel.
// With no extra entries the directory has 9, so data_offset is 8 + 2 + 12 * 9 + 4 = 122; no value
// is long, and the pixel itself sits at byte 122.
inline Bytes hand_made_tiff(std::vector<RawEntry> extra, std::uint32_t width = 1, std::uint32_t height = 1) {
  auto u16 = [](std::uint16_t v) { return Bytes{std::uint8_t(v), std::uint8_t(v >> 8)}; };
  auto u32 = [](std::uint32_t v) {
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  std::vector<RawEntry> entries = {
      {256, 4, 1, u32(width)}, {257, 4, 1, u32(height)}, {258, 3, 1, u16(8)},
      {259, 3, 1, u16(1)},     {262, 3, 1, u16(1)},      {273, 4, 1, u32(0)},
      {277, 3, 1, u16(1)},     {278, 4, 1, u32(height)}, {279, 4, 1, u32(1)},
  };
  for (const RawEntry& e : extra) {
    // The search also covers entries added by this loop, so of two extras with the same tag the
    // last one wins and tags stay unique.
    auto same =
        std::find_if(entries.begin(), entries.end(), [&](const RawEntry& b) { return b.tag == e.tag; });
    if (same != entries.end()) {
      *same = e;
    } else {
      entries.push_back(e);
    }
  }
  // TIFF requires the entries of a directory in ascending order of tag.
  std::sort(entries.begin(), entries.end(),
            [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });

  const std::uint32_t ifd_offset = 8;
  const std::uint32_t data_offset = ifd_offset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  Bytes out = {'I', 'I', 42, 0};
  Bytes more = u32(ifd_offset);
  out.insert(out.end(), more.begin(), more.end());
  Bytes count = u16(static_cast<std::uint16_t>(entries.size()));
  out.insert(out.end(), count.begin(), count.end());
  Bytes data;
  for (RawEntry& e : entries) {
    // An offset the caller gave for this tag is dropped, while its type and count stay.
    if (e.tag == 273) e.value = u32(0);  // patched below, once the data area is known
    Bytes head = u16(e.tag);
    Bytes type = u16(e.type);
    Bytes n = u32(e.count);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), n.begin(), n.end());
    Bytes field = e.value;
    // An entry has room for 4 bytes of value. A longer value goes to the data area and the field
    // holds its file offset; the first such value gets data_offset itself.
    if (field.size() > 4) {
      field = u32(data_offset + static_cast<std::uint32_t>(data.size()));
      data.insert(data.end(), e.value.begin(), e.value.end());
    }
    // Short values sit at the start of the field: the 16-bit 8 becomes 8, 0, 0, 0.
    field.resize(4, 0);
    out.insert(out.end(), field.begin(), field.end());
  }
  Bytes next = u32(0);
  out.insert(out.end(), next.begin(), next.end());
  out.insert(out.end(), data.begin(), data.end());
  // The strip: one pixel after everything else.
  const std::uint32_t strip = static_cast<std::uint32_t>(out.size());
  out.push_back(0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].tag == 273) {
      Bytes where = u32(strip);
      // The value field starts 8 bytes into an entry, after tag, type and count. Among the base
      // entries alone 273 has index 5, so the offset goes to byte 8 + 2 + 60 + 8 = 78.
      std::memcpy(&out[ifd_offset + 2 + 12 * i + 8], where.data(), 4);
    }
  }
  return out;
}

// Gives the stored bytes, numerator first and little-endian: 72 / 1 becomes 72, 0, 0, 0, 1, 0, 0,
// 0. Nothing is divided, so the denominator may be zero.
inline Bytes rational(std::uint32_t numerator, std::uint32_t denominator) {
  return {std::uint8_t(numerator),         std::uint8_t(numerator >> 8),   std::uint8_t(numerator >> 16),
          std::uint8_t(numerator >> 24),   std::uint8_t(denominator),      std::uint8_t(denominator >> 8),
          std::uint8_t(denominator >> 16), std::uint8_t(denominator >> 24)};
}

// Opens and decodes in one step; an exception from either passes through to the test.
inline RgbaImage decode(const Bytes& bytes) { return ImageFile::from_memory(bytes).to_rgba(); }

inline void write_file(const std::string& path, const Bytes& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The peak resident memory of this process since the last reset_peak_memory,
// for the checks that a read's memory follows the picture, not the file.
inline void reset_peak_memory() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

inline double peak_memory_bytes() {
  double kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %lf", &kib) == 1) break;
    std::fclose(f);
  }
  return kib * 1024.0;
}

}  // namespace orvelin::fixtures
