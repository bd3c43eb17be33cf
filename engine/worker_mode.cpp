#include "engine/worker_mode.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <opencv2/core.hpp>
#include <string_view>

#include "core/startup.h"
#include "engine/process_pool.h"
#include "engine/strip_warp.h"
#include "engine/wire.h"

namespace orvelin {
namespace {

[[noreturn]] void end_worker(int status) {
  std::fflush(nullptr);
  _exit(status);
}

// Serves tasks until the pool sends its shutdown or the connection ends. A
// task's failure is sent back as its text; a broken connection ends the loop,
// since the pool is gone or has given up on this worker.
void serve_tasks(int fd) {
  try {
    wire::Header header;
    while (wire::receive_header(fd, header)) {
      if (header.kind == wire::Kind::shutdown) return;
      if (header.kind != wire::Kind::task) throw wire::ProtocolError("unexpected message from the pool");
      WarpTask task = wire::receive_task(fd, header);
      RgbaImage gore;
      bool done = false;
      try {
        gore = _warp_worker(task);
        done = true;
      } catch (const std::exception& e) {
        wire::send_failure(fd, wire::failure_kind_of(e), e.what());
      } catch (...) {
        wire::send_failure(fd, wire::FailureKind::runtime_error, "unknown failure in the strip warp");
      }
      task = WarpTask{};  // the strip is no longer needed while the gore is sent
      if (done) wire::send_gore(fd, gore);
    }
  } catch (const wire::ConnectionClosed&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvelin worker: %s\n", e.what());
    end_worker(1);
  }
}

}  // namespace

void run_worker_if_requested(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], kWorkerFlag) != 0) return;
  int fd = -1;
  const std::string_view fd_text = argc >= 3 ? argv[2] : "";
  auto [end, ec] = std::from_chars(fd_text.data(), fd_text.data() + fd_text.size(), fd);
  if (ec != std::errc() || end != fd_text.data() + fd_text.size() || fd < 0) {
    std::fprintf(stderr, "Orvelin worker: no connection descriptor after %s\n", kWorkerFlag);
    end_worker(2);
  }
  try {
    run_common_startup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvelin worker: start-up failed: %s\n", e.what());
    end_worker(1);
  }
  // One thread per worker: the worker count is the number of busy cores.
  cv::setNumThreads(1);
  serve_tasks(fd);
  end_worker(0);
}

}  // namespace orvelin
