/*
 * Starts pools of worker processes, mostly from this test binary itself, and compares their
 * results with the strip warp called in this process. Each task is a column range plus pointers to
 * an image and its parameters, so both must outlive the call to map. After the test body the
 * fixture looks for surviving child processes. The failure tests expect the error of a task, of a
 * worker's launch or of its start-up to reach the caller as an exception.
 */
#include "engine/process_pool.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/startup.h"
#include "engine/strip_warp.h"
#include "tests/engine/child_processes.h"

namespace orvelin {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing_support::child_processes;

// Every pixel differs, so a strip sent from the wrong columns or rows shows.
RgbaImage patterned_image(int width, int height) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = static_cast<std::uint8_t>(128 + (x + y) % 128);
    }
  return image;
}

// Copies the half-open range x_begin to x_end of every row. Equal bounds give a strip of no width,
// and x_end may be the image width, since at(x_end, y) only marks where the copy stops.
RgbaImage crop_columns(const RgbaImage& image, int x_begin, int x_end) {
  RgbaImage strip(x_end - x_begin, image.height);
  for (int y = 0; y < image.height; ++y) std::copy(image.at(x_begin, y), image.at(x_end, y), strip.row(y));
  return strip;
}

WarpTask cos_parameters() {
  WarpTask parameters;
  parameters.mode = "cos";
  return parameters;
}

class ProcessPoolTest : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_THAT(child_processes(), testing::IsEmpty()) << "a worker was left behind";
  }
};

TEST_F(ProcessPoolTest, ReturnsEveryGoreInTaskOrderAsTheWarpMakesIt) {
  const RgbaImage image = patterned_image(90, 41);
  const WarpTask parameters = cos_parameters();
  // Uneven strips, the widest first, so that later tasks finish earlier.
  const int edges[] = {0, 40, 43, 50, 51, 60, 62, 75, 80, 90};
  std::vector<StripTask> tasks;
  // Ten edges give nine tasks for three workers, so at least one worker has to serve several. The
  // first task covers columns 0 to 39, the last 80 to 89.
  for (std::size_t i = 0; i + 1 < std::size(edges); ++i)
    tasks.push_back({&image, edges[i], edges[i + 1], &parameters});

  ProcessPool pool(executable_real_path(), 3);
  const std::vector<RgbaImage> gores = pool.map(tasks);

  ASSERT_EQ(gores.size(), tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    WarpTask local = parameters;
    local.image_segment = crop_columns(image, tasks[i].x_begin, tasks[i].x_end);
    EXPECT_EQ(gores[i], _warp_worker(local)) << "task " << i;
  }
}

TEST_F(ProcessPoolTest, FailingTaskRaisesItsOwnFailure) {
  const RgbaImage image = patterned_image(30, 20);
  const WarpTask parameters = cos_parameters();
  // The third and fifth strips have no columns: the strip warp refuses them.
  const std::vector<StripTask> tasks = {{&image, 0, 10, &parameters},  {&image, 10, 20, &parameters},
                                        {&image, 20, 20, &parameters}, {&image, 20, 30, &parameters},
                                        {&image, 30, 30, &parameters}, {&image, 20, 30, &parameters}};
  WarpTask empty = parameters;
  empty.image_segment = RgbaImage(0, 20);
  std::string expected;
  try {
    _warp_worker(empty);
  } catch (const std::invalid_argument& e) {
    expected = e.what();
  }
  // Empty text would mean that the local call did not throw, and the comparison below would prove
  // nothing.
  ASSERT_FALSE(expected.empty());

  ProcessPool pool(executable_real_path(), 2);
  try {
    pool.map(tasks);
    FAIL() << "the failing task went unnoticed";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), expected);
  }
}

TEST_F(ProcessPoolTest, MissingExecutableFailsToStart) {
  try {
    ProcessPool pool("/nonexistent/orvelin", 2);
    FAIL() << "a pool of a missing executable started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_THAT(e.what(), HasSubstr("cannot start worker 1 (/nonexistent/orvelin)"));
  }
}

TEST_F(ProcessPoolTest, WorkerThatCannotStartFailsThePoolAfterReapingTheOthers) {
  // With only a few descriptors left, the connection of a later worker cannot
  // be made once the first ones are running.
  // The limit sits just above the fifth free descriptor number.
  int limit = 0;
  // F_GETFD fails on a closed descriptor, and ++limit still runs after the fifth one is found.
  // With 0 to 2 open and the rest free, the free numbers 3 to 7 are counted and limit ends at 8,
  // which allows descriptors up to 7.
  for (int free_slots = 0; free_slots < 5; ++limit)
    if (fcntl(limit, F_GETFD) == -1) ++free_slots;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit drops; the hard limit stays, so the process may raise it again without
  // privileges.
  low.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string failure;
  try {
    ProcessPool pool(executable_real_path(), 10);
  } catch (const std::system_error& e) {
    // Kept for later, so that the old limit is back before the check and TearDown run.
    failure = e.what();
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_THAT(failure, MatchesRegex("cannot start worker [2-9] \\(.*\\): Too many open files"));
}

// A copy of this test binary in a fresh private folder, with a settings file
// that cannot be parsed: its workers fail their start-up.
class MalformedSettingsTest : public ProcessPoolTest {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "orvelin-pool-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr) << std::strerror(errno);
    // Set only once the folder exists: after a failed mkdtemp it stays empty and TearDown removes
    // nothing.
    dir_ = name;
    executable_ = dir_ / "engine_tests";
    std::error_code ec;
    std::filesystem::create_hard_link(executable_real_path(), executable_, ec);
    // A hard link cannot cross file systems, so a temporary folder on another one gets a real
    // copy.
    if (ec) std::filesystem::copy_file(executable_real_path(), executable_);
    std::ofstream(dir_ / "config.json") << "{\"debug\": tru";
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    ProcessPoolTest::TearDown();
  }
  std::filesystem::path dir_;
  std::filesystem::path executable_;
};

TEST_F(MalformedSettingsTest, WorkerThatFailsItsStartUpFailsTheRun) {
  const RgbaImage image = patterned_image(20, 10);
  const WarpTask parameters = cos_parameters();
  const std::vector<StripTask> tasks = {{&image, 0, 10, &parameters}, {&image, 10, 20, &parameters}};
  testing::internal::CaptureStderr();  // before the worker inherits standard error
  // The pool is made outside the try block: the broken start-up is expected to surface in map, not
  // in the constructor. With one worker the message can only name worker 1.
  ProcessPool pool(executable_, 1);
  try {
    pool.map(tasks);
    FAIL() << "a worker without its settings ran the tasks";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), MatchesRegex("worker 1 \\(process [0-9]+\\) exited with status 1"));
  }
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("config.json"));
}

}  // namespace
}  // namespace orvelin
