/*
 * Checks how many workers are chosen from the logical processor count, the physical core count and
 * the available memory, and how the last two are read on Linux. The table test gives
 * get_max_workers a fake facility with set answers and catches its warnings on standard error. The
 * LinuxSystemInfo tests write small sys and proc trees into a temporary folder that serves as the
 * root. One test joins both halves, so that a real read error travels through to the fallback and
 * its warning.
 */
#include "engine/worker_count.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "engine/system_info.h"

namespace orvelin {
namespace {

constexpr double kGiB = 1073741824.0;
// Prefixes of the two warnings, for the core count and for the memory. The text of the caught
// error and a line break follow, and the table compares the output byte for byte.
const char* const kW1 = "物理コア数の取得に失敗しました: ";
const char* const kW2 = "利用可能メモリの取得に失敗しました: ";

// A facility whose answers a test sets; an empty answer means the query fails.
struct FakeFacility final : SystemInfo {
  // An empty outer value makes the query throw; an empty inner one is a valid answer saying that
  // the count is not known.
  std::optional<std::optional<long long>> physical;
  std::optional<double> memory_gib;
  std::optional<long long> physical_core_count() const override {
    if (!physical) throw SystemInfoError("no core count here");
    return *physical;
  }
  std::uint64_t available_memory_bytes() const override {
    if (!memory_gib) throw SystemInfoError("no memory figure here");
    return static_cast<std::uint64_t>(*memory_gib * kGiB);
  }
};

struct Case {
  long long logical;
  bool facility;
  std::optional<std::optional<long long>> physical;  // outer empty: the query fails
  std::optional<double> memory_gib;                  // empty: the query fails
  int preview;
  int save;
  std::string warnings;  // what one call writes to standard error
};

// Typed so that it fills the inner optional. A bare std::nullopt in the table empties the outer
// one and so means a failing query.
const std::optional<long long> kNone = std::nullopt;

TEST(WorkerCount, FollowsCoresMemoryAndMode) {
  const std::string w1 = std::string(kW1) + "no core count here\n";
  const std::string w2 = std::string(kW2) + "no memory figure here\n";
  // Preview takes half the physical cores and saving all but one, each capped by the logical count
  // and by memory, but at least one. Row two: 6 / 2 = 3 for preview; 6 - 1 = 5 for saving, cut to
  // 4 by the four half GiB in 2.0. Without a usable physical count the logical one stands in: 8
  // gives 4 and 7.
  const Case cases[] = {
      {8, true, 4LL, 16.0, 2, 3, ""},
      {12, true, 6LL, 2.0, 3, 4, ""},
      {8, true, 4LL, 1.2, 2, 2, ""},
      {8, true, 4LL, 0.4, 1, 1, ""},
      {8, true, 4LL, std::nullopt, 2, 3, w2},
      {8, true, std::nullopt, 16.0, 4, 7, w1},
      {8, true, kNone, 16.0, 4, 7, ""},
      {8, true, 0LL, 16.0, 4, 7, ""},
      {8, false, {}, {}, 4, 7, ""},
      {4, true, 8LL, 16.0, 4, 4, ""},
      {1, true, 1LL, 8.0, 1, 1, ""},
      {8, true, std::nullopt, std::nullopt, 4, 7, w1 + w2},
      {0, false, {}, {}, 1, 1, ""},    // no logical count reported
      {8, true, 2LL, 16.0, 1, 1, ""},  // two physical cores
      {8, true, 3LL, 16.0, 1, 2, ""},
      // One worker per whole half GiB, at least one.
      {16, true, 16LL, 0.0, 1, 1, ""},
      {16, true, 16LL, 1.0, 2, 2, ""},
      {16, true, 16LL, 1.49, 2, 2, ""},
      {16, true, 16LL, 1.5, 3, 3, ""},
  };
  for (const Case& c : cases) {
    FakeFacility fake;
    fake.physical = c.physical;
    fake.memory_gib = c.memory_gib;
    const SystemInfo* facility = c.facility ? &fake : nullptr;
    for (const bool highres : {false, true}) {
      SCOPED_TRACE("logical " + std::to_string(c.logical) + (highres ? ", save" : ", preview"));
      // One capture for each call: the second call has to warn again, and no text carries over.
      testing::internal::CaptureStderr();
      const int workers = get_max_workers({960, 480}, highres, c.logical, facility);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
      EXPECT_EQ(workers, highres ? c.save : c.preview);
    }
  }
}

TEST(WorkerCount, OtherFailuresOfTheFacilityPassThrough) {
  struct Broken final : SystemInfo {
    std::optional<long long> physical_core_count() const override {
      throw std::logic_error("broken facility");
    }
    std::uint64_t available_memory_bytes() const override { return 0; }
  } broken;
  // A SystemInfoError becomes a warning and a fallback; a different exception type has to reach
  // the caller.
  EXPECT_THROW(get_max_workers({10, 10}, false, 8, &broken), std::logic_error);
}

TEST(WorkerCount, LiveSystemGivesAtLeastOneWorkerWithinTheLogicalCount) {
  for (const bool highres : {false, true}) {
    const int workers = get_max_workers({960, 480}, highres);
    EXPECT_GE(workers, 1);
    EXPECT_LE(workers, logical_processor_count());
  }
}

class LinuxSystemInfoTest : public testing::Test {
 protected:
  // A fresh private folder stands for the file system's root.
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "orvelin-sysinfo-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr) << std::strerror(errno);
    root_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  // The path must be relative: joining an absolute one would drop root_ and write to the real file
  // system. An existing file is overwritten.
  void write(const std::string& relative, const std::string& text) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void add_cpu(int cpu, const std::string& package, const std::string& core) {
    const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    write(dir + "physical_package_id", package + "\n");
    write(dir + "core_id", core + "\n");
  }

