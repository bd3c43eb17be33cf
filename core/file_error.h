#pragma once

#include <string>
#include <system_error>

namespace orvelin {

// A file that could not be read or written. what() is "<action> <name>:
// <reason>", as in "cannot write x.orv (a link to ../y.orv): Permission
// denied"; callers that word the failure their own way ("cannot write
// settings file …") take name() and reason(). code() is the cause.
class FileError : public std::system_error {
 public:
  // An empty `reason` is the code's own message.
  FileError(std::error_code code, const std::string& action, std::string name, std::string reason = {});

  const char* what() const noexcept override { return what_.c_str(); }
  const std::string& name() const noexcept { return name_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string name_;
  std::string reason_;
  std::string what_;
};

}  // namespace orvelin
