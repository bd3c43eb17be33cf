/*
 * Checks what a failed start reports and where a started program finds its files. One test looks
 * at the text of report_start_failure() alone; the others run the real binary in a child process.
 * launch() forks it, wait_for_end_or_settings() polls it and config.json, and stop() kills and
 * reaps it. They share pid_, so a running child has to be stopped before the next launch.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/gore_app.h"
#include "tests/app/window_fixture.h"

namespace orvelin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The real program, copied with its files into the test's base directory and
// started through a symbolic link from another working directory.
class StartupTest : public WindowTest {
 protected:
  // The link and the binary lie in different directories, so a config.json in "elsewhere" would
  // reveal a lookup relative to the link or the working directory.
  void SetUp() override {
    WindowTest::SetUp();
    use_test_languages();
    fs::copy_file(fs::path(ORVELIN_RUNTIME_DIR) / "orvelin", dir / "orvelin");
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "orvelin", dir / "elsewhere" / "orvelin-link");
  }
  void TearDown() override {
    stop();
    WindowTest::TearDown();
  }

  void stop() {
    // A failed fork() leaves -1 in pid_, and kill() takes 0 and -1 as whole sets of processes, so
    // just a positive number is signalled. waitpid() then removes the zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

  void launch(bool without_standard_streams) {
    const std::string link = (dir / "elsewhere" / "orvelin-link").string();
    const std::string err = (dir / "stderr.txt").string();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // _exit() skips the exit handlers and buffered output inherited from the test process. 126
      // and 127 stay distinct from the status 1 that a test expects of the program.
      if (chdir((dir / "elsewhere").c_str()) != 0) _exit(126);
      if (without_standard_streams) {
        // With 0 to 2 closed, the next files the program opens get these numbers.
        close(0);
        close(1);
        close(2);
      } else {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
      }
      execl(link.c_str(), link.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Waits until the program has ended (its exit status) or until the
  // settings file holds `text` while it runs (-1).
  int wait_for_end_or_settings(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped now and its number may be reused; clearing pid_ keeps stop() from
        // killing a stranger. A child ended by signal 9 is returned as 128 + 9 = 137.
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // find() would succeed at once for an empty text, so an empty text means waiting for the end
      // alone.
      if (!text.empty() && read_file("config.json").find(text) != std::string::npos) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the program neither ended nor wrote " << text;
    return -2;
  }

 private:
  // 0 while there is no child to stop.
  pid_t pid_ = 0;
};

TEST(StartFailure, IsOneLineThenTheChainOfTclCallsWhenThereIsOne) {
  tk::Interp interp(tk::Interp::Toolkit::tcl_only);
  try {
    tk::with_context("while building the window",
                     [&] { interp.eval("proc build {} {error \"bad window path\"}; build"); });
    FAIL() << "no error";
  } catch (const std::exception& e) {
    std::ostringstream err;
    report_start_failure(err, e);
    // The contexts and the message are joined by ": " on one line; Tcl's own trace follows,
    // beginning with the bare message.
    EXPECT_EQ(err.str(),
              "orvelin: cannot start: while building the window: bad window path\n"
              "bad window path\n    while executing\n\"error \"bad window path\"\"\n"
              "    (procedure \"build\" line 1)\n    invoked from within\n\"build\"\n");
  }
  try {
    tk::with_context("while starting up", [] { throw std::runtime_error("cannot read settings file"); });
    FAIL() << "no error";
  } catch (const std::exception& e) {
    std::ostringstream err;
    report_start_failure(err, e);
    EXPECT_EQ(err.str(), "orvelin: cannot start: while starting up: cannot read settings file\n");
  }
}

TEST_F(StartupTest, MalformedSettingsFileEndsTheStartWithStatus1) {
  const std::string settings = "{\"gores\": 8,";
  write_file("config.json", settings);
  launch(false);
  EXPECT_EQ(wait_for_end_or_settings(""), 1);
  const std::string report = read_file("stderr.txt");
  EXPECT_THAT(report, HasSubstr("config.json"));
  EXPECT_EQ(read_file("config.json"), settings);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "config.json"));
}

TEST_F(StartupTest, FindsItsFilesInTheBaseDirectoryAndWritesTheSettingsThere) {
  for (bool without_streams : {false, true}) {
    SCOPED_TRACE(without_streams ? "without standard streams, diagnostics on" : "from another directory");
    // Rewriting the file removes the bg_color saved in the round before, so the text waited for
    // has to come from this run.
    write_file("config.json", without_streams ? R"({"debug": true})" : "{}");
    launch(without_streams);
    // The settings write of the construction comes after the translation
    // files and the icon have been read.
    EXPECT_EQ(wait_for_end_or_settings("\"bg_color\": \"white\""), -1) << read_file("stderr.txt");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "config.json"));
    stop();
  }
}

}  // namespace
}  // namespace orvelin::testing