  std::filesystem::path root_;
};

TEST_F(LinuxSystemInfoTest, CountsDistinctCoresOfEveryPackage) {
  // Core ids start again in the second package; cpu4 is a second thread of
  // core 0 of package 0.
  add_cpu(0, "0", "0");
  add_cpu(1, "0", "1");
  add_cpu(2, "1", "0");
  add_cpu(3, "1", "1");
  add_cpu(4, "0", "0");
  write("sys/devices/system/cpu/cpufreq/policy0", "");  // not a cpu folder
  // The pairs (0,0), (0,1), (1,0) and (1,1) are left. Core ids alone would give 2, cpu folders 5.
  EXPECT_EQ(LinuxSystemInfo(root_).physical_core_count(), 4);
}

TEST_F(LinuxSystemInfoTest, NoTopologyReportsNone) {
  EXPECT_EQ(LinuxSystemInfo(root_).physical_core_count(), std::nullopt);
}

TEST_F(LinuxSystemInfoTest, UnreadableTopologyIsAFacilityError) {
  add_cpu(0, "0", "zero");
  EXPECT_THROW(LinuxSystemInfo(root_).physical_core_count(), SystemInfoError);
}

TEST_F(LinuxSystemInfoTest, ATopologyFolderThatCannotBeLookedAtFallsBackWithW1) {
  // cpu1's topology is a link to itself: looking at it fails with ELOOP.
  add_cpu(0, "0", "0");
  const auto loop = root_ / "sys/devices/system/cpu/cpu1/topology";
  std::filesystem::create_directories(loop.parent_path());
  // The relative target is resolved in cpu1's own folder, which is why the link leads back to
  // itself.
  std::filesystem::create_symlink("topology", loop);
  // This is 16 GiB, room for 32 workers, so memory does not limit the result of 8 - 1 = 7.
  write("proc/meminfo", "MemAvailable:   16777216 kB\n");
  const LinuxSystemInfo facility(root_);
  testing::internal::CaptureStderr();
  const int workers = get_max_workers({960, 480}, true, 8, &facility);
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(workers, 7);  // physical stays at the logical count
  EXPECT_THAT(warnings, testing::StartsWith(std::string(kW1) + "cannot read " + loop.string() + ": "));
  EXPECT_THAT(warnings, testing::HasSubstr("symbolic links"));
}

TEST_F(LinuxSystemInfoTest, ReadsMemAvailable) {
  // The three figures differ, so a value taken from the wrong line would show.
  write("proc/meminfo", "MemTotal:       4096 kB\nMemFree:        1024 kB\nMemAvailable:   2048 kB\n");
  EXPECT_EQ(LinuxSystemInfo(root_).available_memory_bytes(), 2048u * 1024u);
}

TEST_F(LinuxSystemInfoTest, MissingOrMalformedMemAvailableIsAFacilityError) {
  const std::string contents[] = {"MemTotal:       4096 kB\n", "MemAvailable:   lots kB\n",
                                  "MemAvailable: 12 MB\n"};
  for (const std::string& text : contents) {
    SCOPED_TRACE(text);
    write("proc/meminfo", text);
    EXPECT_THROW(LinuxSystemInfo(root_).available_memory_bytes(), SystemInfoError);
  }
  std::filesystem::remove(root_ / "proc/meminfo");
  EXPECT_THROW(LinuxSystemInfo(root_).available_memory_bytes(), SystemInfoError);
}

}  // namespace
}  // namespace orvelin
