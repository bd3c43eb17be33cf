#pragma once

namespace orvelin {

// The process-wide diagnostic flag (GoreApp::DEBUG names the same value). Set
// once during start-up from the settings file; while it is on, the engine and
// the image workflow print their diagnostic lines to standard output.
inline bool diagnostic_flag = false;

inline bool diagnostics_enabled() { return diagnostic_flag; }

}  // namespace orvelin
