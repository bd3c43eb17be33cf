/*
 * Drives the application window through Tcl commands to check the background colour menu, the
 * about box and the exit question. Files that a test needs are written before start(); after it,
 * menu entries are invoked by position and the outcome is read back from Tk widgets, from app's
 * members or from config.json. Replies to questions are set with answer() beforehand, and the
 * boxes are inspected afterwards through message_boxes().
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "tests/app/window_fixture.h"

namespace orvelin::testing {
namespace {

class BackgroundAboutExitTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_test_languages();
  }
  void choose_colour(int position) { call({app->bg_color_submenu, "invoke", std::to_string(position)}); }
};

TEST_F(BackgroundAboutExitTest, ColourChoiceShowsOnTheCanvasAndIsStored) {
  write_file("config.json", R"({"language": "ja", "other": 1})");
  start();
  struct Case {
    int position;
    const char* stored;
  };
  for (const Case c : {Case{0, "transparent"}, Case{2, "black"}, Case{2, "black"}, Case{5, "blue"}}) {
    // Every choice writes the file, the same colour chosen again too.
    std::filesystem::remove(dir / "config.json");
    // With the file gone, the key "other" can only come back from the settings held in memory.
    choose_colour(c.position);
    EXPECT_EQ(eval("set bg_color_var"), c.stored);
    // Transparent is no Tk colour to compare with, so the canvas must match the root window's
    // background.
    const std::string shown = c.stored == std::string("transparent") ? eval(". cget -background") : c.stored;
    EXPECT_EQ(eval(app->canvas + " cget -background"), shown);
    EXPECT_EQ(read_file("config.json"), "{\n  \"language\": \"ja\",\n  \"other\": 1,\n  \"bg_color\": \"" +
                                            std::string(c.stored) + "\"\n}");
  }
}

TEST_F(BackgroundAboutExitTest, TransparentAtStartShowsTheWindowBackground) {
  write_file("config.json", R"({"bg_color": "transparent"})");
  start();
  EXPECT_EQ(eval(app->canvas + " cget -background"), eval(". cget -background"));
  // The input was on one line and this is indented, so start() is expected to write the settings
  // back, without adding a language.
  EXPECT_EQ(read_file("config.json"), "{\n  \"bg_color\": \"transparent\"\n}");
}

TEST_F(BackgroundAboutExitTest, AboutBoxKeepsItsLinesWhenEveryTextIsMissing) {
  write_file("Language/about.json", "{}");
  start();
  call({app->help_menu, "invoke", "0"});
  const auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-icon"), "info");
  // The title does not depend on about.json: it still comes translated while the message falls
  // back to the key names.
  EXPECT_EQ(boxes[0].option("-title"), "日:about_app");
  EXPECT_EQ(boxes[0].option("-message"),
            "about_text\nauthor_text\n\nlic_text1\nlic_text2\nlic_text3\nlic_text4");
}

TEST_F(BackgroundAboutExitTest, ExitAsksAndOnlyYesReleasesTheImagesAndEndsTheLoop) {
  start();
  app->input_image = RgbaImage(2, 2);
  app->output_image = RgbaImage(2, 2);
  app->tk_preview.emplace(app->tk(), RgbaImage(2, 2));
  // Copied now because tk_preview is empty after the exit, yet the name is needed to look the
  // photo up.
  const std::string photo = app->tk_preview->name();
  call({app->canvas, "create", "image", "0", "0", "-image", photo, "-anchor", "nw"});
  call({app->canvas, "configure", "-width", "2", "-height", "2"});
  const std::string settings = read_file("config.json");

  // Answered no (or closed): nothing changes. The close button asks the same.
  for (const char* reply : {"no", ""}) {
    answer(reply);
    // The inner eval fetches the script bound to the close button and the outer one runs it.
    eval(eval("wm protocol . WM_DELETE_WINDOW"));
    EXPECT_FALSE(app->event_loop_ended());
    EXPECT_FALSE(app->input_image.empty());
    EXPECT_TRUE(app->tk_preview.has_value());
    EXPECT_EQ(eval(app->canvas + " find all"), "1");
  }
  answer("yes");
  call({app->file_menu, "invoke", "6"});
  const auto boxes = message_boxes();
  // Two refusals through the close button and one yes from the menu.
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.option("-icon"), "question");
    EXPECT_EQ(box.option("-type"), "yesno");
    EXPECT_EQ(box.option("-title"), "日:exit_confirm_title");
    EXPECT_EQ(box.option("-message"), "日:exit_confirm_message");
  }
  EXPECT_TRUE(app->event_loop_ended());
  EXPECT_TRUE(app->input_image.empty());
  EXPECT_TRUE(app->output_image.empty());
  EXPECT_FALSE(app->tk_preview.has_value());
  EXPECT_EQ(eval("lsearch -exact [image names] " + photo), "-1");
  EXPECT_EQ(eval(app->canvas + " find all"), "");
  EXPECT_EQ(eval(app->canvas + " cget -width") + "x" + eval(app->canvas + " cget -height"), "1x1");
  // Ending the loop leaves the window itself in place.
  EXPECT_EQ(eval("winfo exists ."), "1");
  EXPECT_EQ(read_file("config.json"), settings);
  // The event loop returns at once now.
  app->mainloop();
}

}  // namespace
}  // namespace orvelin::testing
