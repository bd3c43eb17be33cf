#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvelin::e2e {

// A fresh copy of the staged install (made by the e2e.install test) under
// `prefix`: the copy is made with its symbolic link as a link, so the copy
// proves that the installed tree can be moved.
struct InstalledTree {
  explicit InstalledTree(const std::filesystem::path& prefix);

  std::filesystem::path prefix;
  std::filesystem::path link;         // <prefix>/bin/orvelin
  std::filesystem::path program_dir;  // the folder of the link's target
  std::filesystem::path config() const { return program_dir / "config.json"; }
};

struct LaunchOptions {
  std::filesystem::path executable;
  std::filesystem::path working_dir;
  // Start with standard input, output and error closed, as a desktop
  // launcher may; otherwise output and error go to these files.
  bool without_standard_streams = false;
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;
};

// The program started as a child of the test, killed when the test process
// dies. The destructor kills and reaps it if it still runs.
class Program {
 public:
  explicit Program(const LaunchOptions& options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (128 + the signal when killed), or empty when it still
  // runs at the deadline.
  std::optional<int> wait_for_exit(std::chrono::seconds timeout);
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Makes the test process the reaper of its descendants' orphans, so a
// worker that outlives the program becomes visible to stray_processes().
void adopt_orphans();

// The test's children other than `except`, each as "pid (name)".
std::vector<std::string> stray_processes(const std::vector<pid_t>& except);

// Kills and reaps every child of the test other than `except`.
void kill_strays(const std::vector<pid_t>& except);

}  // namespace orvelin::e2e
