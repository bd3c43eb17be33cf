/*
 * Runs the registered benchmarks, unless the process was started as a worker.
 */
#include <benchmark/benchmark.h>

#include "engine/worker_mode.h"

int main(int argc, char** argv) {
  // Comes before Initialize, which removes the flags it knows from argv.
  orvelin::run_worker_if_requested(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
