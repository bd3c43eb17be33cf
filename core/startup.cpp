/*
 * Runs the start-up steps in the order they depend on: the streams first, so that later opens do
 * not take 0, 1 or 2, and the working directory before load_config, whose path is relative.
 */
#include "core/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/diagnostics.h"
#include "core/settings.h"

namespace orvelin {

void replace_missing_standard_streams() {
  // open returns the lowest free descriptor, so going upwards it normally yields `fd` itself,
  // which must then stay open.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Inherited by child processes on purpose: workers get the same streams.
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd < 0 || null_fd == fd) continue;
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
}

std::filesystem::path executable_real_path() { return std::filesystem::canonical("/proc/self/exe"); }

void enter_base_directory(const std::filesystem::path& base_dir) {
  if (::chdir(base_dir.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "cannot enter base directory " + base_dir.string());
}

std::filesystem::path run_common_startup() {
  replace_missing_standard_streams();
  const std::filesystem::path base_dir = executable_real_path().parent_path();
  enter_base_directory(base_dir);
  const JsonObject settings = load_config();
  const Json* debug = settings.find("debug");
  // json_truth decides, so 0 turns the flag off while the string "no" turns it on.
  diagnostic_flag = debug != nullptr && json_truth(*debug);
  return base_dir;
}

}  // namespace orvelin
