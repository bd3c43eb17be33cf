/*
 * Plays a short sound at exit without making the program wait for it. play_exit_sound chooses by
 * system name, and on macOS start_detached spawns the player with its output discarded. A failed
 * start becomes a line on the given stream, so a missing player does not stop the exit.
 */
#include "app/exit_sound.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

extern char** environ;

namespace orvelin {
namespace {

class FileActions {
 public:
  FileActions() {
    if (int e = posix_spawn_file_actions_init(&actions_)) throw std::system_error(e, std::generic_category());
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // The open is recorded here and carried out in the child, so the parent's own streams stay as
  // they are.
  void to_null(int fd) {
    if (int e = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0))
      throw std::system_error(e, std::generic_category(), "cannot prepare the child's output");
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::string system_name() {
#ifdef _WIN32
  return "Windows";
#endif
  utsname info{};
  // An empty name matches no system in play_exit_sound, so a failed uname means no sound.
  if (uname(&info) != 0) return {};
  return info.sysname;
}

pid_t start_detached(const std::string& program, const std::vector<std::string>& args) {
  FileActions actions;
  actions.to_null(STDOUT_FILENO);
  actions.to_null(STDERR_FILENO);
  // argv borrows the characters of program and args, which outlive the spawn call. The first entry
  // is the program itself and a null pointer ends the list, so one argument gives three entries.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ))
    throw std::system_error(e, std::generic_category(), "cannot start " + program);
  // The thread takes pid by value because this function has returned long before a slow child
  // ends. A wait interrupted by a signal is repeated, or the child would be left unreaped.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

void play_exit_sound(std::string_view system, std::ostream& out, const std::string& player) {
  if (system == "Windows") {
#ifdef _WIN32
    MessageBeep(MB_OK);
#endif
    return;
  }
  if (system != "Darwin") return;
  try {
    start_detached(player, {kExitSound});
  } catch (const std::exception& e) {
    out << "Sound play failed: " << e.what() << std::endl;
  }
}

}  // namespace orvelin
