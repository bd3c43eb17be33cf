#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace orvelin {

// A failed query of the system-information facility of a kind the worker
// count tolerates: a value that is missing, a value of the wrong type, or the
// facility's own error. The message says which and why.
class SystemInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The optional facility that reports physical cores and available memory.
// Tests replace it with their own.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The number of physical cores; empty when the system reports none.
  virtual std::optional<long long> physical_core_count() const = 0;
  // The available physical memory in bytes.
  virtual std::uint64_t available_memory_bytes() const = 0;
};

// Linux: physical cores are the distinct (physical_package_id, core_id) pairs
// under sys/devices/system/cpu/cpu*/topology, available memory is MemAvailable
// of proc/meminfo; both under `root` ("/" on a live system).
class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}
  std::optional<long long> physical_core_count() const override;
  std::uint64_t available_memory_bytes() const override;

 private:
  std::filesystem::path root_;
};

// The facility of the running system, or nullptr when there is none.
const SystemInfo* system_info();

// The operating system's logical processor count; 1 when it reports none or 0.
int logical_processor_count();

}  // namespace orvelin
