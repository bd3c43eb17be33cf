#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvelin::e2e {

// The resolution fields of saved sheets, read from the files' bytes as a
// viewer would, independent of our decoders' conversions.

// pHYs of a PNG file: pixels per unit on x and y, and the unit (1: metre).
std::optional<std::array<std::uint32_t, 3>> png_phys(const std::string& bytes);

// The JFIF header's density of a JPEG file: unit (1: inch), x and y.
std::optional<std::array<int, 3>> jfif_density(const std::string& bytes);

}  // namespace orvelin::e2e
