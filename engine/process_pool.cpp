#include "engine/process_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/wire.h"

extern char** environ;

namespace orvelin {
namespace {

using Worker = ProcessPool::Worker;
using Clock = std::chrono::steady_clock;

// How long a worker may take to end after it was told to shut down before it
// is killed, so that closing never hangs on a stuck worker.
constexpr auto kShutdownGrace = std::chrono::seconds(5);
constexpr int kSocketBufferBytes = 4 << 20;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

[[noreturn]] void throw_start_error(int err, int number, const std::filesystem::path& executable) {
  throw std::system_error(err, std::generic_category(),
                          "cannot start worker " + std::to_string(number) + " (" + executable.string() + ")");
}

// Starts one worker: the executable with the worker marker, its end of a new
// socket at the fixed descriptor and no other descriptor of ours, so that no
// worker holds another's connection and end of stream means its death.
Worker start_worker(const std::filesystem::path& executable, int number) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw_start_error(errno, number, executable);
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  // Strips and gores are megabytes. A larger send buffer lets each side copy
  // more at a time before it must wait for the other to be scheduled, which
  // counts on a busy machine. A refused size only costs speed.
  for (const int fd : {ours.get(), theirs.get()})
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  // dup2 onto itself would leave close-on-exec set, so move it away first.
  if (theirs.get() == kWorkerConnectionFd) {
    const int moved = fcntl(theirs.get(), F_DUPFD_CLOEXEC, kWorkerConnectionFd + 1);
    if (moved < 0) throw_start_error(errno, number, executable);
    theirs.reset(moved);
  }

  SpawnActions actions;
  int rc = posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), kWorkerConnectionFd);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), kWorkerConnectionFd + 1);
  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  if (rc == 0)
    rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (rc != 0) throw_start_error(rc, number, executable);

  std::string program = executable.string();
  std::string flag = kWorkerFlag;
  std::string fd_text = std::to_string(kWorkerConnectionFd);
  char* argv[] = {program.data(), flag.data(), fd_text.data(), nullptr};
  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ);
  if (rc != 0) throw_start_error(rc, number, executable);

  Worker worker;
  worker.number = number;
  worker.pid = pid;
  worker.fd = ours.release();
  return worker;
}

bool try_reap(Worker& worker, int options) {
  for (;;) {
    const pid_t got = waitpid(worker.pid, &worker.status, options);
    if (got == worker.pid) return worker.reaped = true;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it; nothing is left to wait for.
    worker.status = 0;
    return worker.reaped = true;
  }
}

// Waits until the worker has ended, killing it once `deadline` has passed.
void reap(Worker& worker, Clock::time_point deadline) {
  if (worker.reaped || worker.pid <= 0) return;
  if (try_reap(worker, WNOHANG)) return;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, worker.pid, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int rc = poll(&ready, 1, static_cast<int>(std::max<long long>(0, left)));
      if (rc < 0 && errno == EINTR) continue;
      break;
    }
    ::close(pidfd);
  } else {
    while (Clock::now() < deadline && !try_reap(worker, WNOHANG))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (try_reap(worker, WNOHANG)) return;
  kill(worker.pid, SIGKILL);
  try_reap(worker, 0);
}

bool ended_cleanly(const Worker& worker) {
  return WIFEXITED(worker.status) && WEXITSTATUS(worker.status) == 0;
}

std::string describe_end(const Worker& worker) {
  std::string text =
      "worker " + std::to_string(worker.number) + " (process " + std::to_string(worker.pid) + ") ";
  if (WIFSIGNALED(worker.status)) {
    const int sig = WTERMSIG(worker.status);
    const char* name = strsignal(sig);
    return text + "was killed by signal " + std::to_string(sig) + " (" + (name ? name : "unknown") + ")";
  }
  if (WIFEXITED(worker.status))
    return text + "exited with status " + std::to_string(WEXITSTATUS(worker.status));
  return text + "ended unexpectedly";
}

std::exception_ptr reported_failure(wire::FailureKind kind, const std::string& text) {
  try {
    wire::throw_failure(kind, text);
  } catch (...) {
    return std::current_exception();
  }
}

// What became of one task.
struct Outcome {
  std::exception_ptr failure;
  const Worker* died_in = nullptr;  // the worker that ended while running it
};

}  // namespace

ProcessPool::ProcessPool(const std::filesystem::path& executable, int workers) {
  workers_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
  try {
    for (int number = 1; number <= workers; ++number) workers_.push_back(start_worker(executable, number));
  } catch (...) {
    close();
    throw;
  }
}

ProcessPool::~ProcessPool() { close(); }

void ProcessPool::close() noexcept {
  for (Worker& worker : workers_) {
    if (worker.fd < 0) continue;
    if (!worker.broken) {
      try {
        wire::send_shutdown(worker.fd);
      } catch (...) {
        // It is gone already; reaping tells how it ended.
      }
    }
    ::close(worker.fd);
    worker.fd = -1;
  }
  const auto deadline = Clock::now() + kShutdownGrace;
  for (Worker& worker : workers_) reap(worker, deadline);
}

std::vector<RgbaImage> ProcessPool::map(std::span<const StripTask> tasks) {
  std::vector<RgbaImage> gores(tasks.size());
  std::vector<Outcome> outcomes(tasks.size());
  std::mutex mutex;
  std::size_t next = 0;
  bool stop = false;

  auto take_next = [&]() -> std::optional<std::size_t> {
    std::lock_guard lock(mutex);
    if (stop || next >= tasks.size()) return std::nullopt;
    return next++;
  };
  auto fail = [&](Worker& worker, bool broken) {
    std::lock_guard lock(mutex);
    stop = true;
    worker.broken = worker.broken || broken;
  };

  // One thread per worker: it sends a task, waits for its reply, and takes
  // the next task in order while there is one and nothing has failed.
  auto serve = [&](Worker& worker) {
    while (const std::optional<std::size_t> index = take_next()) {
      const StripTask& task = tasks[*index];
      Outcome& outcome = outcomes[*index];
      try {
        wire::send_task(worker.fd, *task.source, task.x_begin, task.x_end, *task.parameters);
        wire::Header header;
        if (!wire::receive_header(worker.fd, header))
          throw wire::ConnectionClosed("worker closed its connection");
        if (header.kind == wire::Kind::gore) {
          gores[*index] = wire::receive_gore(worker.fd, header);
          continue;
        }
        if (header.kind != wire::Kind::failure) throw wire::ProtocolError("unexpected message from a worker");
        outcome.failure = reported_failure(static_cast<wire::FailureKind>(header.height),
                                           wire::receive_failure_text(worker.fd, header));
        fail(worker, false);
      } catch (const wire::ConnectionClosed&) {
        outcome.died_in = &worker;
        fail(worker, true);
      } catch (...) {
        outcome.failure = std::current_exception();
        fail(worker, true);
      }
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers_.size());
  try {
    for (Worker& worker : workers_) threads.emplace_back(serve, std::ref(worker));
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    for (std::thread& thread : threads) thread.join();
    close();
    throw;
  }
  for (std::thread& thread : threads) thread.join();
  close();

  for (Outcome& outcome : outcomes) {
    if (outcome.died_in != nullptr) throw std::runtime_error(describe_end(*outcome.died_in));
    if (outcome.failure) std::rethrow_exception(outcome.failure);
  }
  if (next < tasks.size()) throw std::runtime_error("the process pool has no workers to run its tasks");
  // A worker that ended badly after its last task still fails the run.
  for (const Worker& worker : workers_)
    if (!ended_cleanly(worker)) throw std::runtime_error(describe_end(worker));
  return gores;
}

}  // namespace orvelin
