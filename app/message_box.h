#pragma once

#include <string>

#include "app/tk/interp.h"

namespace orvelin {

// Tk's modal message boxes over the main window.
void show_error_box(tk::Interp& interp, const std::string& title, const std::string& message);
void show_info_box(tk::Interp& interp, const std::string& title, const std::string& message);
// A yes/no question; true only for the answer "yes" (closing the box is no).
bool ask_yes_no(tk::Interp& interp, const std::string& title, const std::string& question);

}  // namespace orvelin
