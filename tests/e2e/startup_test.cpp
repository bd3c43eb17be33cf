/*
 * Checks how the installed program starts and ends: its working directory, first window, menu
 * texts, settings file, exit question and exit status. The tests that expect a window call start
 * and then connect; the malformed-settings test calls start alone and waits for the process to
 * end. A WindowWatch counts windows from its construction on, so it is made before start. Settings
 * are written before start too, as they are meant to be found at launch.
 */
#include <gmock/gmock.h>

#include "imaging/image_file.h"
#include "tests/e2e/e2e_fixture.h"

namespace orvelin::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using StartupTest = EndToEndTest;

TEST_F(StartupTest, StartedThroughTheLinkFromElsewhereItWorksInItsOwnFolder) {
  shared_driver();  // its own windows come before the watch
  WindowWatch watch;
  start();
  connect();
  EXPECT_EQ(app->name(), "orvelin");
  // Its working directory as the system has it: Tcl's pwd decodes the name
  // by the locale, which without one is ISO 8859-1.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program->pid()) + "/cwd"), tree->program_dir);
  EXPECT_EQ(app->send("wm state ."), "normal");
  EXPECT_EQ(app->send("wm title ."), "Orvelin");
  EXPECT_GT(watch.mapped(), 0);
  // The menu texts come from Language/ beside the program.
  EXPECT_EQ(app->send("[. cget -menu].file_menu entrycget 0 -label"),
            shipped_text("menu.json", "open_image"));
  EXPECT_EQ(read_file(tree->config()), "{\n  \"bg_color\": \"white\"\n}");
  // The program was started from this folder, so a file written relative to the starting directory
  // would turn up here.
  EXPECT_THAT(snapshot(elsewhere), IsEmpty());
  EXPECT_EQ(exit_confirmed(), 0) << captured_stderr();
}

TEST_F(StartupTest, AnExitAnsweredNoKeepsItRunningAndYesEndsItWithStatus0) {
  start();
  connect();
  // Taken while the program runs, to show at the end that neither the refused nor the confirmed
  // exit changed the file.
  const std::string settings = read_file(tree->config());

  // Has to be queued: with no answer waiting, the recorder would reply "ok" to the question.
  app->answer("no");
  app->invoke(FileEntry::exit_app);
  ASSERT_EQ(app->message_boxes().size(), 1u);
  const DialogCall question = app->message_boxes()[0];
  EXPECT_EQ(question.option("-type"), "yesno");
  EXPECT_EQ(question.option("-title"), shipped_text("messages.json", "exit_confirm_title"));
  EXPECT_EQ(question.option("-message"), shipped_text("messages.json", "exit_confirm_message"));
  EXPECT_TRUE(program->running());
  EXPECT_EQ(app->send("winfo ismapped ."), "1");

  EXPECT_EQ(exit_confirmed(), 0) << captured_stderr();
  EXPECT_EQ(read_file(tree->config()), settings);
}

TEST_F(StartupTest, WithoutStandardStreamsAndWithDiagnosticsItConvertsAndSavesAsUsual) {
  write_file(tree->config(), "{\"debug\": true}");
  start(/*without_standard_streams=*/true);
  connect();
  // The program was started with these three closed, and a newly opened file takes the lowest free
  // descriptor. Held by /dev/null, they cannot be given to a file or socket that diagnostic output
  // would then write into.
  for (const char* fd : {"0", "1", "2"})
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program->pid()) + "/fd/" + fd), "/dev/null") << fd;

  // Both commands write their diagnostic lines.
  app->answer((fs::path(ORVELIN_CORPUS_DIR) / "maps" / "natural_earth_720x360.png").string());
  app->invoke(FileEntry::open_image);
  EXPECT_EQ(app->send("wm title ."), "Orvelin - natural_earth_720x360.png");
  app->answer((out / "sheet.png").string());
  app->invoke(FileEntry::save_image);
  const auto boxes = app->message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-message"), shipped_text("messages.json", "save_success"));
  const ImageFile sheet = ImageFile::open((out / "sheet.png").string());
  EXPECT_EQ(sheet.width(), 720);
  EXPECT_EQ(sheet.height(), 360);

  // The key that was there stays first, and the background colour is added after it.
  EXPECT_EQ(read_file(tree->config()), "{\n  \"debug\": true,\n  \"bg_color\": \"white\"\n}");
  EXPECT_EQ(exit_confirmed(), 0);
}

// One unusable settings file: `what` names the case in failure messages, `content` is the file's
// bytes.
struct MalformedSettings {
  const char* what;
  const char* content;
};

// The first lacks its closing brace, the second has three bytes before an otherwise valid object,
// and the third is valid JSON but not an object.
const MalformedSettings kMalformedSettings[] = {
    {"cut short", "{\"gores\": 8,"},
    {"with a byte-order mark", "\xEF\xBB\xBF{\"gores\": 8}"},
    {"an array", "[\"gores\", 8]"},
};

TEST_F(StartupTest, AMalformedSettingsFileEndsTheStartWithStatus1BeforeAnyWindow) {
  for (const auto& settings : kMalformedSettings) {
    SCOPED_TRACE(settings.what);
    write_file(tree->config(), settings.content);
    // Taken after the malformed file is written, so the comparison below also shows that the
    // program did not repair or replace it.
    const auto before = snapshot(tree->prefix);
    // A new watch for each round, so its counts start at zero.
    WindowWatch watch;
    start();
    // A crash would give 128 plus the signal, and a hang an empty result, so 1 stands for an
    // orderly refusal.
    EXPECT_EQ(program->wait_for_exit(seconds(60)), 1);
    EXPECT_THAT(captured_stderr(), HasSubstr("config.json"));
    // Not even Tk's hidden window for send: no Tk application was made.
    EXPECT_EQ(watch.created(), 0);
    EXPECT_EQ(snapshot(tree->prefix), before);
    EXPECT_THAT(snapshot(elsewhere), IsEmpty());
  }
}

}  // namespace
}  // namespace orvelin::e2e
