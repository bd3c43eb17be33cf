/*
 * Derives a worker count from the processor counts, then lowers it to what logical processors and
 * available memory allow. The short overload feeds the running system's values into the long one,
 * which holds the whole rule.
 */
#include "engine/worker_count.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

namespace orvelin {
namespace {

constexpr double kBytesPerGiB = 1073741824.0;
constexpr double kPerWorkerGiB = 0.5;

void warn(const char* prefix, const SystemInfoError& error) {
  std::cerr << prefix << error.what() << '\n' << std::flush;
}

}  // namespace

int get_max_workers(std::pair<int, int> image_size, bool highres, long long logical,
                    const SystemInfo* facility) {
  (void)image_size;  // the rule depends on the machine alone
  if (logical <= 0) logical = 1;
  long long physical = logical;
  std::optional<double> avail_gb;
  if (facility != nullptr) {
    // Each query has its own try block, so one failing leaves the other usable. Without a nonzero
    // core count, the logical count stands in.
    try {
      const std::optional<long long> phys = facility->physical_core_count();
      if (phys && *phys != 0) physical = *phys;
    } catch (const SystemInfoError& e) {
      warn("物理コア数の取得に失敗しました: ", e);
    }
    try {
      avail_gb = static_cast<double>(facility->available_memory_bytes()) / kBytesPerGiB;
    } catch (const SystemInfoError& e) {
      warn("利用可能メモリの取得に失敗しました: ", e);
    }
  }

  // With 8 physical cores this gives 7 for highres and 4 otherwise.
  long long target = highres ? std::max(1LL, physical - 1) : std::max(1LL, physical / 2);
  target = std::min(target, logical);
  if (avail_gb) {
    // 1.7 GiB gives floor(3.4) = 3 workers; below 0.5 GiB one is still allowed.
    const long long max_by_mem = std::max(1LL, static_cast<long long>(std::floor(*avail_gb / kPerWorkerGiB)));
    target = std::min(target, max_by_mem);
  }
  return static_cast<int>(target);
}

int get_max_workers(std::pair<int, int> image_size, bool highres) {
  return get_max_workers(image_size, highres, logical_processor_count(), system_info());
}

}  // namespace orvelin
