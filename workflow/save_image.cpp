/*
 * Converts the full-size input image again with the current field values and writes the sheet to a
 * file the user picks. Conversion and writing run synchronously between two updates of a status
 * label, and an exception from either ends in an error box.
 */
#include <cstdio>
#include <string>

#include "app/gore_app.h"
#include "app/message_box.h"
#include "workflow/gore_parameters.h"
#include "workflow/sheet_file.h"

namespace orvelin {
namespace {

const std::string& sheet_file_types() {
  static const std::string types = tk::make_list({
      tk::make_list({"PNG", "*.png"}),
      tk::make_list({"JPEG", "*.jpg *.jpeg"}),
  });
  return types;
}

}  // namespace

void GoreApp::save_output_image() {
  // The preview sheet is only the sign that a conversion has succeeded.
  if (output_image.empty()) {
    show_error_box(tk(), tr_msg("error"), tr_msg("no_output_image"));
    return;
  }
  // A name typed without an extension gets ".png", so "sheet" becomes "sheet.png";
  // write_sheet_file later picks the format from that name.
  const std::string path =
      tk().call({"tk_getSaveFile", "-defaultextension", ".png", "-filetypes", sheet_file_types()});
  if (path.empty()) return;

  auto set_status = [this](const std::string& text) {
    tk().call({save_message_label, "configure", "-text", text});
  };
  try {
    set_status(tr_msg("saving_image_message"));
    // Tk redraws only when events are processed, so without this the message would not show before
    // the conversion blocks the thread.
    tk().call({"update"});
    // The values in the fields now, untested: the preview's tests need not
    // have seen them.
    const GoreParameters p = read_gore_parameters(*this, ReadOrder::engine_arguments);
    RgbaImage highres_image = convert_to_sheet(input_image, p, min_row_width_value(min_row_width), true);
    // Taken before the image is moved away below; the debug line still needs it.
    const std::string size = std::to_string(highres_image.width) + "x" + std::to_string(highres_image.height);
    write_sheet_file(tk::native_path(path), std::move(highres_image), bg_color_var.get_string(),
                     Dpi{image_dpi.first, image_dpi.second});
    set_status("");
    tk().call({"update"});
    show_info_box(tk(), tr_msg("info"), tr_msg("save_success"));
    if (DEBUG) {
      std::fputs(("保存用処理完了（高解像度）: " + size + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    set_status("");
    // Redraws the cleared label without handling user input, before the error box opens.
    tk().call({"update", "idletasks"});
    show_error_box(tk(), tr_msg("save_error"), tk::describe_failure(e));
  }
}

}  // namespace orvelin
