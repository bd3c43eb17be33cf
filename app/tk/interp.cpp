/*
 * Wraps a Tcl interpreter so that C++ runs Tcl commands and Tcl calls C++ handlers, with errors
 * translated both ways. Outgoing calls build reference-counted word objects, evaluate them at
 * global level and throw TclError on failure; incoming ones arrive in call_command, which converts
 * arguments and result and turns exceptions into Tcl errors. An error from an event handler goes
 * to the background reporter, so the event loop carries on.
 */
#include "app/tk/interp.h"

#include <tcl.h>
#include <tk.h>

#include <iostream>
#include <memory>
#include <mutex>

namespace orvelin::tk {
namespace {

// Holds one reference, so a new object, which starts with a count of zero, is freed at the end of
// the scope.
struct ObjRef {
  explicit ObjRef(Tcl_Obj* o) : obj(o) { Tcl_IncrRefCount(obj); }
  ~ObjRef() { Tcl_DecrRefCount(obj); }
  ObjRef(const ObjRef&) = delete;
  ObjRef& operator=(const ObjRef&) = delete;
  Tcl_Obj* obj;
};

// Holds the argument objects of one command call for Tcl_EvalObjv.
class ObjVector {
 public:
  void add(std::string_view word) {
    Tcl_Obj* o = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
    // Tcl_EvalObjv needs each argument to hold a reference for the whole call; the destructor
    // gives them back, also when a TclError is thrown.
    Tcl_IncrRefCount(o);
    objs_.push_back(o);
  }
  ~ObjVector() {
    for (Tcl_Obj* o : objs_) Tcl_DecrRefCount(o);
  }
  int size() const { return static_cast<int>(objs_.size()); }
  Tcl_Obj* const* data() const { return objs_.data(); }

 private:
  std::vector<Tcl_Obj*> objs_;
};

// Appends the text of e and then walks inward by recursion: a failure "a" with "b" nested in it
// gives "a: b". When nothing is nested, rethrow_if_nested just returns, which ends the recursion.
void describe_into(const std::exception& e, std::string& out) {
  if (!out.empty()) out += ": ";
  out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    describe_into(inner, out);
  } catch (...) {
    out += ": unknown failure";
  }
}

int call_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // No C++ exception may cross this frame: Tcl's C code would be unwound.
  try {
    Words args;
    // objv[0] is the command's own name, so three objects give two arguments.
    args.reserve(objc > 0 ? static_cast<std::size_t>(objc - 1) : 0);
    for (int i = 1; i < objc; ++i) {
      int length = 0;
      const char* text = Tcl_GetStringFromObj(objv[i], &length);
      args.emplace_back(text, static_cast<std::size_t>(length));
    }
    std::string result = (*static_cast<Interp::Command*>(data))(args);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
    return TCL_OK;
  } catch (const std::exception& e) {
    std::string text = describe_failure(e);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown failure", -1));
  }
  return TCL_ERROR;
}

void delete_command(ClientData data) { delete static_cast<Interp::Command*>(data); }

}  // namespace

std::string describe_failure(const std::exception& failure) {
  std::string out;
  describe_into(failure, out);
  return out;
}

std::string failure_trace(const std::exception& failure) {
  std::string trace;
  if (const auto* tcl = dynamic_cast<const TclError*>(&failure)) trace = tcl->error_info();
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& inner) {
    std::string inner_trace = failure_trace(inner);
    // An inner chain without a trace must not wipe out one found further out.
    if (!inner_trace.empty()) trace = std::move(inner_trace);
  } catch (...) {
  }
  return trace;
}

