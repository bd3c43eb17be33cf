#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/tk/interp.h"
#include "imaging/rgba_image.h"

namespace orvelin::tk {

// A Tk photo image owned by C++: deleted from the interpreter when this is
// destroyed. Canvas items and window icons refer to it by name().
class Photo {
 public:
  // A new photo holding the pixels of `image` with their alpha.
  Photo(Interp& interp, const RgbaImage& image);
  // A new photo decoded from PNG data by Tk's own PNG reader; throws
  // TclError when Tk cannot read it.
  static Photo from_png(Interp& interp, std::span<const std::uint8_t> png);

  Photo(Photo&& other) noexcept;
  Photo& operator=(Photo&& other) noexcept;
  ~Photo();

  const std::string& name() const { return name_; }

 private:
  Photo(Interp& interp, std::string name) : interp_(&interp), name_(std::move(name)) {}
  void release() noexcept;

  Interp* interp_ = nullptr;
  std::string name_;
};

}  // namespace orvelin::tk
