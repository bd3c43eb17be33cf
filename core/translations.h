#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orvelin {

// One translation file in memory: language code -> text key -> text.
class TranslationTable {
 public:
  using Entry = std::map<std::string, std::string>;

  TranslationTable() = default;
  explicit TranslationTable(std::map<std::string, Entry> languages) : languages_(std::move(languages)) {}

  bool has_language(const std::string& code) const { return languages_.count(code) != 0; }
  // The text of `key` in `lang`, or `key` itself; no fallback language.
  std::string lookup(const std::string& lang, const std::string& key) const;
  const std::map<std::string, Entry>& languages() const { return languages_; }
  bool empty() const { return languages_.empty(); }

 private:
  std::map<std::string, Entry> languages_;
};

// The table held by one translation file's content (an optional byte-order
// mark is skipped). Throws JsonParseError when the text is not JSON.
TranslationTable parse_translation_text(std::string_view text);

// Shows a modal error box (title, message); the window wires this to Tk.
using ErrorBox = std::function<void(const std::string& title, const std::string& message)>;

// Reads "Language/<filename>" relative to the working directory (an optional
// byte-order mark is skipped). On any failure shows the "Translation Load
// Error" box through `show_error` and returns an empty table.
TranslationTable load_translation_file(const std::string& filename, const ErrorBox& show_error);

}  // namespace orvelin
