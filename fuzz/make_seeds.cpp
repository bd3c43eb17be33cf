// Writes the seed inputs of the fuzz targets into <dir>/<target>/: small
// images made with our encoders and with libpng, libjpeg and libtiff for the
// layouts and resolution records our encoders do not write, and a few JSON
// texts. The image target is seeded with the test images of tests/data too;
// these made ones add the layouts and records that those images leave out.

#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "core/json.h"
#include "core/settings.h"
#include "imaging/image_encode.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The folder must already exist, since the stream creates none. A failed open leaves the stream in
// its failed state, so the single test after the write catches that too. An existing file of the
// same name is replaced.
void write_seed(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}
void write_seed(const fs::path& path, const Bytes& bytes) { write_seed(path, bytes.data(), bytes.size()); }
void write_seed(const fs::path& path, const std::string& text) { write_seed(path, text.data(), text.size()); }

// The casts keep the low eight bits, so the ramps wrap instead of saturating: red at x = 7 is 259,
// stored as 3. Translucent alpha wraps every four columns: row 0 of a six pixel wide image holds
// 0, 64, 128, 192, 0, 64.
orvelin::RgbaImage gradient(int width, int height, bool translucent) {
  orvelin::RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 37);
      p[1] = static_cast<std::uint8_t>(y * 53);
      p[2] = static_cast<std::uint8_t>((x + y) * 11);
      p[3] = translucent ? static_cast<std::uint8_t>(x * 64 + y) : 255;
    }
  }
  return image;
}

// The encoder hands its output over in pieces through the callback, and they are joined here in
// the order of arrival.
template <class Encoder>
Bytes encode(Encoder encoder, const orvelin::RgbaImage& image, orvelin::Dpi dpi) {
  Bytes out;
  encoder(image, dpi,
          [&](std::span<const std::uint8_t> part) { out.insert(out.end(), part.begin(), part.end()); });
  return out;
}

