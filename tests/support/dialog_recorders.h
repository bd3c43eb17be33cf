#pragma once

#include <string>
#include <string_view>

namespace orvelin::testing {

// Tcl that replaces Tk's dialogs (Tcl procedures on X11) by recorders: every
// call is appended to ${ns}::calls, and each answer is taken in turn from
// ${ns}::answers ("ok" for a message box, "" for a file dialog when none is
// left).
inline std::string dialog_recorders(std::string_view ns) {
  std::string script = R"tcl(
namespace eval NS {
  variable calls {}
  variable answers {}
  proc record {command args} {
    variable calls
    variable answers
    lappend calls [list $command {*}$args]
    if {[llength $answers]} {
      set reply [lindex $answers 0]
      set answers [lrange $answers 1 end]
      return $reply
    }
    if {$command eq "tk_messageBox"} { return ok }
    return ""
  }
}
proc ::tk_messageBox {args} { NS::record tk_messageBox {*}$args }
proc ::tk_getOpenFile {args} { NS::record tk_getOpenFile {*}$args }
proc ::tk_getSaveFile {args} { NS::record tk_getSaveFile {*}$args }
)tcl";
  for (std::size_t at = script.find("NS"); at != std::string::npos; at = script.find("NS", at))
    script.replace(at, 2, ns), at += ns.size();
  return script;
}

}  // namespace orvelin::testing
