/*
 * Moves values between JSON, C++ types and global Tcl variables. Writing turns a Json into a Tcl
 * object chosen by its type, or into 0 or 1 for a boolean variable. The numeric and boolean
 * getters start from the variable's text and parse it anew, so a value typed into a widget is
 * checked only when it is read. Failures come out as exceptions, and Tcl's own message is taken
 * from the interpreter and cleared there.
 */
#include "app/tk/variable.h"

#include <tcl.h>
#include <tclTomMath.h>

#include <cmath>
#include <stdexcept>

namespace orvelin::tk {
namespace {

class Held {
 public:
  explicit Held(Tcl_Obj* o) : obj_(o) { Tcl_IncrRefCount(obj_); }
  ~Held() { Tcl_DecrRefCount(obj_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Tcl_Obj* get() const { return obj_; }

 private:
  Tcl_Obj* obj_;
};

Tcl_Obj* new_string(const std::string& s) { return Tcl_NewStringObj(s.data(), static_cast<int>(s.size())); }

// Booleans become 1 or 0; arrays, objects and big integers take the default branch and are stored
// as JSON text.
Tcl_Obj* object_for(const Json& value) {
  switch (value.type()) {
    case Json::Type::boolean:
      return Tcl_NewIntObj(value.as_bool() ? 1 : 0);
    case Json::Type::integer:
      return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value.as_integer()));
    case Json::Type::number:
      return Tcl_NewDoubleObj(value.as_double());
    case Json::Type::string:
      return new_string(value.as_string());
    default:
      return new_string(compact_json(value));
  }
}

std::string error_text(Tcl_Interp* interp) {
  std::string text = Tcl_GetStringResult(interp);
  Tcl_ResetResult(interp);
  return text;
}

}  // namespace

std::string compact_json(const Json& value) {
  switch (value.type()) {
    case Json::Type::array: {
      std::string out = "[";
      for (const auto& item : value.as_array()) {
        // A length above 1 means an item already follows the opening bracket, so commas come only
        // between items, as in [1, 2].
        if (out.size() > 1) out += ", ";
        out += compact_json(item);
      }
      return out + "]";
    }
    case Json::Type::object: {
      std::string out = "{";
      for (const auto& [key, item] : value.as_object()) {
        if (out.size() > 1) out += ", ";
        out += write_json(Json(key)) + ": " + compact_json(item);
      }
      return out + "}";
    }
    default:
      return write_json(value);
  }
}

// A Json of type number is refused even when it holds 1.0; integers count as true unless they are
// 0.
bool to_boolean(Interp& interp, const Json& value) {
  switch (value.type()) {
    case Json::Type::boolean:
      return value.as_bool();
    case Json::Type::integer:
      return value.as_integer() != 0;
    case Json::Type::big_integer:
      return true;  // too large to be 0
    case Json::Type::string: {
      // The strict string test: unlike Tcl_GetBooleanFromObj it refuses
      // numbers such as "2" or "0.5".
      int result = 0;
      if (Tcl_GetBoolean(interp.raw(), value.as_string().c_str(), &result) != TCL_OK)
        throw TclError(error_text(interp.raw()));
      return result != 0;
    }
    default:
      throw TclError("expected boolean value but got " + compact_json(value));
  }
}

Var::Var(Interp& interp, std::string name, Kind kind, const Json& value)
    : interp_(&interp), name_(std::move(name)), kind_(kind) {
  set(value);
}

Interp& Var::interp() const {
  // A Var member can exist before it has an interpreter; it gets one when a bound Var is assigned
  // to it, as the GoreApp constructor does with mode_var.
  if (!interp_) throw std::logic_error("Tcl variable used before it was created");
  return *interp_;
}

void Var::set(const Json& value) {
  // The value is converted before the variable is touched, so a refused boolean leaves the old
  // value in place.
  Tcl_Obj* obj =
      kind_ == Kind::boolean ? Tcl_NewIntObj(to_boolean(interp(), value) ? 1 : 0) : object_for(value);
  Held held(obj);
  if (!Tcl_SetVar2Ex(interp().raw(), name_.c_str(), nullptr, held.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw TclError(error_text(interp().raw()));
}

void Var::set_text(const std::string& text) { set(Json(text)); }

std::string Var::get_string() const {
  Tcl_Obj* obj = Tcl_GetVar2Ex(interp().raw(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!obj) throw TclError(error_text(interp().raw()));
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  return std::string(text, static_cast<std::size_t>(length));
}

// Tries a 64-bit integer, then a larger integer, then a double cut toward zero: "12" gives 12,
// "2.9" gives 2 and "-2.9" gives -2. A number too large throws IntegerOverflow, which is told the
// sign; text that is no number throws TclError from get_double.
long long Var::get_int() const {
  Held obj(new_string(get_string()));
  Tcl_WideInt wide = 0;
  if (Tcl_GetWideIntFromObj(nullptr, obj.get(), &wide) == TCL_OK) return static_cast<long long>(wide);
  // An integer text beyond 64 bits, which Tk reads as such an integer, not
  // by way of a double that may be infinite.
  mp_int big;
  if (Tcl_GetBignumFromObj(nullptr, obj.get(), &big) == TCL_OK) {
    const bool negative = mp_isneg(&big);
    // Tcl has initialised big for the caller, so it must be cleared before the throw.
    mp_clear(&big);
    throw IntegerOverflow(negative);
  }
  double d = get_double();
  // NaN would fail both comparisons of the range test below and reach the cast, so it is refused
  // first.
  if (std::isnan(d)) throw TclError("cannot convert float NaN to integer");
  if (std::isinf(d)) throw TclError("cannot convert float infinity to integer");
  double t = std::trunc(d);
  // 2^63 is exactly representable; every double below it fits.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) throw IntegerOverflow(t < 0);
  return static_cast<long long>(t);
}

double Var::get_double() const {
  Held obj(new_string(get_string()));
  double d = 0.0;
  if (Tcl_GetDoubleFromObj(interp().raw(), obj.get(), &d) == TCL_OK) return d;
  std::string message = error_text(interp().raw());
  // Tcl parses NaN texts into a double and then refuses to hand them out.
  static const Tcl_ObjType* double_type = Tcl_GetObjType("double");
  // Reads the double straight from the object, so NaN text yields NaN and the caller decides;
  // on_mode_change, for one, replaces it.
  if (obj.get()->typePtr == double_type && std::isnan(obj.get()->internalRep.doubleValue))
    return std::nan("");
  throw TclError(message);
}

// Numeric text is accepted here, unlike for strings in to_boolean: "2" reads as true.
bool Var::get_bool() const {
  Held obj(new_string(get_string()));
  int b = 0;
  if (Tcl_GetBooleanFromObj(interp().raw(), obj.get(), &b) != TCL_OK)
    throw TclError(error_text(interp().raw()));
  return b != 0;
}

}  // namespace orvelin::tk
