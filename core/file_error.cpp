/*
 * Composes a file error's whole message at construction.
 */
#include "core/file_error.h"

#include <utility>

namespace orvelin {

// what_ reads the members, as the parameters are moved from, so it must stay declared last.
FileError::FileError(std::error_code code, const std::string& action, std::string name, std::string reason)
    : std::system_error(code),
      name_(std::move(name)),
      reason_(reason.empty() ? code.message() : std::move(reason)),
      what_(action + " " + name_ + ": " + reason_) {}

}  // namespace orvelin
