/*
 * Times a whole conversion and, one by one, parts of its cost: starting the workers, moving pixels
 * to and from them, and correcting and pasting a gore. Inputs are generated before each timed
 * loop. The conversion benchmark also reports memory, which is the peak of this process alone;
 * what worker processes use is not in it.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/bench_support.h"
#include "core/startup.h"
#include "engine/gore_conversion.h"
#include "engine/process_pool.h"
#include "engine/strip_warp.h"
#include "engine/worker_count.h"
#include "imaging/composite.h"
#include "imaging/resample.h"

namespace orvelin {
namespace {

// args: width, height, gores, mode (0 "cos", 1 "hex_curve"), highres
void BM_Conversion(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const long long gores = state.range(2);
  const std::string mode = state.range(3) == 0 ? "cos" : "hex_curve";
  const bool highres = state.range(4) != 0;
  RgbaImage image = bench::gradient_with_noise(width, height, 4);
  // Reset once the input exists: the peak then starts from a process that already holds the image,
  // and covers all passes of the loop.
  bench::reset_peak_memory();
  for (auto _ : state) {
    RgbaImage sheet = convert_to_curved_gores_symmetric_cv2_parallel(
        image, gores, mode, 1.0, 0.0, 0.3, 0.7, 0.5, 0.3, 2, false, 1.0, 1.0, 1.0, highres);
    benchmark::DoNotOptimize(sheet.pixels.data());
  }
  const double image_bytes = static_cast<double>(image.pixels.size());
  const double peak = bench::peak_memory_bytes();
  // The total of megapixels over all passes, which the rate flag divides by the time: a 960 x 480
  // image adds 0.4608 a pass. The cast makes the whole product a double.
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
  // The peak in units of the input, which is 128 MB at 8000 x 4000, so that sizes can be compared.
  state.counters["peak_x_image"] = peak / image_bytes;
  state.counters["workers"] = get_max_workers({width, height}, highres);
}
// The small image with 128 gores is the extreme for narrow strips, 7.5 pixels on average. CPU time
// is taken for all threads of this process.
BENCHMARK(BM_Conversion)
    ->ArgNames({"w", "h", "gores", "hex", "highres"})
    ->Args({960, 480, 12, 0, 0})
    ->Args({960, 480, 128, 1, 0})
    ->Args({4000, 2000, 12, 0, 1})
    ->Args({4000, 2000, 128, 1, 1})
    ->Args({8000, 4000, 12, 0, 1})
    ->Args({8000, 4000, 128, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The fixed cost of every conversion: starting and closing the workers.
void BM_PoolStartAndClose(benchmark::State& state) {
  // Looked up once, outside the timing.
  const auto executable = executable_real_path();
  for (auto _ : state) {
    ProcessPool pool(executable, static_cast<int>(state.range(0)));
    // Closed explicitly inside the loop, so the shutdown is part of the time.
    pool.close();
  }
}
BENCHMARK(BM_PoolStartAndClose)->Arg(1)->Arg(7)->Arg(14)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sending strips and receiving gores, with a flat profile so the warp is a
// plain copy of every row: args gores, workers.
void BM_PoolTransfer(benchmark::State& state) {
  const RgbaImage image = bench::gradient_with_noise(8000, 4000, 4);
  WarpTask parameters;
  parameters.mode = "flat";
  const auto gores = static_cast<int>(state.range(0));
  // Strip i runs from edge i to edge i + 1, so the loop below needs one edge more than there are
  // gores.
  const std::vector<int> edges = gore_edges(image.width, gores);
  std::vector<StripTask> tasks;
  // The tasks only point to the image and the parameters, so both must stay alive and in place
  // until the last map() is done.
  for (int i = 0; i < gores; ++i) tasks.push_back({&image, edges[i], edges[i + 1], &parameters});
  for (auto _ : state) {
    // A new pool for each pass: the time includes the start that BM_PoolStartAndClose measures on
    // its own.
    ProcessPool pool(executable_real_path(), static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(pool.map(tasks).data());
  }
  // Counted twice, once for the strips going out and once for the gores coming back: 256 MB a
  // pass.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.pixels.size()) * 2);
}
// One strip for each worker, then far more strips than workers.
BENCHMARK(BM_PoolTransfer)->Args({12, 12})->Args({128, 14})->Unit(benchmark::kMillisecond)->UseRealTime();

// The width correction and paste of one gore of an 8000 x 4000 sheet in 12.
void BM_CorrectAndPasteOneGore(benchmark::State& state) {
  // 8000 / 12 is 666.7, rounded up.
  const RgbaImage strip = bench::gradient_with_noise(667, 4000, 4);
  WarpTask task;
  task.mode = "cos";
  task.image_segment = strip;
  // Warped once in this process, before the loop, so the warp is not timed.
  const RgbaImage gore = _warp_worker(task);
  RgbaImage sheet = solid_image(8000, 4000, Rgba{255, 255, 255, 0});
  for (auto _ : state) {
    const RgbaImage resized = resize_lanczos(gore, 675, gore.height);
    // Each pass pastes over the result of the one before, at the same corner, so the area covered
    // stays the same.
    paste_with_alpha_mask(sheet, resized, 0, 0);
  }
}
BENCHMARK(BM_CorrectAndPasteOneGore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvelin
