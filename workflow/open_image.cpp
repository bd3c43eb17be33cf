#include "app/gore_app.h"

namespace orvelin {

// Opening an image is not built yet: the menu entry does nothing.
void GoreApp::select_input_file() {}

std::pair<double, double> GoreApp::get_image_dpi(const ImageFile&) { return {300.0, 300.0}; }

}  // namespace orvelin
