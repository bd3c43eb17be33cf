/*
 * Drives the program under test from a second Tk interpreter through Tk's send command. Each
 * request carries an id; the program evaluates the script and sends code and result back under
 * that id, while the driver waits in short turns of its event loop. The remote application adds
 * the target's name and liveness check, and builds menu commands and dialog records on top.
 * Dialogs have to be replaced before replies are queued or calls are read.
 */
#include "tests/e2e/remote.h"

#include <stdexcept>
#include <thread>

#include "tests/support/dialog_recorders.h"

namespace orvelin::e2e {
namespace {

// Requests go out with send -async and the program answers the same way, so
// the driver's wait is an ordinary vwait with a timer beside it.
constexpr const char* kDriverScript = R"tcl(
wm withdraw .
namespace eval ::e2e {
  variable next 0
  variable replies
  proc reply {id code result} {
    variable replies
    set replies($id) [list $code $result]
  }
  proc request {app script} {
    variable next
    set id [incr next]
    set lambda {{driver id script} {
      set code [catch {uplevel #0 $script} result]
      send -async -- $driver [list ::e2e::reply $id $code $result]
    }}
    send -async -- $app [list apply $lambda [tk appname] $id $script]
    return $id
  }
  # The answer to request `id`, or "pending" after `ms` without one.
  proc await {id ms} {
    variable replies
    if {![info exists replies($id)]} {
      set timer [after $ms [list set ::e2e::replies($id) pending]]
      vwait ::e2e::replies($id)
      after cancel $timer
    }
    set answer $replies($id)
    unset replies($id)
    return $answer
  }
}
)tcl";

// Ties an entry to its position in the menu, which is what Tk's invoke takes; a change of the
// menu's order has to be repeated in the table.
struct MenuIndex {
  FileEntry entry;
  int index;
};

// The File menu's entries by index; 2 and 5 are separators.
constexpr MenuIndex kFileMenu[] = {
    {FileEntry::open_image, 0},  {FileEntry::save_image, 1}, {FileEntry::load_params, 3},
    {FileEntry::save_params, 4}, {FileEntry::exit_app, 6},
};

// The order is that of the colour submenu, as the position found here is used as the menu index.
constexpr const char* kBackgroundColors[] = {"transparent", "white", "black", "red", "green", "blue"};

std::string file_menu_invocation(FileEntry entry) {
  for (const auto& item : kFileMenu)
    if (item.entry == entry) return "[. cget -menu].file_menu invoke " + std::to_string(item.index);
  throw std::logic_error("no such File menu entry");
}

}  // namespace

TkDriver::TkDriver() : interp_(tk::Interp::Toolkit::with_tk, "orvelin-e2e-driver") {
  interp_.eval(kDriverScript);
}

// Waits in turns of 200 ms so that the deadline and the liveness check are looked at between them.
// An answer is a list of code and result: {0 12} returns "12", while a code other than 0 throws
// with the result as the message.
std::string TkDriver::send(const std::string& app, const std::string& script, seconds timeout,
                           const std::function<bool()>& alive) {
  const std::string id = interp_.call({"::e2e::request", app, script});
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string answer = "pending";
  while (answer == "pending") {
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error(app + " did not answer within " + std::to_string(timeout.count()) +
                               " s: " + script);
    if (alive && !alive()) throw std::runtime_error(app + " ended while asked: " + script);
    // A turn without an answer gives "pending" and clears that entry, so the next turn can wait
    // for the same id again.
    answer = interp_.call({"::e2e::await", id, "200"});
  }
  const std::string code = interp_.call({"lindex", answer, "0"});
  const std::string result = interp_.call({"lindex", answer, "1"});
  if (code == "0") return result;
  throw std::runtime_error(app + " failed: " + result + "\nin: " + script);
}

// Nothing comes back from this call, so an error inside the script is not reported here.
void TkDriver::send_async(const std::string& app, const std::string& script) {
  interp_.call({"send", "-async", "--", app, script});
  // The request sits in the X output buffer until Tk next handles events.
  interp_.eval("update");
}

std::string TkDriver::wait_for_app(pid_t pid, seconds timeout, const std::function<bool()>& alive) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string me = interp_.call({"tk", "appname"});
  while (std::chrono::steady_clock::now() < deadline) {
    if (!alive()) throw std::runtime_error("the program ended before its Tk application appeared");
    const std::string names = interp_.call({"winfo", "interps"});
    const int count = std::stoi(interp_.call({"llength", names}));
    for (int i = 0; i < count; ++i) {
      const std::string name = interp_.call({"lindex", names, std::to_string(i)});
      if (name == me) continue;
      try {
        // Other applications may share the display, so the name alone proves nothing; Tcl's pid
        // command identifies the process. The 5 second limit keeps one silent application from
        // using up the whole wait.
        if (send(name, "pid", seconds(5), alive) == std::to_string(pid)) return name;
      } catch (const std::runtime_error&) {
        // Not ready yet, or another application.
      }
    }
    // Waiting with vwait instead of sleeping keeps the driver's own event handling going between
    // rounds.
    interp_.eval("after 100 {set ::e2e::tick 1}; vwait ::e2e::tick");
  }
  throw std::runtime_error("no Tk application of process " + std::to_string(pid) + " appeared");
}

std::string DialogCall::option(const std::string& name) const {
  // Words come in pairs of option and value. The bound i + 1 skips a last option without a value,
  // the first match wins, and an option not found gives an empty string.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2)
    if (words[i] == name) return words[i + 1];
  return {};
}

std::string RemoteApp::send(const std::string& script, seconds timeout) {
  return driver_.send(name_, script, timeout, alive_);
}

bool RemoteApp::wait_until(const std::string& condition, seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Only the text 1 counts as true, so a condition should be a comparison or a command that
    // yields 0 or 1.
    if (send("expr {" + condition + "}") == "1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void RemoteApp::replace_dialogs() { send(testing::dialog_recorders("::e2e")); }

void RemoteApp::answer(const std::string& reply) {
  // Building the command as a list keeps a reply with spaces or braces as one element; pasted into
  // a string, it could split into several.
  send(tk::make_list({"lappend", "::e2e::answers", reply}));
}

// Fetches all records in one request and takes them apart in the driver's interpreter. A record
// {tk_messageBox -title Info -message {All done}} has five words: the first becomes the command,
// the other four the option words.
std::vector<DialogCall> RemoteApp::dialogs() {
  tk::Interp& local = driver_.interp();
  const std::string calls = send("set ::e2e::calls");
  std::vector<DialogCall> result;
  const int count = std::stoi(local.call({"llength", calls}));
  for (int i = 0; i < count; ++i) {
    const std::string call = local.call({"lindex", calls, std::to_string(i)});
    DialogCall dialog;
    dialog.command = local.call({"lindex", call, "0"});
    const int words = std::stoi(local.call({"llength", call}));
    for (int w = 1; w < words; ++w) dialog.words.push_back(local.call({"lindex", call, std::to_string(w)}));
    result.push_back(std::move(dialog));
  }
  return result;
}

std::vector<DialogCall> RemoteApp::message_boxes() {
  std::vector<DialogCall> boxes;
  for (auto& dialog : dialogs())
    if (dialog.command == "tk_messageBox") boxes.push_back(std::move(dialog));
  return boxes;
}

// Returns after the menu command has finished in the program, so its effects can be checked at
// once.
void RemoteApp::invoke(FileEntry entry) { send(file_menu_invocation(entry)); }

// For commands that may end the program, where waiting for a reply would throw.
void RemoteApp::invoke_async(FileEntry entry) { send_async(file_menu_invocation(entry)); }

void RemoteApp::choose_background(const std::string& color) {
  for (int i = 0; i < static_cast<int>(std::size(kBackgroundColors)); ++i)
    if (color == kBackgroundColors[i]) {
      send("[. cget -menu].settings_menu.bg_color_submenu invoke " + std::to_string(i));
      return;
    }
  // An unknown colour is a mistake in the test itself, hence logic_error rather than the
  // runtime_error of a failed request.
  throw std::logic_error("no background colour " + color);
}

}  // namespace orvelin::e2e
