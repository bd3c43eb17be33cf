// Untrusted bytes as config.json: the reader's checks, the start values taken
// from the record and the rewrite that every start makes.

#include <cstdint>
#include <string_view>

#include "core/settings.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonObject record;
  try {
    record = parse_config(text);
  } catch (const SettingsError&) {
    return 0;
  }
  for (const auto& [key, fallback] : DEFAULTS) (void)setting_or_default(record, key);
  if (const Json* debug = record.find("debug")) (void)json_truth(*debug);
  record.set("bg_color", "white");
  const Json whole(record);
  fuzz::check_written_form_reads_back(whole);
  ORVELIN_FUZZ_CHECK(parse_config(write_json(whole)).size() == record.size());
  return 0;
}
