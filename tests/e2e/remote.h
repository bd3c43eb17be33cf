#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/tk/interp.h"

namespace orvelin::e2e {

using std::chrono::seconds;

// A Tk application of the test's own on the current display, from which the
// program is driven through Tk's send, as from a wish script. Every request
// has a deadline, so a program that hangs fails the test instead of hanging it.
class TkDriver {
 public:
  TkDriver();

  // Waits until the process `pid` has registered its Tk application and
  // returns the application's name; gives up early once `alive` says no.
  std::string wait_for_app(pid_t pid, seconds timeout, const std::function<bool()>& alive);
  // Evaluates `script` at global level in `app` and returns its result; a
  // Tcl error there, no answer within `timeout` or, while waiting, `alive`
  // saying no is thrown.
  std::string send(const std::string& app, const std::string& script, seconds timeout,
                   const std::function<bool()>& alive = {});
  // Hands `script` to `app` without waiting for it to run.
  void send_async(const std::string& app, const std::string& script);

  tk::Interp& interp() { return interp_; }

 private:
  tk::Interp interp_;
};

// One recorded call of tk_messageBox, tk_getOpenFile or tk_getSaveFile.
struct DialogCall {
  std::string command;
  std::vector<std::string> words;  // the options as passed
  // The value of option `name`, empty when it was not passed.
  std::string option(const std::string& name) const;
};

enum class FileEntry { open_image, save_image, load_params, save_params, exit_app };

// The running program as seen through send.
class RemoteApp {
 public:
  // `alive` tells whether the program still runs, so that a crash fails a
  // request at once.
  RemoteApp(TkDriver& driver, std::string name, std::function<bool()> alive)
      : driver_(driver), name_(std::move(name)), alive_(std::move(alive)) {}

  const std::string& name() const { return name_; }
  std::string send(const std::string& script, seconds timeout = seconds(90));
  void send_async(const std::string& script) { driver_.send_async(name_, script); }
  // Polls `condition` (a Tcl expression evaluated in the program) until it
  // holds; false at the deadline.
  bool wait_until(const std::string& condition, seconds timeout = seconds(30));

  // Replaces the program's message box and file dialogs by procedures that
  // record each call and give the queued answers (then "ok" for a message
  // box and a cancel for a file dialog).
  void replace_dialogs();
  void answer(const std::string& reply);
  std::vector<DialogCall> dialogs();
  std::vector<DialogCall> message_boxes();
  // Forgets the calls recorded so far.
  void forget_dialogs() { send("set ::e2e::calls {}"); }

  // The menu entry, invoked as a click would; the _async form returns at once.
  void invoke(FileEntry entry);
  void invoke_async(FileEntry entry);
  void choose_background(const std::string& color);

 private:
  TkDriver& driver_;
  std::string name_;
  std::function<bool()> alive_;
};

}  // namespace orvelin::e2e