Interp::Interp(Toolkit toolkit, const char* app_name) {
  static std::once_flag found;
  // Tcl wants this call made before the first interpreter is created; the once_flag keeps it to
  // one per process.
  std::call_once(found, [] { Tcl_FindExecutable(nullptr); });
  interp_ = Tcl_CreateInterp();
  try {
    if (Tcl_Init(interp_) != TCL_OK) throw_error();
    // Tk takes the application's name and class from argv0.
    Tcl_SetVar(interp_, "argv0", app_name, TCL_GLOBAL_ONLY);
    if (toolkit == Toolkit::with_tk && Tk_Init(interp_) != TCL_OK) throw_error();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the interpreter is
    // deleted here.
    Tcl_DeleteInterp(interp_);
    throw;
  }
}

Interp::~Interp() {
  Tcl_Preserve(interp_);
  Tcl_DeleteInterp(interp_);
  Tcl_Release(interp_);
}

void Interp::throw_error() {
  // Copied before Tcl_ResetResult, which clears the result this pointer refers to.
  std::string message = Tcl_GetStringResult(interp_);
  const char* info = Tcl_GetVar(interp_, "errorInfo", TCL_GLOBAL_ONLY);
  std::string error_info = info ? info : "";
  Tcl_ResetResult(interp_);
  throw TclError(message, error_info);
}

std::string Interp::eval(const std::string& script) {
  if (Tcl_EvalEx(interp_, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL) != TCL_OK)
    throw_error();
  return Tcl_GetStringResult(interp_);
}

std::string Interp::call(const Words& words) {
  ObjVector objv;
  for (const auto& w : words) objv.add(w);
  if (Tcl_EvalObjv(interp_, objv.size(), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) throw_error();
  return Tcl_GetStringResult(interp_);
}

std::string Interp::call(std::initializer_list<std::string_view> words) {
  ObjVector objv;
  for (auto w : words) objv.add(w);
  if (Tcl_EvalObjv(interp_, objv.size(), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) throw_error();
  return Tcl_GetStringResult(interp_);
}

void Interp::create_command(const std::string& name, Command command) {
  auto owned = std::make_unique<Command>(std::move(command));
  if (!Tcl_CreateObjCommand(interp_, name.c_str(), call_command, owned.get(), delete_command))
    throw TclError("cannot create the Tcl command " + name);
  // Tcl owns the handler only once the command exists, and delete_command then frees it; until
  // here the unique_ptr frees it on failure.
  owned.release();
}

void Interp::report_background_errors_on_stderr() {
  create_command("orvelin::report_background_error", [this](const Words& args) {
    std::string message = args.empty() ? "" : args[0];
    std::string trace = message;
    if (args.size() > 1) {
      try {
        // args[1] is the dictionary of return options; without -errorinfo in it the call throws
        // and the message serves as the trace.
        trace = call({"dict", "get", args[1], "-errorinfo"});
      } catch (const TclError&) {
      }
    }
    std::cerr << "orvelin: a command failed: " << message << "\n" << trace << std::endl;
    return std::string();
  });
  call({"interp", "bgerror", "", "orvelin::report_background_error"});
}

// Tcl_DoOneEvent waits for an event, so quit is looked at again after each one; a handler that
// sets it ends the loop once it returns.
void Interp::run_event_loop(const bool& quit) {
  while (!quit && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

// Tcl quotes where needed: the words "cmd" and "a b" become cmd {a b}. The list holds the
// references to its element objects, so freeing it frees them too.
std::string make_list(const Words& words) {
  std::vector<Tcl_Obj*> objs;
  for (const auto& w : words) objs.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
  ObjRef list(Tcl_NewListObj(static_cast<int>(objs.size()), objs.data()));
  return Tcl_GetString(list.obj);
}

std::string native_path(const std::string& tcl_path) {
  Tcl_DString native;
  Tcl_UtfToExternalDString(nullptr, tcl_path.data(), static_cast<int>(tcl_path.size()), &native);
  std::string bytes(Tcl_DStringValue(&native), static_cast<std::size_t>(Tcl_DStringLength(&native)));
  Tcl_DStringFree(&native);
  return bytes;
}

}  // namespace orvelin::tk
