/*
 * Every box is a single tk_messageBox command whose title and text travel as separate words, so
 * spaces, brackets or dollar signs in them are displayed unchanged; a Tcl error leaves as
 * TclError.
 */
#include "app/message_box.h"

namespace orvelin {

void show_error_box(tk::Interp& interp, const std::string& title, const std::string& message) {
  interp.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", title, "-message", message});
}

void show_info_box(tk::Interp& interp, const std::string& title, const std::string& message) {
  interp.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", title, "-message", message});
}

bool ask_yes_no(tk::Interp& interp, const std::string& title, const std::string& question) {
  return interp.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", title, "-message",
                      question}) == "yes";
}

}  // namespace orvelin
