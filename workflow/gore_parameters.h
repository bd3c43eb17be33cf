#pragma once

#include "app/gore_app.h"
#include "core/json.h"
#include "imaging/rgba_image.h"

namespace orvelin {

// The gore parameter set as the parameter variables read it at one moment.
struct GoreParameters {
  long long num_gores = 12;
  std::string mode = "cos";
  bool invert = false;
  double strength = 1.0, bias = 0.0, frequency = 1.0, p1 = 0.3, p2 = 0.7, flat_center = 0.5,
         slope_width = 0.3, f_top = 1.0, f_bottom = 1.0;
};

// The order the variables are read in decides which unreadable field is
// reported first: the preview and the parameter file read in the file's
// order, the save in the order of the engine's arguments.
enum class ReadOrder { parameter_file, engine_arguments };

// Reads the twelve parameter variables with their typed reads; the first
// field that does not read as its type throws.
GoreParameters read_gore_parameters(const GoreApp& app, ReadOrder order);

// The settings value of "min_row_width" as the engine takes it, a whole
// number beyond int range held at the range's nearer end; throws for a value
// that is no whole number.
int min_row_width_value(const Json& setting);

// The engine entry with the parameters in their places.
RgbaImage convert_to_sheet(const RgbaImage& image, const GoreParameters& p, int min_row_width, bool highres);

}  // namespace orvelin
