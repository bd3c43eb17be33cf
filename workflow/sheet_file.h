#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "imaging/image_file.h"
#include "imaging/rgba_image.h"

namespace orvelin {

enum class SheetFormat { png, jpeg };

// The format a sheet is written in follows the name alone: the lower-cased
// path's last piece after a "." (the whole path when it holds none) is "jpg"
// or "jpeg" for JPEG; everything else is PNG.
SheetFormat sheet_format_for(std::string_view path);

// Writes a sheet of gores to `path` in the format of its name with the
// resolution `dpi`. With "transparent" a PNG keeps the sheet's alpha and a
// JPEG lies over white; any other colour name lies under the sheet (Porter-Duff
// over) in both formats. An unknown colour name throws before anything is
// written. The file is written to a temporary file beside it and renamed over
// the target only when complete; a target that is not writable is refused.
// The sheet is taken by value: it is composited in place.
void write_sheet_file(const std::filesystem::path& path, RgbaImage sheet, const std::string& bg_color,
                      Dpi dpi);

}  // namespace orvelin
