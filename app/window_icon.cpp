/*
 * Walks the directory of an ICO container, picks a PNG from it and hands that to Tk as a photo,
 * except on Windows, where Tk gets the path and nothing is parsed here. Offsets and sizes come
 * from the file, so each entry is checked against its length before the data is touched. One entry
 * out of bounds fails the whole file, even if another holds a usable PNG.
 */
#include "app/window_icon.h"

#include <cstring>
#include <stdexcept>

#include "app/tk/photo.h"
#include "core/read_file.h"

namespace orvelin {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kEntrySize = 16;

// Reads from the highest byte down, so 0x34 0x12 gives 0x1234. The caller checks the bounds, and
// `size` is at most 4.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

std::vector<std::uint8_t> png_from_ico(std::span<const std::uint8_t> ico) {
  if (ico.size() < kDirectorySize || little_endian(ico, 0, 2) != 0 || little_endian(ico, 2, 2) != 1)
    throw std::runtime_error("not an ICO file");
  std::size_t count = little_endian(ico, 4, 2);
  if (ico.size() < kDirectorySize + count * kEntrySize)
    throw std::runtime_error("ICO directory is cut short");
  std::span<const std::uint8_t> best;
  unsigned best_width = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = kDirectorySize + i * kEntrySize;
    // The width field is one byte, so 256 is stored as 0.
    unsigned width = ico[entry] == 0 ? 256 : ico[entry];
    std::size_t size = little_endian(ico, entry + 8, 4);
    std::size_t offset = little_endian(ico, entry + 12, 4);
    // Comparing with the room left after `offset` avoids a sum that could wrap; the first test
    // keeps the subtraction from going below zero.
    if (offset > ico.size() || size > ico.size() - offset)
      throw std::runtime_error("ICO image " + std::to_string(i) + " lies outside the file");
    auto data = ico.subspan(offset, size);
    bool png =
        size >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0;
    // Entries in other formats are passed over; of equally wide PNGs the first wins.
    if (png && width > best_width) {
      best = data;
      best_width = width;
    }
  }
  if (best.empty()) throw std::runtime_error("ICO file holds no PNG image");
  return {best.begin(), best.end()};
}

void set_window_icon(tk::Interp& interp, const std::string& path) {
  if (interp.call({"tk", "windowingsystem"}) == "win32") {
    interp.call({"wm", "iconbitmap", ".", path});
    return;
  }
  // A read failure leaves from here as it is, without the prefix added below.
  const std::string file = read_whole_file(path);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  try {
    // The window manager takes a copy of the pixels, so the photo can go.
    tk::Photo photo = tk::Photo::from_png(interp, png_from_ico(bytes));
    interp.call({"wm", "iconphoto", ".", photo.name()});
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot use window icon " + path + ": " + e.what());
  }
}

}  // namespace orvelin
