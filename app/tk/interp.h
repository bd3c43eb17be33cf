#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;

namespace orvelin::tk {

// A Tcl error turned into a C++ exception: what() is the interpreter's error
// text, error_info() the Tcl stack trace (errorInfo) when there is one.
class TclError : public std::runtime_error {
 public:
  explicit TclError(const std::string& message, std::string error_info = {})
      : std::runtime_error(message), error_info_(std::move(error_info)) {}
  const std::string& error_info() const { return error_info_; }

 private:
  std::string error_info_;
};

using Words = std::vector<std::string>;

// One failure and the failures nested in it (std::throw_with_nested), outer
// first, joined by ": ".
std::string describe_failure(const std::exception& failure);

// The Tcl stack trace of the innermost TclError in the chain of `failure`
// (see describe_failure) that has one; empty when none has.
std::string failure_trace(const std::exception& failure);

// Runs `step`; a failure in it is rethrown nested in a runtime_error saying
// what was being done (`context`, e.g. "while applying the background colour").
template <class Step>
void with_context(const char* context, Step&& step) {
  try {
    step();
  } catch (...) {
    std::throw_with_nested(std::runtime_error(context));
  }
}

// A Tcl interpreter, with Tk initialised unless asked otherwise. The
// interpreter is deleted (and with it its main window) when this is destroyed.
class Interp {
 public:
  enum class Toolkit { tcl_only, with_tk };

  // `app_name` names the application to Tk and the window manager (its
  // window class is the name with a capital letter).
  explicit Interp(Toolkit toolkit = Toolkit::with_tk, const char* app_name = "orvelin");
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Evaluates a script at global level; a Tcl error is thrown as TclError.
  std::string eval(const std::string& script);
  // Runs one command whose words are passed as they are, so no text in them
  // is ever substituted or split by Tcl.
  std::string call(const Words& words);
  std::string call(std::initializer_list<std::string_view> words);

  // A handler of a Tcl command: the command's arguments (without its name) in,
  // the command's result out. Whatever it throws is caught at the Tcl
  // boundary and becomes the command's error (describe_failure's text).
  using Command = std::function<std::string(const Words& args)>;
  void create_command(const std::string& name, Command command);

  // Errors of event handlers (menu entries, buttons, bindings) go to standard
  // error with their Tcl stack trace instead of Tk's error dialog.
  void report_background_errors_on_stderr();

  // Processes events until `quit` is true or no Tk main window is left.
  void run_event_loop(const bool& quit);

  Tcl_Interp* raw() const { return interp_; }

 private:
  [[noreturn]] void throw_error();

  Tcl_Interp* interp_ = nullptr;
};

// A Tcl list of the words: as a script it runs one command with exactly
// these words (used for -command options built from outside texts).
std::string make_list(const Words& words);

// A file name as Tcl holds it (its dialogs read names in the system encoding)
// turned back into the bytes the file system knows it by.
std::string native_path(const std::string& tcl_path);

}  // namespace orvelin::tk
