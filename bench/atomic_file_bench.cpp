#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/atomic_file.h"

namespace orvelin {
namespace {

// The cost of a save's file handling alone, on a settings file's worth of
// content: the ordinary case, a temporary file renamed over one's own file,
// and the rewrite in place that a file with a second hard link takes.
void save_small_file(benchmark::State& state, bool second_link) {
  char pattern[] = "/tmp/orvelin-file-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::filesystem::path path = dir / "config.json";
  const std::string text(600, 'x');
  const auto save = [&] {
    write_file_atomically(path, [&](int fd) { write_all(fd, text.data(), text.size()); });
  };
  save();
  if (second_link) std::filesystem::create_hard_link(path, dir / "second.json");
  for (auto _ : state) save();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void BM_SaveSmallFileByRename(benchmark::State& state) { save_small_file(state, false); }
void BM_SaveSmallFileInPlace(benchmark::State& state) { save_small_file(state, true); }

BENCHMARK(BM_SaveSmallFileByRename)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveSmallFileInPlace)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orvelin
