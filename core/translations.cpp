#include "core/translations.h"

#include <exception>
#include <filesystem>

#include "core/json.h"
#include "core/read_file.h"

namespace orvelin {
namespace {

// Valid JSON of an unexpected shape is read as far as it makes sense: a
// top level that is no object gives no languages, a language entry that is
// no object has no texts, and a text that is no string is left out (its key
// then shows as the key).
TranslationTable table_from(const Json& content) {
  std::map<std::string, TranslationTable::Entry> languages;
  if (!content.is_object()) return TranslationTable();
  for (const auto& [code, texts] : content.as_object()) {
    TranslationTable::Entry& entry = languages[code];
    if (!texts.is_object()) continue;
    for (const auto& [key, text] : texts.as_object())
      if (text.is_string()) entry.emplace(key, text.as_string());
  }
  return TranslationTable(std::move(languages));
}

}  // namespace

std::string TranslationTable::lookup(const std::string& lang, const std::string& key) const {
  const auto entry = languages_.find(lang);
  if (entry == languages_.end()) return key;
  const auto text = entry->second.find(key);
  return text == entry->second.end() ? key : text->second;
}

TranslationTable parse_translation_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return table_from(parse_json(text));
}

TranslationTable load_translation_file(const std::string& filename, const ErrorBox& show_error) {
  std::string description;
  try {
    return parse_translation_text(read_whole_file(std::filesystem::path("Language") / filename));
  } catch (const std::exception& e) {
    description = e.what();
  }
  show_error("Translation Load Error",
             "翻訳の読み込みエラー(Translation Load Error)\n" + filename + "\n" + description);
  return TranslationTable();
}

}  // namespace orvelin
