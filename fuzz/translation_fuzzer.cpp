// Untrusted bytes as a translation file: bytes in, table out, or a
// JsonParseError for the failure box. The table must answer every lookup,
// and a leading byte-order mark must change nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/translations.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TranslationTable table;
  try {
    table = parse_translation_text(text);
  } catch (const JsonParseError&) {
    return 0;
  }
  for (const auto& [code, entry] : table.languages()) {
    ORVELIN_FUZZ_CHECK(table.has_language(code));
    for (const auto& [key, value] : entry) ORVELIN_FUZZ_CHECK(table.lookup(code, key) == value);
    ORVELIN_FUZZ_CHECK(table.lookup(code, "\x01no such key") == "\x01no such key");
  }
  if (!text.starts_with("\xEF\xBB\xBF")) {
    const TranslationTable marked = parse_translation_text("\xEF\xBB\xBF" + std::string(text));
    ORVELIN_FUZZ_CHECK(marked.languages() == table.languages());
  }
  return 0;
}
