/*
 * Checks the Tcl interpreter wrapper and the photo images on top of it: how C++ exceptions travel
 * through Tcl and back, how words reach a command unchanged, and how pixels reach Tk. Handlers
 * registered with create_command() are called through eval() or call(), so a failure crosses from
 * C++ to Tcl and back to C++.
 */
#include <gmock/gmock.h>

#include "app/tk/interp.h"
#include "app/tk/photo.h"

namespace orvelin::tk {
namespace {

using ::testing::HasSubstr;

TEST(TkInterp, FailuresOfCommandHandlersBecomeTclErrorsWithTheirChain) {
  Interp interp(Interp::Toolkit::tcl_only);
  // The exception leaves this handler, passes through the Tcl procedure as an error and comes out
  // of eval() as a TclError.
  interp.create_command("t::nested", [](const Words&) -> std::string {
    with_context("while applying the background colour", [] { throw std::runtime_error("disk full"); });
    return {};
  });
  // An int is no std::exception and carries no text, so a fixed message stands in for it.
  interp.create_command("t::odd", [](const Words&) -> std::string { throw 42; });
  try {
    interp.eval("proc outer {} { t::nested }; outer");
    FAIL() << "no error";
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "while applying the background colour: disk full");
    EXPECT_THAT(e.error_info(), HasSubstr("while executing\n\"t::nested"));
    EXPECT_THAT(e.error_info(), HasSubstr("(procedure \"outer\" line 1)"));
  }
  try {
    interp.eval("t::odd");
    FAIL() << "no error";
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "unknown failure");
  }
  // The interpreter goes on working.
  EXPECT_EQ(interp.eval("expr {1 + 1}"), "2");
}

TEST(TkInterp, TheTraceOfAFailureIsThatOfTheTclErrorInsideItsChain) {
  Interp interp(Interp::Toolkit::tcl_only);
  try {
    with_context("while starting up",
                 [&] { interp.eval("proc build {} { error \"no such widget\" }; build"); });
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(describe_failure(e), "while starting up: no such widget");
    const std::string trace = failure_trace(e);
    // The trace begins with Tcl's own message; the "while starting up" context is part of
    // describe_failure() alone.
    EXPECT_THAT(trace, testing::StartsWith("no such widget\n    while executing\n\"error"));
    EXPECT_THAT(trace, HasSubstr("(procedure \"build\" line 1)"));
  }
  // A chain without a Tcl error has no trace.
  try {
    with_context("while starting up", [] { throw std::runtime_error("cannot read settings file"); });
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(failure_trace(e), "");
  }
}

TEST(TkInterp, WordsAreNeverSubstituted) {
  Interp interp(Interp::Toolkit::tcl_only);
  // The angle brackets make the word boundaries visible; args starts after the command name.
  interp.create_command("t::echo", [](const Words& args) {
    std::string out;
    for (const auto& a : args) out += "<" + a + ">";
    return out;
  });
  // Parsed as a script, "a b" would split in two and [exit 3] would end the test process.
  // make_list() has to quote the words so that eval() delivers the same ones as call().
  const Words hostile = {"t::echo", "a b", "[exit 3]", "$env(HOME)", "x; exit", "{", "日本"};
  EXPECT_EQ(interp.call(hostile), "<a b><[exit 3]><$env(HOME)><x; exit><{><日本>");
  EXPECT_EQ(interp.eval(make_list(hostile)), "<a b><[exit 3]><$env(HOME)><x; exit><{><日本>");
}

TEST(TkPhoto, HandsPixelsToTkWithTheirAlpha) {
  Interp interp;
  RgbaImage image(3, 1);
  // Three RGBA pixels: opaque red, fully transparent blue, and black with alpha 128.
  const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 128};
  std::copy(std::begin(pixels), std::end(pixels), image.pixels.begin());
  std::string name;
  {
    Photo photo(interp, image);
    name = photo.name();
    EXPECT_EQ(interp.call({"image", "width", name}) + "x" + interp.call({"image", "height", name}), "3x1");
    EXPECT_EQ(interp.call({name, "get", "0", "0"}), "255 0 0");
    EXPECT_EQ(interp.call({name, "transparency", "get", "0", "0"}), "0");
    EXPECT_EQ(interp.call({name, "transparency", "get", "1", "0"}), "1");
    // Half-transparent black over white comes out mid grey.
    const std::string white = interp.call({"image", "create", "photo", "-width", "3", "-height", "1"});
    interp.call({white, "put", "white", "-to", "0", "0", "3", "1"});
    interp.call({white, "copy", name, "-compositingrule", "overlay"});
    const std::string grey = interp.call({white, "get", "2", "0"});
    // stoi() reads the first number of "r g b". White shows through with 255 - 128 = 127; the
    // tolerance covers rounding.
    const int level = std::stoi(grey);
    EXPECT_NEAR(level, 127, 2) << grey;
  }
  // The image goes with its Photo at the end of the block, so the name copied before is no longer
  // found.
  EXPECT_EQ(interp.call({"lsearch", "-exact", interp.call({"image", "names"}), name}), "-1");
}

}  // namespace
}  // namespace orvelin::tk