// The write callback that palette_png registers; the io pointer is the Bytes object given to
// png_set_write_fn, which has to outlive the writing.
void append_png(png_structp png, png_bytep data, std::size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// An interlaced 2-bit palette image with a transparent entry and a pHYs chunk
// in an unknown unit: palette, tRNS, Adam7 and the "no resolution" road.
Bytes palette_png() {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error inside libpng jumps back to this line with a nonzero value and becomes an exception,
  // so the calls below carry no tests of their own. The jump target has to be set before the first
  // of them.
  if (!png || !info || setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed");
  png_set_write_fn(png, &out, append_png, nullptr);
  png_set_IHDR(png, info, 5, 3, 2, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  png_set_PLTE(png, info, palette, 4);
  // Two alphas for four colours: entry 0 is fully transparent, entry 1 half transparent, and
  // entries without an alpha count as opaque.
  png_byte alpha[2] = {0, 128};
  png_set_tRNS(png, info, alpha, 2, nullptr);
  png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  // Five pixels of 2 bits take 10 bits, so a row is two bytes with the leftmost pixel in the high
  // bits: 0x1b, 0xc0 holds the indices 0, 1, 2, 3, 3.
  png_byte rows[3][2] = {{0x1b, 0xc0}, {0xe4, 0x40}, {0x55, 0x80}};
  // Adam7 takes seven passes. Each pass is given all the full rows, and libpng picks out the
  // pixels that belong to it.
  for (int pass = 0; pass < png_set_interlace_handling(png); ++pass)
    for (auto& row : rows) png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A grey JPEG whose resolution comes from the JFIF header in dots per
// centimetre or, with no JFIF density, from an EXIF block.
Bytes grey_jpeg(int density_unit, const Bytes& app1, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. The final
  // pointer and size are stored by jpeg_finish_compress, so they are read only after it.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 11;
  cinfo.image_height = 9;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // Needs the input colour space set above, and resets the other parameters, the density included.
  // The progression and density settings therefore have to come after it.
  jpeg_set_defaults(&cinfo);
  if (progressive) jpeg_simple_progression(&cinfo);
  cinfo.density_unit = static_cast<UINT8>(density_unit);
  // With unit 2 this is 118 dots per centimetre, or 118 * 2.54 = 299.72 per inch. With unit 0 the
  // two equal numbers state only square pixels.
  cinfo.X_density = 118;
  cinfo.Y_density = 118;
  jpeg_start_compress(&cinfo, TRUE);
  // Extra markers are accepted only between the start of compression and the first scanline; the
  // APP1 block thus follows the file header that the start has written.
  if (!app1.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  Bytes row(11);
  // jpeg_write_scanlines advances next_scanline, which ends the loop and also shifts the grey ramp
  // by one per row. The largest sample is 10 * 23 + 8 = 238, so nothing wraps.
  while (cinfo.next_scanline < cinfo.image_height) {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<std::uint8_t>(x * 23 + cinfo.next_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  // The buffer came from libjpeg's malloc and belongs to the caller, hence the copy into a vector
  // and the plain free.
  std::free(buffer);
  return out;
}

// "Exif\0\0" and a little-endian IFD 0 holding 282 = 300/1 and 296 = 3.
Bytes exif_block() {
  // Offsets count from the "II" after the six Exif bytes. The header takes 8 bytes, the entry
  // count 2, two entries 24 and the next-IFD field 4, which puts the rational at 38. Its numerator
  // bytes 44, 1 are 44 + 256 = 300. Adding an entry moves that offset by 12.
  return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD at 8
          2,    0,                                                  // two entries
          0x1a, 0x01, 5,   0,   1, 0, 0,   0,   38, 0, 0, 0,        // 282 RATIONAL at 38
          0x28, 0x01, 3,   0,   1, 0, 0,   0,   3,  0, 0, 0,        // 296 SHORT 3
          0,    0,    0,   0,                                       // no next IFD
          44,   1,    0,   0,   1, 0, 0,   0};                      // 300 / 1
}

// One TIFF seed, filled by position in the table of image_seeds, so the member order matters. The
// members with defaults stand last, and a row may stop after the page count.
struct TiffLayout {
  const char* name;
  int samples;
  int bits;
  int photometric;
  int compression;
  bool tiled;
  // RESUNIT_NONE is 1, not 0: it still writes both resolutions, but with no absolute unit.
  int resolution_unit;  // 0: no resolution tags
  int pages;
  // Takes precedence over tiled in write_tiff, and needs 8-bit samples.
  bool planar = false;
  bool big = false;                              // BigTIFF
  std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;  // the meaning of the sample after grey or RGB
};

// Writes every page with the same layout. The tags of a page are set before its pixels, because
// libtiff sizes its strips and tiles from them, and they are set again for each page since
// TIFFWriteDirectory starts an empty directory.
void write_tiff(const fs::path& path, const TiffLayout& layout) {
  TIFF* tif = TIFFOpen(path.c_str(), layout.big ? "w8" : "w");
  if (!tif) throw std::runtime_error("cannot write " + path.string());
  const int width = 7, height = 5;
  for (int page = 0; page < layout.pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    const int colours = layout.photometric == PHOTOMETRIC_RGB         ? 3
                        : layout.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                      : 1;
    // A sample beyond the colours needs its meaning declared: RGB with 4 samples has one, CMYK
    // with 4 has none. SAMPLESPERPIXEL must be set first, as libtiff checks the count against it.
    if (layout.samples == colours + 1) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &layout.alpha);
    std::vector<std::uint16_t> colormap;
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
      // Three channels of 2^bits entries, one after the other: 4 bits give 48 values, 16 per
      // channel. Values wrap at 16 bits, so the first green entry, 16 * 4099 = 65584, is stored as
      // 48. libtiff takes the channel length from BITSPERSAMPLE, which is set above.
      colormap.resize(3u << layout.bits);
      for (std::size_t i = 0; i < colormap.size(); ++i) colormap[i] = static_cast<std::uint16_t>(i * 4099);
      const std::size_t n = colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, colormap.data(), colormap.data() + n, colormap.data() + 2 * n);
    }
    if (layout.resolution_unit) {
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, 118.0f);
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, 59.5f);
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, layout.resolution_unit);
    }
    // Rows are padded to whole bytes: 7 palette pixels of 4 bits are 28 bits and take 4 bytes, 7
    // bilevel pixels take 1.
    const std::size_t row_bytes = (static_cast<std::size_t>(width * layout.samples * layout.bits) + 7) / 8;
    Bytes pixels(row_bytes * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 29 + page);
    if (layout.planar) {
      // 8-bit samples, one plane after the other in strips of all rows.
      const std::size_t plane_bytes = static_cast<std::size_t>(width * height);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
      for (int sample = 0; sample < layout.samples; ++sample) {
        Bytes plane(plane_bytes);
        // Picks one sample out of each interleaved pixel. This works across row ends because rows
        // of 8-bit samples have no padding.
        for (std::size_t i = 0; i < plane_bytes; ++i) plane[i] = pixels[i * layout.samples + sample];
        // With all rows in one strip, each plane is exactly one strip, and the strip number equals
        // the sample number.
        TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(sample), plane.data(),
                              static_cast<tmsize_t>(plane.size()));
      }
    } else if (layout.tiled) {
      // Tile sides must be multiples of 16. One tile covers the whole 7 by 5 image, so only tile 0
      // is written; a larger image would need more tiles.
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
      const std::size_t tile_row = static_cast<std::size_t>(16 * layout.samples * layout.bits) / 8;
      Bytes tile(tile_row * 16, 0);
      // Tile rows are longer than image rows, 32 bytes against 14 for 16-bit grey, so each row is
      // copied to its own offset and the rest stays zero.
      for (int y = 0; y < height; ++y) std::copy_n(&pixels[y * row_bytes], row_bytes, &tile[y * tile_row]);
      TIFFWriteEncodedTile(tif, 0, tile.data(), static_cast<tmsize_t>(tile.size()));
    } else {
      // Five rows make strips of 2, 2 and 1 rows, so the last strip is a short one.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
      for (int y = 0; y < height; ++y)
        TIFFWriteScanline(tif, &pixels[y * row_bytes], static_cast<std::uint32_t>(y), 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

void image_seeds(const fs::path& dir) {
  using orvelin::Dpi;
  write_seed(dir / "rgba-72dpi.png", encode(orvelin::encode_png, gradient(6, 4, true), Dpi{72.0, 72.0}));
  write_seed(dir / "no-phys.png", encode(orvelin::encode_png, gradient(3, 7, false), Dpi{NAN, NAN}));
  write_seed(dir / "palette-interlaced.png", palette_png());
  write_seed(dir / "rgb-300dpi.jpg", encode(orvelin::encode_jpeg, gradient(17, 9, false), Dpi{300.0, 300.0}));
  write_seed(dir / "grey-dpcm.jpg", grey_jpeg(2, {}, false));
  // Density unit 0 leaves the EXIF block as the only absolute resolution: 300 per centimetre,
  // which is 762 per inch.
  write_seed(dir / "grey-exif-progressive.jpg", grey_jpeg(0, exif_block(), true));

  // After the page count come planar, big and alpha. A row that sets a later one has to spell out
  // those before it, as the associated-alpha row does with two false values.
  static const TiffLayout kTiffs[] = {
      {"grey-inch.tif", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, RESUNIT_INCH, 1},
      {"rgba-cm-lzw.tif", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, RESUNIT_CENTIMETER, 1},
      {"grey16-deflate-tiled.tif", 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, true, 0, 1},
      {"palette4-packbits.tif", 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, false, RESUNIT_NONE, 1},
      {"bilevel-two-pages.tif", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, false, RESUNIT_INCH, 2},
      {"grey-alpha.tif", 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, RESUNIT_INCH, 1},
      {"rgba-planes-lzw.tif", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, RESUNIT_INCH, 1, true},
      {"grey-associated-alpha-tiled.tif", 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, true, 0, 1, false,
       false, EXTRASAMPLE_ASSOCALPHA},
      {"cmyk-planes.tif", 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, false, RESUNIT_CENTIMETER, 1, true},
      {"rgba-tiled-bigtiff.tif", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, RESUNIT_INCH, 1,
       false, true},
  };
  for (const TiffLayout& layout : kTiffs) write_tiff(dir / layout.name, layout);
}

// Takes the root seed folder, not the folder of one target as image_seeds does, since it writes
// for three targets.
void json_seeds(const fs::path& dir) {
  using orvelin::Json;
  using orvelin::JsonObject;
  JsonObject settings = orvelin::DEFAULTS;
  settings.set("bg_color", "transparent");
  settings.set("debug", "false");
  write_seed(dir / "settings" / "defaults.json", orvelin::write_json(settings));
  // Holds a null, nested and unknown values, the non-standard NaN and -Infinity, a number too
  // small for a double, an integer beyond 64 bits, and a surrogate pair among the escapes. The raw
  // string passes the escapes on to the JSON parser undecoded.
  write_seed(
      dir / "settings" / "odd-values.json",
      std::string(R"({"gores": 8, "strength": 1.50, "language": null, "unknown": {"nested": [1, [], {}]},)"
                  R"( "inf": -Infinity, "nan": NaN, "tiny": 1e-400, "big": 123456789012345678901,)"
                  R"( "text": "\u65e5\ud83c\udf0d\"\\\n\u001f", "debug": 0})"));

  JsonObject parameters;
  // Relies on the order of DEFAULTS: a key inserted before min_row_width would enter this seed,
  // and without min_row_width every key would be copied.
  for (const auto& [key, value] : orvelin::DEFAULTS) {
    if (key == "min_row_width") break;  // the first twelve keys are the parameter set
    parameters.set(key, value);
  }
  write_seed(dir / "parameter_file" / "defaults.orv", orvelin::write_json(parameters));
  write_seed(
      dir / "parameter_file" / "partial.orv",
      std::string(
          R"({"gores": 20, "invert": "yes", "strength": Infinity, "curve_mode": "ゴア", "x": [null]})"));
  // Valid JSON whose top level is an array, so it passes the parser and stops at the fuzzer's
  // object test.
  write_seed(dir / "parameter_file" / "not-an-object.orv", std::string("[12, \"cos\"]"));

  // The byte-order mark stands in an ordinary literal because a raw string would keep its escapes
  // as text.
  write_seed(
      dir / "translation" / "bom.json",
      std::string("\xEF\xBB\xBF") + R"({"ja": {"menu_file": "ファイル"}, "en": {"menu_file": "File"}})");
  write_seed(dir / "translation" / "odd-shapes.json",
             std::string(R"({"ja": [], "en": {"run": 1, "reset": "Reset"}, "lang3": {}})"));
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a seed cannot be made and 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <seed folder>\n";
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    // The folders come first, because neither write_seed nor TIFFOpen creates them. Folders that
    // exist already are accepted, so a second run overwrites the seeds in place.
    for (const char* target : {"image_file", "settings", "parameter_file", "translation"})
      fs::create_directories(dir / target);
    image_seeds(dir / "image_file");
    json_seeds(dir);
  } catch (const std::exception& e) {
    std::cerr << "cannot make the fuzz seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
