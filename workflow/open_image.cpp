#include <filesystem>
#include <optional>

#include "app/gore_app.h"
#include "app/message_box.h"

namespace orvelin {
namespace {

constexpr std::pair<double, double> kUnknownDpi{300.0, 300.0};

const std::string& image_file_types() {
  static const std::string types = tk::make_list({
      tk::make_list({"Image files", "*.png *.jpg *.jpeg *.tif *.tiff"}),
      tk::make_list({"PNG", "*.png"}),
      tk::make_list({"JPEG", "*.jpg *.jpeg"}),
      tk::make_list({"TIFF", "*.tif *.tiff"}),
  });
  return types;
}

// A resolution tag as a number; empty when the tag is missing, is no number
// or is a rational with a zero denominator.
std::optional<double> tag_number(const std::optional<TiffTagValue>& tag) {
  if (!tag) return std::nullopt;
  switch (tag->kind) {
    case TiffValueKind::rational:
      if (tag->denominator == 0.0) return std::nullopt;
      return tag->numerator / tag->denominator;
    case TiffValueKind::number:
      return tag->numerator;
    case TiffValueKind::not_a_number:
      break;
  }
  return std::nullopt;
}

}  // namespace

void GoreApp::select_input_file() {
  const std::string path = tk().call({"tk_getOpenFile", "-filetypes", image_file_types()});
  if (path.empty()) return;

  // A file that cannot be decoded leaves this command with its failure, before
  // anything of the window has changed.
  const ImageFile image = ImageFile::open(tk::native_path(path));
  const std::pair<double, double> dpi = get_image_dpi(image);
  RgbaImage pixels = image.to_rgba();
  image_dpi = dpi;
  input_image = std::move(pixels);

  run_conversion();
  tk().call({"wm", "title", ".", "Orvelin - " + std::filesystem::path(path).filename().string()});
}

std::pair<double, double> GoreApp::get_image_dpi(const ImageFile& image) {
  if (const std::optional<Dpi> declared = image.declared_dpi()) return {declared->x, declared->y};
  const std::optional<TiffResolutionTags>& tags = image.tiff_tags();
  if (!tags) return kUnknownDpi;
  try {
    const std::optional<double> x = tag_number(tags->x_resolution);
    const std::optional<double> y = tag_number(tags->y_resolution);
    if (!x || !y) return kUnknownDpi;
    if (*x <= 0.0 || *y <= 0.0) {
      show_error_box(tk(), tr_msg("error"), tr_msg("dpi_error_message"));
      return kUnknownDpi;
    }
    return {*x, *y};
  } catch (...) {
    // Not even a failing box may stop the open.
    return kUnknownDpi;
  }
}

}  // namespace orvelin
