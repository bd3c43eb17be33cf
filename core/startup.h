#pragma once

#include <filesystem>

namespace orvelin {

// Replaces each of the standard streams 0, 1 and 2 that is not open by the
// null device, so that later writes are discarded instead of failing.
void replace_missing_standard_streams();

// The real path of the running executable (symbolic links resolved).
std::filesystem::path executable_real_path();

// Makes `base_dir` the working directory; throws std::system_error naming it.
void enter_base_directory(const std::filesystem::path& base_dir);

// The start-up steps that the program and every worker process share: the
// missing standard streams replaced, the base directory from the
// executable's real path, made the working directory, then the diagnostic
// flag from the settings file's "debug" value (off when absent). Returns the
// base directory; throws on any failure (the caller reports it and exits 1).
std::filesystem::path run_common_startup();

}  // namespace orvelin
