#pragma once

#include <string>

#include "app/tk/interp.h"
#include "core/json.h"

namespace orvelin::tk {

// An integer read of a whole number that 64 bits cannot hold.
class IntegerOverflow : public TclError {
 public:
  explicit IntegerOverflow(bool negative)
      : TclError("integer value too large to represent"), negative_(negative) {}
  bool negative() const { return negative_; }

 private:
  bool negative_;
};

// A global Tcl variable read through the typed reads of Tk's integer,
// floating-point, text and boolean variables. Widgets bind to it by name().
class Var {
 public:
  enum class Kind { integer, floating, text, boolean };

  Var() = default;
  // Creates (or takes over) the global variable `name` holding `value`.
  Var(Interp& interp, std::string name, Kind kind, const Json& value);

  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }

  // Stores a settings or parameter value. Integers are written in decimal,
  // floating-point numbers as Tcl writes doubles ("1.0", "0.3", "Inf",
  // "NaN"), texts as they are, booleans as 1 or 0, null as "null" and
  // arrays and objects as compact JSON. A boolean variable converts at once
  // and throws TclError for a value that is no boolean (see to_boolean).
  void set(const Json& value);
  // Stores a text as it is (what typing into a field does).
  void set_text(const std::string& text);

  std::string get_string() const;
  // Tcl's integer read, else a floating-point read truncated toward zero;
  // NaN and infinities fail, and so do values outside 64 bits, integers of
  // any length included (with IntegerOverflow, which says on which side).
  long long get_int() const;
  // Tcl's floating-point read; a text that Tcl reads as NaN gives NaN.
  double get_double() const;
  bool get_bool() const;

 private:
  Interp& interp() const;

  Interp* interp_ = nullptr;
  std::string name_;
  Kind kind_ = Kind::text;
};

// The boolean a settings or parameter value stands for: a boolean is itself,
// an integer is true unless 0, a text must be a Tcl boolean word (true,
// false, yes, no, on, off, 1, 0 or a unique abbreviation, any case); any
// other value throws TclError.
bool to_boolean(Interp& interp, const Json& value);

// The compact JSON text of a value that no Tcl type stands for.
std::string compact_json(const Json& value);

}  // namespace orvelin::tk
