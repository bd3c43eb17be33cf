#include "app/gore_app.h"

namespace orvelin {

// Parameter files are not built yet: their menu entries do nothing.
void GoreApp::load_parameters_from_file() {}

void GoreApp::save_parameters_to_file() {}

}  // namespace orvelin
