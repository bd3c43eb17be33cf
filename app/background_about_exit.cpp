/*
 * Handles three Tcl commands: applying the background colour, showing the about box and leaving
 * the program. Leaving asks for confirmation, and a refusal returns with the images still held;
 * only a yes drops the images, preview and canvas items and sets quit_.
 */
#include <malloc.h>

#include <iostream>

#include "app/exit_sound.h"
#include "app/gore_app.h"
#include "app/message_box.h"
#include "core/settings.h"

namespace orvelin {

void GoreApp::update_bg_color() {
  const std::string choice = bg_color_var.get_string();
  // A canvas cannot be transparent: it shows the window's own background.
  const std::string color = choice == "transparent" ? tk().call({".", "cget", "-background"}) : choice;
  tk().call({canvas, "configure", "-bg", color});
  // The choice itself is stored, not the resolved colour, so "transparent" stays a choice and is
  // not frozen to one colour.
  config_data.set("bg_color", bg_color_var.get_string());
  save_config(config_data);
}

void GoreApp::show_about() {
  const std::string text = tr_about("about_text") + "\n" + tr_about("author_text") + "\n\n" +
                           tr_about("lic_text1") + "\n" + tr_about("lic_text2") + "\n" +
                           tr_about("lic_text3") + "\n" + tr_about("lic_text4");
  show_info_box(tk(), tr_msg("about_app"), text);
}

void GoreApp::on_exit() {
  play_exit_sound(system_name(), std::cout);
  if (!ask_yes_no(tk(), tr_msg("exit_confirm_title"), tr_msg("exit_confirm_message"))) return;
  input_image = RgbaImage();
  output_image = RgbaImage();
  tk_preview.reset();
  tk().call({canvas, "delete", "all"});
  tk().call({canvas, "configure", "-width", "1", "-height", "1"});
  malloc_trim(0);
  // run_event_loop reads this flag by reference and stops after the current event.
  quit_ = true;
}

}  // namespace orvelin
