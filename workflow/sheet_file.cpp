#include "workflow/sheet_file.h"

#include <stdexcept>

#include "app/core/atomic_file.h"
#include "imaging/composite.h"
#include "imaging/image_encode.h"

namespace orvelin {
namespace {

RgbaImage over_background(RgbaImage sheet, const std::string& bg_color) {
  const std::optional<Rgba> color = color_from_name(bg_color);
  if (!color) throw std::invalid_argument("unknown background colour \"" + bg_color + "\"");
  const RgbaImage background = solid_image(sheet.width, sheet.height, *color);
  return composite_over(sheet, background);
}

}  // namespace

SheetFormat sheet_format_for(std::string_view path) {
  std::string ext(path.substr(path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.') + 1));
  // Only ASCII letters can lower-case into "jpg" or "jpeg".
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "jpg" || ext == "jpeg" ? SheetFormat::jpeg : SheetFormat::png;
}

void write_sheet_file(const std::filesystem::path& path, RgbaImage sheet, const std::string& bg_color,
                      Dpi dpi) {
  const SheetFormat format = sheet_format_for(path.string());
  const std::string color = format == SheetFormat::jpeg && bg_color == "transparent" ? "white" : bg_color;
  const RgbaImage image =
      color == "transparent" ? std::move(sheet) : over_background(std::move(sheet), color);
  const auto encode = format == SheetFormat::jpeg ? encode_jpeg : encode_png;
  write_file_atomically(path, [&](int fd) {
    encode(image, dpi,
           [fd](std::span<const std::uint8_t> bytes) { write_all(fd, bytes.data(), bytes.size()); });
  });
}

}  // namespace orvelin
