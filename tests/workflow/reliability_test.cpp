/*
 * Puts the save, settings and parameter-file commands through system failures: a killed worker
 * process, a disk without a free block and a file system remounted read-only. Each test takes a
 * snapshot with folder_files before the failing command and compares it afterwards, so a changed,
 * lost or left-over file is caught alike. The disk cases run on a small tmpfs mounted inside the
 * test folder; the fixture copies the window's files there and makes it the current directory
 * before start() is called.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "engine/process_pool.h"
#include "tests/engine/child_processes.h"
#include "tests/workflow/workflow_fixture.h"

namespace orvelin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing_support::child_processes;

// Pixels that no encoder can squeeze much, so a sheet's file is large.
RgbaImage noise_picture(int width, int height) {
  RgbaImage image(width, height);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : image.pixels) {
    // Unsigned arithmetic wraps at 32 bits, so each run gives the same noise: the first state is
    // 87628868 and its top byte 5. The high byte is used since the low bits of such a generator
    // repeat after few steps.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.at(x, y)[3] = 255;
  return image;
}

// The pool's workers among this process's children: started and already
// running the worker loop (their command line carries the worker flag).
std::vector<pid_t> running_workers() {
  std::vector<pid_t> workers;
  for (pid_t pid : child_processes()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    // A process that has exited since the listing yields an empty string here and is not counted.
    const std::string cmdline(std::istreambuf_iterator<char>(in), {});
    if (cmdline.find(kWorkerFlag) != std::string::npos) workers.push_back(pid);
  }
  return workers;
}

std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Indexing creates the entry before the type check, so a subdirectory is listed with empty
    // content and its own files are left out.
    std::string& content = files[entry.path().filename().string()];
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class WorkerKilledTest : public WorkflowTest {};

TEST_F(WorkerKilledTest, AWorkerKilledDuringTheSaveFailsItAndLeavesTheOldFileAndNoProcess) {
  start();
  open_picture(test_picture(64, 32));
  // A large image for the save itself, so that its workers live a while.
  app->input_image = test_picture(6000, 3000);
  write_file("sheet.png", "an older sheet");
  const auto before = folder_files(dir);

  std::atomic<bool> saving = true;
  std::atomic<pid_t> killed = 0;
  // Polls while the main thread is inside choose(). A worker that is already gone makes kill fail,
  // so the loop looks again until one kill succeeds or the save returns.
  std::thread killer([&] {
    while (saving && killed == 0) {
      const std::vector<pid_t> workers = running_workers();
      if (!workers.empty() && ::kill(workers.front(), SIGKILL) == 0) killed = workers.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  choose(kSaveImage, path("sheet.png"));
  // Ends the killer even if it never saw a worker. The join has to come before the first ASSERT,
  // since returning with a joinable thread terminates the program.
  saving = false;
  killer.join();

  ASSERT_NE(killed, 0) << "no worker was seen";
  const auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "日:save_error");
  EXPECT_THAT(boxes[0].option("-message"), HasSubstr("killed by signal 9"));
  EXPECT_EQ(folder_files(dir), before);
  EXPECT_THAT(child_processes(), ::testing::IsEmpty());
}

// The window's base directory on a tmpfs of 256 KiB, in a mount namespace of
// the test process's own so that nothing of it outlives the test.
class SmallDiskTest : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    disk_ = dir / "disk";
    fs::create_directory(disk_);
    // GTEST_SKIP returns from here with mounted_ still false, so TearDown does not unmount
    // anything.
    if (const std::string why = mount_small_disk(); !why.empty())
      GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << why << ")";
    mounted_ = true;
    // The copies follow the mount, which hides whatever the directory held before.
    fs::copy(dir / "Language", disk_ / "Language", fs::copy_options::recursive);
    fs::copy_file(dir / "orvelin_icon64.ico", disk_ / "orvelin_icon64.ico");
    fs::current_path(disk_);
  }

  void TearDown() override {
    app.reset();
    // SetUp made the disk the current directory, and a plain unmount fails while it is in use;
    // MNT_DETACH takes the mount out of the tree at once.
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    WorkflowTest::TearDown();
  }

  // Takes every free block of the disk.
  void fill_disk() {
    const int fd = ::open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // A short write still counts as progress, so the loop ends on the first write that stores
    // nothing. Its errno is read before close can change it.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }

  void make_read_only() {
    ASSERT_EQ(::mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }

  struct Breakage {
    const char* what;
    void (SmallDiskTest::*apply)();
    const char* failure;
  };
  // The order matters: the full disk is undone by removing its filler, while nothing makes the
  // read-only one writable again, so that case must stay last.
  static constexpr Breakage kBreakages[] = {
      {"full disk", &SmallDiskTest::fill_disk, "No space left on device"},
      {"read-only folder", &SmallDiskTest::make_read_only, "Read-only file system"},
  };
  // Frees the disk of the full-disk case before the next.
  void repair_disk() { ::unlink((disk_ / "filler").c_str()); }

  fs::path disk_;

 private:
  std::string mount_small_disk() {
    // Static, so the process leaves the shared namespace once and later tests reuse the result.
    // Making the mounts private keeps the tmpfs from spreading back to the parent namespace.
    static const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own_namespace) return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k") != 0) return std::strerror(errno);
    return {};
  }

  bool mounted_ = false;
};

TEST_F(SmallDiskTest, AFullDiskFailsTheSaveAndLeavesTheOldFileAndNoTemporaryFile) {
  start();
  write_png("noise.png", noise_picture(1024, 512), Dpi{72.0, 72.0});
  choose(kOpenImage, (dir / "noise.png").string());
  ASSERT_FALSE(app->output_image.empty());
  write_file("disk/sheet.png", "an older sheet");
  fill_disk();
  const auto before = folder_files(disk_);

  forget_dialogs();
  choose(kSaveImage, (disk_ / "sheet.png").string());
  const auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "日:save_error");
  EXPECT_EQ(boxes[0].option("-message"),
            "cannot write " + (disk_ / "sheet.png").string() + ": No space left on device");
  EXPECT_EQ(folder_files(disk_), before);
}

TEST_F(SmallDiskTest, TheSettingsFileSurvivesAColourChoiceThatCannotBeStored) {
  start();
  for (const Breakage& breakage : kBreakages) {
    SCOPED_TRACE(breakage.what);
    (this->*breakage.apply)();
    const auto before = folder_files(disk_);
    // The failure is expected on standard error and not in a box, because the command runs as an
    // event and has no caller to return it to.
    const std::string report = from_event_loop(app->bg_color_submenu + " invoke 2");
    EXPECT_THAT(report,
                HasSubstr(std::string("cannot write settings file config.json: ") + breakage.failure));
    EXPECT_EQ(folder_files(disk_), before);
    EXPECT_EQ(before.at("config.json"), "{\n  \"bg_color\": \"white\"\n}");
    repair_disk();
  }
}

TEST_F(SmallDiskTest, AParameterFileSurvivesASaveThatCannotBeWritten) {
  start();
  const std::string kept = "{\n  \"gores\": 20\n}";
  write_file("disk/p.orv", kept);
  for (const Breakage& breakage : kBreakages) {
    SCOPED_TRACE(breakage.what);
    (this->*breakage.apply)();
    const auto before = folder_files(disk_);
    forget_dialogs();
    choose(kSaveParams, (disk_ / "p.orv").string());
    const auto boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "日:error");
    EXPECT_EQ(boxes[0].option("-message"),
              "日:param_save_error\ncannot write " + (disk_ / "p.orv").string() + ": " + breakage.failure);
    EXPECT_EQ(folder_files(disk_), before);
    EXPECT_EQ(before.at("p.orv"), kept);
    repair_disk();
  }
}

}  // namespace
}  // namespace orvelin::testing
