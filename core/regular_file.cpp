#include "core/regular_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace orvelin {
namespace {

enum FileKindFault { kNotRegular = 1, kReplaced = 2 };

// No errno value says "not a regular file", so it has a category of its own.
class FileKindCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int fault) const override {
    return fault == kReplaced ? "Replaced while it was being written" : "Not a regular file";
  }
};

const FileKindCategory kFileKind;

}  // namespace

std::error_code regular_file_error(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
  return {kNotRegular, kFileKind};
}

std::error_code replaced_meanwhile_error() { return {kReplaced, kFileKind}; }

}  // namespace orvelin
