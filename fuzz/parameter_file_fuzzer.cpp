// Untrusted bytes as a parameter file, along the loader's road up to the Tk
// variables: a byte-order mark is refused, the text is parsed as one JSON
// value, the top level must be an object, and each of the twelve keys is
// taken with its default for an absent one. The whole object is kept and
// may be written back.

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr const char* kParameterKeys[] = {
    "gores",     "curve_mode", "invert",      "strength",    "bias",  "frequency",
    "bezier_p1", "bezier_p2",  "flat_center", "slope_width", "f_top", "f_bottom",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("\xEF\xBB\xBF")) return 0;
  Json params;
  try {
    params = parse_json(text);
  } catch (const JsonParseError&) {
    return 0;
  }
  if (!params.is_object()) return 0;
  const JsonObject& object = params.as_object();
  for (const char* key : kParameterKeys) (void)setting_or_default(object, key).type();
  fuzz::check_written_form_reads_back(params);
  return 0;
}
