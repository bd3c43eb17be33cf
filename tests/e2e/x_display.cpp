/*
 * Starts an X server for a test process and counts the top-level windows that appear on a display.
 * The server gets its cookie file first, then reports its display number through a pipe, and only
 * then do DISPLAY and XAUTHORITY point to it. A watch opens its own connection from those
 * variables, so the display must be up before it.
 */
#include "tests/e2e/x_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvelin::e2e {
namespace {

namespace fs = std::filesystem;

// One Xauthority entry of family "wild" with an empty display number: it
// matches whatever number the server picks, so the file is written before.
void write_cookie_file(const fs::path& path) {
  std::random_device random;
  std::string cookie;
  for (int i = 0; i < 16; ++i) cookie.push_back(static_cast<char>(random() & 0xff));
  // Length in two bytes, high one first, then the field: the 18 characters of MIT-MAGIC-COOKIE-1
  // are preceded by 00 12 in hex.
  auto counted = [](const std::string& field) {
    std::string out;
    out.push_back(static_cast<char>(field.size() >> 8));
    out.push_back(static_cast<char>(field.size() & 0xff));
    return out + field;
  };
  std::ofstream out(path, std::ios::binary);
  out << std::string("\xff\xff", 2) << counted("") << counted("") << counted("MIT-MAGIC-COOKIE-1")
      << counted(cookie);
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_log(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the display number that Xvfb writes once it accepts connections.
std::string read_display_number(int fd, std::chrono::seconds timeout) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    // End of file or an error before a newline drops the partial number, so the caller reports a
    // failed start at once.
    if (n <= 0) return {};
    if (c == '\n') return number;
    number.push_back(c);
  }
  return {};
}

// Allows 100 waits of 20 ms, about two seconds, for an orderly end before SIGKILL, and reaps the
// child either way so that no zombie stays.
void stop_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

PrivateDisplay::PrivateDisplay(const fs::path& folder) {
  const fs::path cookie = folder / "Xauthority";
  write_cookie_file(cookie);
  const fs::path log = folder / "xvfb.log";
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int ends[2];
  if (log_fd < 0 || ::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot prepare Xvfb");
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come; a
    // changed parent id gives this away.
    if (::getppid() != parent) ::_exit(126);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // dup2 onto the same descriptor does nothing and would leave close-on-exec set, so that case
    // clears the flag itself.
    if (ends[1] == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(ends[1], 3);
    ::close_range(4, ~0U, 0);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-auth", cookie.c_str(), "-screen", "0", "1600x1200x24",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(log_fd);
  ::close(ends[1]);
  if (pid_ < 0) {
    ::close(ends[0]);
    throw std::runtime_error("cannot fork for Xvfb");
  }
  // The write end is closed in this process by now; otherwise a dead server would not show as end
  // of file.
  const std::string number = read_display_number(ends[0], std::chrono::seconds(30));
  ::close(ends[0]);
  if (number.empty()) {
    stop_process(pid_);
    throw std::runtime_error("Xvfb did not start:\n" + read_log(log));
  }
  name_ = ":" + number;
  ::setenv("DISPLAY", name_.c_str(), 1);
  ::setenv("XAUTHORITY", cookie.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ > 0) stop_process(pid_);
  ::unsetenv("DISPLAY");
  ::unsetenv("XAUTHORITY");
}

struct WindowWatch::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

WindowWatch::WindowWatch() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
  if (!connection_->display) throw std::runtime_error("cannot open the X display");
  // The root window reports creation and mapping of its direct children; the XSync makes sure the
  // server has the request before the constructor returns.
  XSelectInput(connection_->display, DefaultRootWindow(connection_->display), SubstructureNotifyMask);
  XSync(connection_->display, False);
}

// Defined here because unique_ptr needs the complete Connection to delete it.
WindowWatch::~WindowWatch() = default;

void WindowWatch::drain() {
  Display* display = connection_->display;
  // The round trip brings in the events the server has already produced, so a window made before
  // the call is counted.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify) ++created_;
    if (event.type == MapNotify) ++mapped_;
  }
}

int WindowWatch::created() {
  drain();
  return created_;
}

int WindowWatch::mapped() {
  drain();
  return mapped_;
}

}  // namespace orvelin::e2e
