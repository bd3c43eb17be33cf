#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace orvelin::e2e {

// An Xvfb server of the test's own, with a random authorisation cookie (Tk's
// send refuses a server without access control). While it lives, DISPLAY and
// XAUTHORITY name it, so the test's Tk driver and the programs it starts use
// it and no other test's windows or Tk applications are seen. The server is
// killed with its test process, even when that is killed itself.
class PrivateDisplay {
 public:
  // `folder` receives the cookie file.
  explicit PrivateDisplay(const std::filesystem::path& folder);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Records every window made on the display's root window (every top-level
// window, Tk's hidden send window included) from its construction on.
class WindowWatch {
 public:
  WindowWatch();
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // Windows created and windows mapped on the root window so far.
  int created();
  int mapped();

 private:
  void drain();

  struct Connection;
  std::unique_ptr<Connection> connection_;
  int created_ = 0;
  int mapped_ = 0;
};

}  // namespace orvelin::e2e
