/*
 * Checks the exit sound by running real child processes: a shell script in a temporary directory
 * stands in for the player and leaves its arguments in a file beside itself. Since the child runs
 * detached, the tests poll for its effects with a deadline instead of waiting for the process.
 */
#include "app/exit_sound.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvelin {
namespace {

namespace fs = std::filesystem;

class ExitSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvelin-sound-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the string's own writable buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    player = (dir / "player").string();
    // A stand-in player: chatters on both streams and records its arguments.
    std::ofstream(player)
        << "#!/bin/sh\necho noise\necho noise >&2\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\n"
           "mv \"$0.args.tmp\" \"$0.args\"\n";
    // The temporary stream closed the script at the end of its statement; a file still open for
    // writing may be refused execution.
    fs::permissions(player, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The recorded arguments once the player has run, or "" when it never does.
  std::string wait_for_arguments(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // The script renames a finished .tmp file to this name, so the text is complete as soon as
      // it exists.
      if (fs::exists(player + ".args")) {
        std::ostringstream text;
        text << std::ifstream(player + ".args").rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  fs::path dir;
  std::string player;
};

TEST_F(ExitSoundTest, PlaysOnlyOnMacOsWithTheSystemSoundAndItsOutputDiscarded) {
  for (const char* system : {"Linux", "FreeBSD", "Windows", ""}) {
    std::ostringstream out;
    play_exit_sound(system, out, player);
    EXPECT_EQ(out.str(), "") << system;
  }
  // One wait covers all four calls. Even without arguments the script would record a newline, so
  // "" means that no record appeared in time.
  EXPECT_EQ(wait_for_arguments(std::chrono::seconds(1)), "") << "a player was started";

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  play_exit_sound("Darwin", std::cout, player);
  // The captures end only after this wait, since the script writes its noise before it records the
  // arguments.
  const std::string arguments = wait_for_arguments(std::chrono::seconds(20));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(arguments, "/System/Library/Sounds/Glass.aiff\n");
}

TEST_F(ExitSoundTest, APlayerThatCannotStartIsReportedOnTheStream) {
  std::ostringstream out;
  play_exit_sound("Darwin", out, (dir / "missing").string());
  // Checked without waiting, so the failure has to be reported before play_exit_sound returns.
  EXPECT_EQ(out.str(), "Sound play failed: cannot start " + (dir / "missing").string() +
                           ": No such file or directory\n");
}

TEST_F(ExitSoundTest, TheDetachedChildIsReapedByItsOwnId) {
  const pid_t pid = start_detached("/bin/true", {});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A zombie still answers kill(pid, 0); a reaped child does not.
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The test never waits for the child itself, so the reaping has to come from the code behind
  // start_detached.
  EXPECT_NE(kill(pid, 0), 0) << "child " << pid << " was not reaped";
}

}  // namespace
}  // namespace orvelin
