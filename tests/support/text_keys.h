/*
 * Spells out text keys in four vectors, one for each translation table, so that a test can walk a
 * table's keys without repeating them. The vectors are inline constants: sources that include this
 * header share one definition of each instead of building their own copies. The lists are plain
 * data and nothing here ties them to the tables, so a key added to or dropped from a table has to
 * be changed here by hand, in the list of that same table.
 */
#pragma once

#include <string>
#include <vector>

namespace orvelin::testing {

// Every text key the program looks up, by translation table.
inline const std::vector<std::string> kMenuKeys = {
    "menu_file",   "open_image",    "save_image",    "load_params",      "save_params",
    "exit_app",    "menu_settings", "menu_language", "lang_ja",          "lang_en",
    "lang_lang3",  "lang_lang4",    "lang_lang5",    "background_color", "color_transparent",
    "color_white", "color_black",   "color_red",     "color_green",      "color_blue",
    "reset",       "menu_more",     "about_app",     "app_title"};
// "Top" and "Bottom" are capitalised unlike their neighbours. Strings compare by case, so the
// spelling has to stay exactly as it is looked up.
inline const std::vector<std::string> kLabelKeys = {"gores",        "strength",      "bias",   "frequency",
                                                    "invert_curve", "Top",           "Bottom", "curve_type",
                                                    "run",          "restore_loaded"};
// "about_app" is also in kMenuKeys: the same key is listed once per table that holds it, so
// neither entry is a spare. The frequency range has no key here, because its message is one fixed
// English text in every language.
inline const std::vector<std::string> kMessageKeys = {"error",
                                                      "info",
                                                      "about_app",
                                                      "exit_confirm_title",
                                                      "exit_confirm_message",
                                                      "dpi_error_message",
                                                      "load_image_error",
                                                      "gores_range_error",
                                                      "strength_range_error",
                                                      "bias_range_error",
                                                      "bezier_range_error",
                                                      "trapezoid_flat_center_error",
                                                      "trapezoid_slope_width_error",
                                                      "frustum_param_error_body",
                                                      "conversion_error",
                                                      "no_output_image",
                                                      "saving_image_message",
                                                      "save_success",
                                                      "save_error",
                                                      "load_params_error",
                                                      "param_save_success",
                                                      "param_save_error"};
// Order carries no meaning for a lookup.
inline const std::vector<std::string> kAboutKeys = {"about_text", "author_text", "lic_text1",
                                                    "lic_text2",  "lic_text3",   "lic_text4"};

}  // namespace orvelin::testing
