#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/strip_warp.h"
#include "imaging/rgba_image.h"

namespace orvelin {

// The command-line marker of a worker process; the argument after it is the
// descriptor of its connection to the pool.
inline constexpr const char* kWorkerFlag = "--orvelin-worker";
// The descriptor at which every worker finds its connection.
inline constexpr int kWorkerConnectionFd = 3;

// One task: the strip of columns [x_begin, x_end) of every row of `source`,
// with the gore parameters of `parameters` (whose image_segment is ignored).
// The strip is sent straight from the source's rows, never copied.
struct StripTask {
  const RgbaImage* source = nullptr;
  int x_begin = 0;
  int x_end = 0;
  const WarpTask* parameters = nullptr;
};

// Worker processes for one conversion: `workers` copies of `executable`
// started in worker mode, each connected by its own socket. A worker that
// crashes, is killed or exits is a failure of the run; every started process
// is reaped before the pool is gone, on every path.
class ProcessPool {
 public:
  // Starts all workers at once. When one cannot be started, those already
  // started are shut down and reaped and the failure is thrown.
  ProcessPool(const std::filesystem::path& executable, int workers);
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  // Runs the strip warp on every task and returns the gores in task order.
  // Tasks go to idle workers in order. After a failure no further task
  // starts, the tasks under way end, the pool is closed, and the failure of
  // the first failing task in task order is thrown with its own text. Closes
  // the pool in any case: a pool runs once.
  std::vector<RgbaImage> map(std::span<const StripTask> tasks);

  // Shuts every worker down and waits until each has ended. Does not throw.
  void close() noexcept;

  int size() const { return static_cast<int>(workers_.size()); }

  struct Worker {
    int number = 0;  // 1-based, as messages name it
    pid_t pid = -1;
    int fd = -1;          // the pool's end of the connection
    bool broken = false;  // the connection is in an unknown state
    bool reaped = false;
    int status = 0;  // as waitpid reported it
  };

 private:
  std::vector<Worker> workers_;
};

}  // namespace orvelin
