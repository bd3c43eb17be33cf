#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/tk/interp.h"

namespace orvelin {

// The PNG image stored in an ICO container (the widest such entry). Throws
// std::runtime_error when the data is no ICO file or holds no PNG image.
std::vector<std::uint8_t> png_from_ico(std::span<const std::uint8_t> ico);

// Sets the main window's icon from an ICO file: Windows takes the file
// itself; X11 and macOS take the PNG image inside it as an icon photo.
// Throws when the file cannot be read or Tk cannot use it.
void set_window_icon(tk::Interp& interp, const std::string& path);

}  // namespace orvelin
