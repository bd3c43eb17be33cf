#include "app/gore_app.h"

namespace orvelin {

// The full-resolution save is not built yet: the menu entry does nothing.
void GoreApp::save_output_image() {}

}  // namespace orvelin
