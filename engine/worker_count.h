#pragma once

#include <utility>

#include "engine/system_info.h"

namespace orvelin {

// The number of worker processes for one conversion: half the physical cores
// (rounded down) for the preview, all physical cores but one for the
// full-resolution save (`highres`); at least 1, at most the logical processor
// count and one per 0.5 GiB of available memory. A failed query of the
// system-information facility prints a warning to standard error and is done
// without. `image_size` is the (width, height) of the image to convert.
int get_max_workers(std::pair<int, int> image_size, bool highres = false);

// The same rule on given inputs: `logical` as the operating system reports it
// (0 or less for none) and `facility` (nullptr for none).
int get_max_workers(std::pair<int, int> image_size, bool highres, long long logical,
                    const SystemInfo* facility);

}  // namespace orvelin
