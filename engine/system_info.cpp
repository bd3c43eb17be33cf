/*
 * Reads the CPU topology folders and proc/meminfo under a root folder to count physical cores and
 * find the available memory, and asks sysconf for the logical processors. Numbers from those files
 * go through one strict parser, which throws SystemInfoError naming the file when the text is not
 * a plain number. A CPU folder that cannot be opened, or one that yields no cores, gives an empty
 * count instead of an error. Nothing is cached, so each query reads the files anew.
 */
#include "engine/system_info.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace orvelin {
namespace {

namespace fs = std::filesystem;

// At least one digit must follow the prefix: "cpu0" and "cpu12" pass, while "cpu" and "cpufreq" do
// not.
bool is_cpu_directory_name(const std::string& name) {
  if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) return false;
  for (std::size_t i = 3; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::string read_first_line(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw SystemInfoError("cannot read " + path.string() + ": " + std::strerror(errno));
  std::string line;
  std::getline(in, line);
  return line;
}

// from_chars skips no leading blanks, hence the trimming. It also stops at the first character it
// cannot use, so "12 x" is caught by comparing `end` with the end of the text; overflow is caught
// through `ec`.
template <class T>
T parse_number(std::string_view text, const fs::path& source) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
    text.remove_suffix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw SystemInfoError(source.string() + " holds no number: \"" + std::string(text) + "\"");
  return value;
}

}  // namespace

std::optional<long long> LinuxSystemInfo::physical_core_count() const {
  const fs::path cpu_dir = root_ / "sys/devices/system/cpu";
  std::error_code ec;
  fs::directory_iterator it(cpu_dir, ec);
  if (ec) return std::nullopt;  // no topology to report
  // Core ids restart in every package, so a core is the pair of both.
  std::set<std::pair<long long, long long>> cores;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_cpu_directory_name(it->path().filename().string())) continue;
    const fs::path topology = it->path() / "topology";
    // A topology folder that cannot even be looked at (a link loop, a read
    // error) fails the query like an unreadable core id does.
    std::error_code kind_ec;
    const fs::file_status kind = fs::status(topology, kind_ec);
    if (kind_ec && kind_ec != std::errc::no_such_file_or_directory)
      throw SystemInfoError("cannot read " + topology.string() + ": " + kind_ec.message());
    if (!fs::is_directory(kind)) continue;
    const fs::path package_file = topology / "physical_package_id";
    const fs::path core_file = topology / "core_id";
    // Two hardware threads that both report (0, 3) add one entry, while (1, 3) in another package
    // adds a second.
    cores.emplace(parse_number<long long>(read_first_line(package_file), package_file),
                  parse_number<long long>(read_first_line(core_file), core_file));
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops; without
  // this check a partial count would be returned.
  if (ec) throw SystemInfoError("cannot list " + cpu_dir.string() + ": " + ec.message());
  if (cores.empty()) return std::nullopt;
  return static_cast<long long>(cores.size());
}

std::uint64_t LinuxSystemInfo::available_memory_bytes() const {
  const fs::path meminfo = root_ / "proc/meminfo";
  std::ifstream in(meminfo);
  if (!in) throw SystemInfoError("cannot read " + meminfo.string() + ": " + std::strerror(errno));
  static constexpr std::string_view kKey = "MemAvailable:";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string_view value(line);
    value.remove_prefix(kKey.size());
    // The length test comes first because size() - 3 would wrap around on a shorter value.
    if (value.size() < 3 || value.substr(value.size() - 3) != " kB")
      throw SystemInfoError("MemAvailable of " + meminfo.string() + " is not in kB: \"" + line + "\"");
    value.remove_suffix(3);
    // "MemAvailable:   2048 kB" leaves "   2048" here and returns 2097152.
    return parse_number<std::uint64_t>(value, meminfo) * 1024;
  }
  throw SystemInfoError("MemAvailable is missing from " + meminfo.string());
}

const SystemInfo* system_info() {
  static const LinuxSystemInfo live;
  return &live;
}

int logical_processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace orvelin
