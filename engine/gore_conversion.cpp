#include "engine/gore_conversion.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/diagnostics.h"
#include "core/json.h"
#include "core/startup.h"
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

// The width correction works on bands of about this many pixels, so that all
// cores take part however few gores there are, while the memory in flight
// stays a few small bands per thread.
constexpr std::size_t kBandPixels = std::size_t{1} << 16;
constexpr unsigned kMaxAssemblyThreads = 16;

// A scale factor as the diagnostic line shows it: the shortest text that
// reads back to the same double, always with a fractional part, laid out as
// the settings files lay out their floats (1.0, 1.25, 1.0126582278481013,
// 100000.0).
std::string format_factor(double value) { return write_json(Json(value)); }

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

// Resizes every gore to its corrected width and pastes it at its offset, in
// bands of rows on a few threads. The height is unchanged, so the resize keeps
// every row to itself and a band comes out as those rows of the whole gore
// would. Gores never overlap, so bands are pasted in parallel; each raw gore
// is freed once all its bands are done.
void assemble(std::vector<RgbaImage>& gores, const std::vector<int>& widths, RgbaImage& sheet) {
  struct Band {
    std::size_t gore;
    int first_row, end_row;
  };
  std::vector<Band> bands;
  std::vector<long long> offsets(gores.size());
  std::unique_ptr<std::atomic<int>[]> bands_left(new std::atomic<int>[gores.size()]);
  long long x_offset = 0;
  for (std::size_t i = 0; i < gores.size(); ++i) {
    offsets[i] = x_offset;
    x_offset += widths[i];
    const int height = gores[i].height;
    int count = 0;
    if (offsets[i] < sheet.width) {  // else wholly beyond the right edge
      const std::size_t columns = static_cast<std::size_t>(std::max(gores[i].width, widths[i]));
      const int rows = static_cast<int>(std::clamp<std::size_t>(kBandPixels / columns, 1, height));
      for (int first = 0; first < height; first += rows, ++count)
        bands.push_back({i, first, std::min(height, first + rows)});
    }
    bands_left[i] = count;
    if (count == 0) gores[i] = RgbaImage();
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (std::size_t b; !failed && (b = next++) < bands.size();) {
        const Band& band = bands[b];
        RgbaImage& gore = gores[band.gore];
        RgbaImage rows(gore.width, band.end_row - band.first_row);
        std::copy(gore.row(band.first_row), gore.row(band.first_row) + rows.pixels.size(),
                  rows.pixels.begin());
        if (bands_left[band.gore].fetch_sub(1) == 1) gore = RgbaImage();
        const RgbaImage resized = resize_lanczos(rows, widths[band.gore], rows.height);
        paste_with_alpha_mask(sheet, resized, static_cast<int>(offsets[band.gore]), band.first_row);
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto count =
      static_cast<unsigned>(std::min<std::size_t>({bands.size(), hardware, kMaxAssemblyThreads}));
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    try {
      for (unsigned t = 1; t < count; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than hoped for: those there are do all the bands.
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

// Buffers of a megabyte or more (strips, gores, sheets) go straight to the
// system and back to it when freed. Left to itself, glibc raises that bound
// after such frees, and then gores allocated on the pool's threads stay
// resident in per-thread arenas after the conversion: each further
// full-resolution conversion would leave the process bigger.
void keep_large_buffers_out_of_arenas() {
  static const bool done = mallopt(M_MMAP_THRESHOLD, 1 << 20) != 0;
  (void)done;
}

// Makes the transparent sheet on a thread of its own, so that filling it
// overlaps the work of the pool; the destructor waits for it on every path.
class SheetMaker {
 public:
  SheetMaker(int width, int height)
      : thread_([this, width, height] {
          try {
            sheet_ = solid_image(width, height, kSheetColor);
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}
  ~SheetMaker() {
    if (thread_.joinable()) thread_.join();
  }
  SheetMaker(const SheetMaker&) = delete;
  SheetMaker& operator=(const SheetMaker&) = delete;

  RgbaImage take() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(sheet_);
  }

 private:
  RgbaImage sheet_;
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once the members it fills exist
};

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
  keep_large_buffers_out_of_arenas();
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
  std::optional<SheetMaker> sheet_maker;
  if (strip_count > 0) {
    if (strip_count > width) fail_like_empty_strip(parameters, 0, height);
    std::vector<StripTask> tasks;
    tasks.reserve(static_cast<std::size_t>(strip_count));
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
      strip_widths.push_back(edges[i + 1] - edges[i]);
      tasks.push_back({&image, edges[i], edges[i + 1], &parameters});
    }
    if (height == 0) fail_like_empty_strip(parameters, strip_widths.front(), 0);
    sheet_maker.emplace(width, height);
    ProcessPool pool(executable_real_path(), static_cast<int>(std::min<long long>(max_workers, strip_count)));
    warped_gores = pool.map(tasks);
  }

  std::vector<int> gore_widths;
  gore_widths.reserve(warped_gores.size());
  for (const RgbaImage& gore : warped_gores) gore_widths.push_back(gore.width);
  const long long raw_total_width = sum_of(gore_widths);
  const WidthCorrection correction = correct_gore_widths(gore_widths, width);

  RgbaImage result = sheet_maker ? sheet_maker->take() : solid_image(width, height, kSheetColor);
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
