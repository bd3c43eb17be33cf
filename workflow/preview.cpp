#include "app/gore_app.h"

namespace orvelin {

// The preview conversion is not built yet: the Run button does nothing.
void GoreApp::run_conversion() {}

void GoreApp::show_preview(const RgbaImage&) {}

}  // namespace orvelin
