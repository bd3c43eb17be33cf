// Untrusted image bytes through the whole road of opening a file: the header
// with its size check, the declared resolution, the raw TIFF tags and the
// pixels. A refusal must be an ImageDecodeError; anything else escaping is a
// finding, as is an image whose size breaks the limits the header promised.

#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "imaging/image_file.h"

namespace {

constexpr std::uint64_t kDecodedPixelCap = std::uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelin;
  try {
    const ImageFile file = ImageFile::from_memory(std::span(data, size), "fuzz-input");
    const std::uint64_t width = static_cast<std::uint64_t>(file.width());
    const std::uint64_t height = static_cast<std::uint64_t>(file.height());
    ORVELIN_FUZZ_CHECK(width > 0 && height > 0 && width * height <= kMaxPixels);
    ORVELIN_FUZZ_CHECK(file.tiff_tags().has_value() == (file.format() == ImageFormat::tiff));
    if (const std::optional<Dpi> dpi = file.declared_dpi()) {
      // Touch the values so an uninitialised read shows under the sanitizers.
      volatile double sum = dpi->x + dpi->y;
      (void)sum;
    }
    // Once inputs that declare a huge picture enter the corpus, zeroing their
    // raster takes most of every run. Their size is bounded by the pixel limit
    // checked above; the pixel decoders are fuzzed on the rest.
    if (width * height > kDecodedPixelCap) return 0;
    const RgbaImage image = file.to_rgba();
    ORVELIN_FUZZ_CHECK(static_cast<std::uint64_t>(image.width) == width);
    ORVELIN_FUZZ_CHECK(static_cast<std::uint64_t>(image.height) == height);
    ORVELIN_FUZZ_CHECK(image.pixels.size() == width * height * 4);
  } catch (const ImageDecodeError&) {
  }
  return 0;
}
