/*
 * Finds resolution fields by position in a file's raw bytes, PNG by stepping from chunk to chunk
 * and JPEG at fixed offsets, with one big-endian reader for both. The result is nullopt when the
 * field is missing or cut off.
 */
#include "tests/e2e/sheet_facts.h"

namespace orvelin::e2e {
namespace {

// Callers check the range first; the cast keeps a char above 0x7F from sign-extending over the
// higher bytes.
std::uint32_t big_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace

std::optional<std::array<std::uint32_t, 3>> png_phys(const std::string& bytes) {
  // The signature, then chunks of length, type, data and CRC.
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t length = big_endian(bytes, at, 4);
    const std::size_t data = at + 8;
    if (data + length + 4 > bytes.size()) break;
    if (bytes.compare(at + 4, 4, "pHYs") == 0 && length == 9)
      return std::array<std::uint32_t, 3>{big_endian(bytes, data, 4), big_endian(bytes, data + 4, 4),
                                          static_cast<std::uint8_t>(bytes[data + 8])};
    // Length counts the data alone: 13 bytes of it in a chunk at 8 put the next at 16 + 13 + 4 =
    // 33.
    at = data + length + 4;
  }
  return std::nullopt;
}

std::optional<std::array<int, 3>> jfif_density(const std::string& bytes) {
  // SOI, then APP0: length, "JFIF\0", version, unit, x and y density.
  if (bytes.size() < 18 || bytes.compare(0, 4, "\xFF\xD8\xFF\xE0") != 0 ||
      bytes.compare(6, 5, std::string("JFIF\0", 5)) != 0)
    return std::nullopt;
  return std::array<int, 3>{static_cast<std::uint8_t>(bytes[13]), static_cast<int>(big_endian(bytes, 14, 2)),
                            static_cast<int>(big_endian(bytes, 16, 2))};
}

}  // namespace orvelin::e2e
