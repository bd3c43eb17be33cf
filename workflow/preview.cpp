#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/gore_app.h"
#include "app/message_box.h"
#include "imaging/resample.h"
#include "workflow/gore_parameters.h"

namespace orvelin {
namespace {

constexpr int kFrameHeightEstimate = 130;  // the rows above and below the canvas
constexpr int kMinWindowWidth = 980;

struct RangeTest {
  const char* message;  // a message table key, or the text itself when `fixed`
  bool fixed;
  bool hex_curve_only;
  double low, high;
  double GoreParameters::*values[2];  // the second may be empty
};

// In the order they are tested; every bound is allowed. The gore count is
// tested on its own, before these.
constexpr RangeTest kRanges[] = {
    {"strength_range_error", false, false, 0.01, 10.0, {&GoreParameters::strength, nullptr}},
    {"bias_range_error", false, false, -1.0, 1.0, {&GoreParameters::bias, nullptr}},
    {"frequency must be between 0.01 and 10.0",
     true,
     false,
     0.01,
     10.0,
     {&GoreParameters::frequency, nullptr}},
    {"bezier_range_error", false, false, 0.0, 1.0, {&GoreParameters::p1, &GoreParameters::p2}},
    {"trapezoid_flat_center_error", false, true, 0.0, 1.0, {&GoreParameters::flat_center, nullptr}},
    {"trapezoid_slope_width_error", false, true, 0.01, 1.0, {&GoreParameters::slope_width, nullptr}},
    {"frustum_param_error_body",
     false,
     false,
     0.0,
     10.0,
     {&GoreParameters::f_top, &GoreParameters::f_bottom}},
};

// NaN lies outside every range.
bool in_range(double value, double low, double high) { return low <= value && value <= high; }

struct Size {
  int width, height;
};

double preview_box_side(const Json& setting, const char* key) {
  if (!setting.is_number())
    throw std::invalid_argument(std::string("the setting ") + key +
                                " is not a number: " + tk::compact_json(setting));
  return setting.as_number();
}

// Scales a size into the preview box, never up; each side is truncated.
Size fit_into_preview_box(const GoreApp& app, int width, int height) {
  const double max_width = preview_box_side(app.preview_max_width, "preview_max_width");
  const double max_height = preview_box_side(app.preview_max_height, "preview_max_height");
  const double scale = std::min({max_width / width, max_height / height, 1.0});
  const double fitted_width = std::trunc(width * scale);
  const double fitted_height = std::trunc(height * scale);
  if (!(fitted_width >= 1.0 && fitted_height >= 1.0))
    throw std::invalid_argument("a preview box of " + tk::compact_json(app.preview_max_width) + " x " +
                                tk::compact_json(app.preview_max_height) + " pixels leaves no preview of a " +
                                std::to_string(width) + " x " + std::to_string(height) + " image");
  return {static_cast<int>(fitted_width), static_cast<int>(fitted_height)};
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void GoreApp::run_conversion() {
  auto refuse = [this](const std::string& message) {
    output_image = RgbaImage();
    show_error_box(tk(), tr_msg("error"), message);
  };
  if (input_image.empty()) return refuse(tr_msg("load_image_error"));
  // An image held in memory always knows its size, so the box for an
  // unreadable size has no road here.
  const int w = input_image.width;
  const int h = input_image.height;

  try {
    const GoreParameters p = read_gore_parameters(*this, ReadOrder::parameter_file);
    if (!in_range(static_cast<double>(p.num_gores), 1, 128)) return refuse(tr_msg("gores_range_error"));
    for (const RangeTest& test : kRanges) {
      if (test.hex_curve_only && p.mode != "hex_curve") continue;
      for (double GoreParameters::*value : test.values)
        if (value && !in_range(p.*value, test.low, test.high))
          return refuse(test.fixed ? test.message : tr_msg(test.message));
    }

    const Size size = fit_into_preview_box(*this, w, h);
    const RgbaImage preview_image = resize_bilinear(input_image, size.width, size.height);
    output_image = convert_to_sheet(preview_image, p, min_row_width_value(min_row_width), false);
    show_preview(output_image);
    if (DEBUG)
      print_line("プレビュー用変換解像度: (" + std::to_string(preview_image.width) + ", " +
                 std::to_string(preview_image.height) + ")");
  } catch (const std::exception& e) {
    refuse(tr_msg("conversion_error") + "\n" + tk::describe_failure(e));
  }
}

void GoreApp::show_preview(const RgbaImage& image) {
  if (image.empty()) return;
  const Size size = fit_into_preview_box(*this, image.width, image.height);
  const RgbaImage preview_image = resize_bilinear(image, size.width, size.height);
  if (DEBUG)
    print_line("preview処理完了（低解像度）: " + std::to_string(size.width) + "x" +
               std::to_string(size.height));

  // The new photo is made before the old one is released, so a failure here
  // leaves the previous preview on the canvas.
  tk::Photo photo(tk(), preview_image);
  tk_preview = std::move(photo);
  tk().call({canvas, "delete", "all"});
  tk().call(
      {canvas, "configure", "-width", std::to_string(size.width), "-height", std::to_string(size.height)});
  tk().call({canvas, "create", "image", "0", "0", "-image", tk_preview->name(), "-anchor", "nw"});

  const int window_width = std::max(size.width + 40, kMinWindowWidth);
  const int window_height = size.height + kFrameHeightEstimate;
  tk().call({"wm", "geometry", ".", std::to_string(window_width) + "x" + std::to_string(window_height)});
}

}  // namespace orvelin
