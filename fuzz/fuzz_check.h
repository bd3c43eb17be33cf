#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json.h"

namespace orvelin::fuzz {

// A broken expectation is a finding: report it and abort, so libFuzzer keeps
// the input as a crash.
#define ORVELIN_FUZZ_CHECK(condition)                                                    \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// The settings and parameter files are written back with write_json and
// read again by the same reader: what was written must read back to a value
// that writes the same bytes. Texts are compared, not values, since NaN
// equals nothing.
inline void check_written_form_reads_back(const Json& value) {
  const std::string written = write_json(value);
  ORVELIN_FUZZ_CHECK(write_json(parse_json(written)) == written);
}

}  // namespace orvelin::fuzz
