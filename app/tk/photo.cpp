/*
 * Ties a Tk photo image to the lifetime of a C++ object. An image is made either from RGBA pixels
 * or by Tk's PNG reader, and afterwards only its Tcl name and the interpreter pointer are kept.
 * Those two members together mark ownership: moves empty them in the source, and release does
 * nothing once they are empty. The Interp must outlive each Photo that still owns an image.
 */
#include "app/tk/photo.h"

#include <tcl.h>
#include <tk.h>

#include <iostream>

namespace orvelin::tk {

Photo::Photo(Interp& interp, const RgbaImage& image) : interp_(&interp) {
  // No name is given, so Tk invents one and returns it as the command's result.
  name_ = interp.call({"image", "create", "photo"});
  try {
    Tk_PhotoHandle handle = Tk_FindPhoto(interp.raw(), name_.c_str());
    if (!handle) throw TclError("photo image " + name_ + " vanished");
    if (Tk_PhotoSetSize(interp.raw(), handle, image.width, image.height) != TCL_OK)
      throw TclError(Tcl_GetStringResult(interp.raw()));
    if (!image.empty()) {
      Tk_PhotoImageBlock block{};
      // Tk reads the block and never writes it.
      block.pixelPtr = const_cast<unsigned char*>(image.pixels.data());
      block.width = image.width;
      block.height = image.height;
      // The pitch is the distance in bytes between row starts; with four bytes per pixel, the
      // offsets below select red, green, blue and alpha.
      block.pitch = static_cast<int>(image.row_bytes());
      block.pixelSize = 4;
      block.offset[0] = 0;
      block.offset[1] = 1;
      block.offset[2] = 2;
      block.offset[3] = 3;
      if (Tk_PhotoPutBlock(interp.raw(), handle, &block, 0, 0, image.width, image.height,
                           TK_PHOTO_COMPOSITE_SET) != TCL_OK)
        throw TclError(Tcl_GetStringResult(interp.raw()));
    }
  } catch (...) {
    // The image already exists in Tk, but the destructor will not run after a throwing
    // constructor.
    release();
    throw;
  }
}

Photo Photo::from_png(Interp& interp, std::span<const std::uint8_t> png) {
  // The PNG travels as a byte array, not as text, so zero bytes and bytes above 127 arrive
  // unaltered.
  Tcl_Obj* objv[] = {Tcl_NewStringObj("image", -1),
                     Tcl_NewStringObj("create", -1),
                     Tcl_NewStringObj("photo", -1),
                     Tcl_NewStringObj("-format", -1),
                     Tcl_NewStringObj("png", -1),
                     Tcl_NewStringObj("-data", -1),
                     Tcl_NewByteArrayObj(png.data(), static_cast<int>(png.size()))};
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  int code = Tcl_EvalObjv(interp.raw(), 7, objv, TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  std::string result = Tcl_GetStringResult(interp.raw());
  Tcl_ResetResult(interp.raw());
  if (code != TCL_OK) throw TclError(result);
  return Photo(interp, result);
}

Photo::Photo(Photo&& other) noexcept : interp_(other.interp_), name_(std::move(other.name_)) {
  other.interp_ = nullptr;
  other.name_.clear();
}

Photo& Photo::operator=(Photo&& other) noexcept {
  if (this != &other) {
    // The image held so far must be deleted before its name is overwritten, or it would stay in
    // the interpreter.
    release();
    interp_ = other.interp_;
    name_ = std::move(other.name_);
    other.interp_ = nullptr;
    other.name_.clear();
  }
  return *this;
}

Photo::~Photo() { release(); }

// Runs in the destructor and in noexcept moves, so a failed deletion is reported on standard error
// and not thrown.
void Photo::release() noexcept {
  if (!interp_ || name_.empty()) return;
  try {
    interp_->call({"image", "delete", name_});
  } catch (const std::exception& e) {
    std::cerr << "orvelin: cannot delete photo image " << name_ << ": " << e.what() << std::endl;
  }
  interp_ = nullptr;
  name_.clear();
}

}  // namespace orvelin::tk
