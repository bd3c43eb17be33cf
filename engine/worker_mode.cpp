#include "engine/worker_mode.h"

namespace orvelin {

void run_worker_if_requested(int, char**) {}

}  // namespace orvelin
