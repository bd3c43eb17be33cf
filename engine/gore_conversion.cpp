#include "engine/gore_conversion.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "app/core/diagnostics.h"
#include "app/core/startup.h"
#include "engine/process_pool.h"
#include "engine/strip_warp.h"
#include "engine/system_info.h"
#include "engine/worker_count.h"
#include "imaging/composite.h"
#include "imaging/resample.h"

namespace orvelin {
namespace {

// The sheet starts fully transparent white.
constexpr Rgba kSheetColor{255, 255, 255, 0};

// Gores corrected at the same time. Each one in flight holds the resampler's
// copy of the raw gore and the corrected gore, so their number follows a
// memory budget: an eighth of the image's bytes, at least 16 MiB. The
// resampler spreads a large gore over threads of its own.
constexpr unsigned kMaxCorrectionThreads = 8;
constexpr std::size_t kMinCorrectionBudget = std::size_t{16} << 20;

unsigned correction_threads(const std::vector<RgbaImage>& gores, std::size_t image_bytes) {
  std::size_t largest = 1;
  for (const RgbaImage& gore : gores) largest = std::max(largest, gore.pixels.size());
  const std::size_t budget = std::max(image_bytes / 8, kMinCorrectionBudget);
  const std::size_t by_memory = std::max<std::size_t>(1, budget / (2 * largest));
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::min<std::size_t>({gores.size(), by_memory, hardware, kMaxCorrectionThreads}));
}

// Python's repr of a float for the values a scale factor takes: the shortest
// text that reads back to the same double, always with a fractional part.
std::string format_factor(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string format_list(const std::vector<int>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

long long sum_of(const std::vector<int>& values) {
  return std::accumulate(values.begin(), values.end(), 0LL);
}

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// The strip warp refuses a strip without pixels; running it on such a strip
// here gives the caller exactly that failure without starting any worker.
[[noreturn]] void fail_like_empty_strip(const WarpTask& parameters, int strip_width, int strip_height) {
  WarpTask task = parameters;
  task.image_segment = RgbaImage(strip_width, strip_height);
  _warp_worker(task);
  throw std::invalid_argument("the strip warp accepted a strip without pixels");
}

// Resizes every gore to its corrected width and pastes it at its offset, a
// few gores at a time. Gores never overlap, so they are pasted in parallel;
// each raw gore is freed as soon as it has been resized.
void assemble(std::vector<RgbaImage>& gores, const std::vector<int>& widths, RgbaImage& sheet) {
  std::vector<long long> offsets(gores.size());
  long long x_offset = 0;
  for (std::size_t i = 0; i < gores.size(); ++i) {
    offsets[i] = x_offset;
    x_offset += widths[i];
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (std::size_t i; !failed && (i = next++) < gores.size();) {
        RgbaImage gore = std::move(gores[i]);
        if (offsets[i] >= sheet.width) continue;  // wholly beyond the right edge
        const RgbaImage resized = resize_lanczos(gore, widths[i], gore.height);
        gore = RgbaImage();
        paste_with_alpha_mask(sheet, resized, static_cast<int>(offsets[i]), 0);
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
  const unsigned count = correction_threads(gores, sheet.pixels.size());
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::vector<int> gore_edges(int width, long long num_gores) {
  std::vector<int> edges(static_cast<std::size_t>(num_gores) + 1);
  for (long long i = 0; i <= num_gores; ++i)
    edges[static_cast<std::size_t>(i)] =
        static_cast<int>(std::nearbyint(static_cast<double>(i * width) / static_cast<double>(num_gores)));
  return edges;
}

WidthCorrection correct_gore_widths(std::span<const int> gore_widths, int target_width) {
  WidthCorrection correction;
  const long long raw_total_width = std::accumulate(gore_widths.begin(), gore_widths.end(), 0LL);
  if (raw_total_width > 0)
    correction.scale_correction = static_cast<double>(target_width) / static_cast<double>(raw_total_width);
  correction.widths.reserve(gore_widths.size());
  for (const int gw : gore_widths)
    correction.widths.push_back(
        std::max(1, static_cast<int>(std::nearbyint(static_cast<double>(gw) * correction.scale_correction))));
  return correction;
}

RgbaImage convert_to_curved_gores_symmetric_cv2_parallel(const RgbaImage& image, long long num_gores,
                                                         const std::string& mode, double strength,
                                                         double bias, double p1, double p2,
                                                         double flat_center, double slope_width,
                                                         int min_row_width, bool invert, double frequency,
                                                         double f_top, double f_bottom, bool highres) {
  const int width = image.width;
  const int height = image.height;
  if (num_gores == 0) throw std::domain_error("division by zero: the number of gores is 0");
  // A negative count gives no strips at all. More strips than columns never
  // get edges: some strips would be empty and the conversion fails below.
  const long long strip_count = std::max(0LL, num_gores);
  const std::vector<int> edges =
      strip_count > 0 && strip_count <= width ? gore_edges(width, strip_count) : std::vector<int>{};
  const int cpu_count = logical_processor_count();
  const int max_workers = get_max_workers({width, height}, highres);
  if (diagnostics_enabled()) {
    print_line("使用コア数: " + std::to_string(cpu_count));
    print_line("max_workers: " + std::to_string(max_workers) + " for image size: (" + std::to_string(width) +
               ", " + std::to_string(height) + "), highres=" + (highres ? "True" : "False"));
    std::fflush(stdout);
  }

  const WarpTask parameters{RgbaImage(), mode,          strength, bias,      p1,    p2,      flat_center,
                            slope_width, min_row_width, invert,   frequency, f_top, f_bottom};
  std::vector<int> strip_widths;
  std::vector<RgbaImage> warped_gores;
  if (strip_count > 0) {
    if (strip_count > width) fail_like_empty_strip(parameters, 0, height);
    std::vector<StripTask> tasks;
    tasks.reserve(static_cast<std::size_t>(strip_count));
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
      strip_widths.push_back(edges[i + 1] - edges[i]);
      tasks.push_back({&image, edges[i], edges[i + 1], &parameters});
    }
    if (height == 0) fail_like_empty_strip(parameters, strip_widths.front(), 0);
    ProcessPool pool(executable_real_path(), static_cast<int>(std::min<long long>(max_workers, strip_count)));
    warped_gores = pool.map(tasks);
  }

  std::vector<int> gore_widths;
  gore_widths.reserve(warped_gores.size());
  for (const RgbaImage& gore : warped_gores) gore_widths.push_back(gore.width);
  const long long raw_total_width = sum_of(gore_widths);
  const WidthCorrection correction = correct_gore_widths(gore_widths, width);

  RgbaImage result = solid_image(width, height, kSheetColor);
  assemble(warped_gores, correction.widths, result);

  if (diagnostics_enabled()) {
    print_line("=== DEBUG: 解像度チェック ===");
    print_line("元画像の幅: " + std::to_string(width));
    print_line("各ゴアの幅: " + format_list(strip_widths));
    print_line("合計ゴア幅: " + std::to_string(sum_of(strip_widths)));
    print_line("ゴアごとの出力幅: " + format_list(gore_widths));
    print_line("合計再構成幅: " + std::to_string(raw_total_width));
    print_line("変換後画像の幅: " + std::to_string(result.width));
    print_line("★補正前 幅合計: " + std::to_string(raw_total_width));
    print_line("★補正後 幅合計: " + std::to_string(result.width));
    print_line("★補正係数: " + format_factor(correction.scale_correction));
    std::fflush(stdout);
  }
  return result;
}

}  // namespace orvelin
