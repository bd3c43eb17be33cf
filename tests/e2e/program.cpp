/*
 * Copies the staged install, runs the program from it as a child process, and finds or kills
 * processes that outlive it. An exit status can be collected from the system only once, so the
 * program object stores it on first sight and all later questions use the stored value. The stray
 * functions work on the direct children of the test process, which include orphans once it has
 * been made their reaper.
 */
#include "tests/e2e/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/engine/child_processes.h"

namespace orvelin::e2e {
namespace {

namespace fs = std::filesystem;

// A normal exit gives its own code; a death by signal gives 128 plus the number, so SIGKILL (9)
// becomes 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int open_output(const fs::path& path) {
  // Close-on-exec keeps these descriptors out of other programs; the copies made by dup2 do not
  // inherit the flag.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  return fd;
}

std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The children other than `except` that still run; those that have ended
// are reaped on the way.
std::vector<pid_t> children_except(const std::vector<pid_t>& except) {
  std::vector<pid_t> found;
  for (pid_t pid : testing_support::child_processes()) {
    if (std::find(except.begin(), except.end(), pid) != except.end()) continue;
    // Zero means the child still runs, while its own pid means it had ended and is now reaped.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) continue;
    found.push_back(pid);
  }
  return found;
}

}  // namespace

InstalledTree::InstalledTree(const fs::path& where) : prefix(where) {
  const fs::path staged = fs::path(ORVELIN_E2E_STAGE_DIR) / fs::path(ORVELIN_E2E_PREFIX).relative_path();
  if (!fs::is_directory(staged))
    throw std::runtime_error("no staged install at " + staged.string() +
                             ": run the tests through ctest, which runs e2e.install first");
  // Without copy_symlinks the link would become a second copy of the program in bin, and the
  // folder found through it below would be bin.
  fs::copy(staged, prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  link = prefix / "bin" / "orvelin";
  program_dir = fs::canonical(link).parent_path();
}

Program::Program(const LaunchOptions& options) {
  // The strings are made before the fork, since allocating memory in the child is not
  // async-signal-safe.
  const std::string executable = options.executable.string();
  const std::string working_dir = options.working_dir.string();
  int out_fd = -1, err_fd = -1;
  if (!options.without_standard_streams) {
    out_fd = open_output(options.stdout_file);
    err_fd = open_output(options.stderr_file);
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid shows this.
    if (::getppid() != parent) ::_exit(126);
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    if (options.without_standard_streams) {
      ::close(0);
      ::close(1);
      ::close(2);
    } else {
      const int in_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
    }
    ::close_range(3, ~0U, 0);
    ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (pid_ < 0) throw std::runtime_error("cannot fork");
}

Program::~Program() { kill(); }

bool Program::running() {
  if (status_) return false;
  int status = 0;
  // WNOHANG makes this a poll. Once the child is reaped its pid may be reused, so the stored
  // status stops further waits and signals.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = decode_status(status);
  return !status_;
}

std::optional<int> Program::wait_for_exit(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status_;
}

void Program::kill() {
  // The pid must be positive, because kill with -1 would signal every process it may reach.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) status_ = decode_status(status);
}

void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<std::string> stray_processes(const std::vector<pid_t>& except) {
  std::vector<std::string> strays;
  for (pid_t pid : children_except(except))
    strays.push_back(std::to_string(pid) + " (" + process_name(pid) + ")");
  return strays;
}

void kill_strays(const std::vector<pid_t>& except) {
  for (pid_t pid : children_except(except)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace orvelin::e2e
