/*
 * Surrounds each end-to-end test with a real run of the program. SetUp builds a temporary tree,
 * start launches the program from it, connect attaches the Tk driver, and TearDown drops both and
 * fails the test if a process is left. The order matters: connect uses the program made by start,
 * and exit_confirmed uses the app made by connect. Display and driver are created on first use and
 * then shared by the whole process.
 */
#include "tests/e2e/e2e_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json.h"

namespace orvelin::e2e {
namespace {

fs::path make_temp_folder(const char* pattern) {
  std::string name = (fs::temp_directory_path() / pattern).string();
  // mkdtemp writes the final name over the X characters in place, so it needs this writable copy
  // and a pattern that ends in XXXXXX.
  if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
  return name;
}

}  // namespace

PrivateDisplay& shared_display() {
  // Never destroyed: the server ends with the process (PR_SET_PDEATHSIG),
  // after Tk is done with it; only its cookie's folder is removed at exit.
  static fs::path folder;
  static PrivateDisplay* display = [] {
    adopt_orphans();
    // Read only by a sanitizer build of the program.
    std::string lsan = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") + std::string(":") : "";
    // Options already set are kept, with a colon between them and this one. The programs started
    // later inherit the variable.
    lsan += "suppressions=" ORVELIN_SOURCE_DIR "/tests/e2e/lsan_suppressions.txt";
    ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    folder = make_temp_folder("orvelin-e2e-display-XXXXXX");
    // The handler captures nothing, as atexit demands, and reaches folder because that is static.
    // It is registered after folder was constructed, so it runs before folder is destroyed.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    return new PrivateDisplay(folder);
  }();
  return *display;
}

TkDriver& shared_driver() {
  shared_display();
  static TkDriver* driver = new TkDriver();
  return *driver;
}

void EndToEndTest::SetUp() {
  shared_display();
  root = make_temp_folder("orvelin-e2e-XXXXXX");
  elsewhere = root / "elsewhere";
  out = root / "out";
  fs::create_directories(elsewhere);
  fs::create_directories(out);
  // A space and non-ASCII letters in the path, as in many home folders.
  tree = std::make_unique<InstalledTree>(root / "my programs ü");
}

void EndToEndTest::TearDown() {
  // The app holds a callback that reads program through this fixture, so it has to go first.
  app.reset();
  program.reset();
  // Workers of a program that has ended come to this process (adopt_orphans).
  const std::vector<pid_t> ours = {shared_display().pid()};
  std::vector<std::string> strays = stray_processes(ours);
  // Workers get 250 waits of 20 ms, about five seconds, to end by themselves. Those still there
  // fail the test and are then killed, so that they do not reach the next one. The display server
  // is left out because it outlives the test.
  for (int i = 0; i < 250 && !strays.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    strays = stray_processes(ours);
  }
  for (const auto& stray : strays) ADD_FAILURE() << "process left behind: " << stray;
  kill_strays(ours);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

Program& EndToEndTest::start(bool without_standard_streams) {
  LaunchOptions options;
  options.executable = tree->link;
  // The program starts through a link and from an unrelated folder, so it cannot rely on the
  // working directory to find its own files.
  options.working_dir = elsewhere;
  options.without_standard_streams = without_standard_streams;
  options.stdout_file = out / "stdout.txt";
  options.stderr_file = out / "stderr.txt";
  program = std::make_unique<Program>(options);
  return *program;
}

RemoteApp& EndToEndTest::connect() {
  TkDriver& driver = shared_driver();
  auto alive = [this] { return program->running(); };
  app = std::make_unique<RemoteApp>(driver, driver.wait_for_app(program->pid(), seconds(60), alive), alive);
  if (!app->wait_until("[winfo ismapped .]")) throw std::runtime_error("the main window was never mapped");
  app->replace_dialogs();
  return *app;
}

std::optional<int> EndToEndTest::exit_confirmed() {
  app->answer("yes");
  app->invoke_async(FileEntry::exit_app);
  return program->wait_for_exit(seconds(60));
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out_file(path, std::ios::binary);
  out_file << content;
  if (!out_file) throw std::runtime_error("cannot write " + path.string());
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Names relative to the folder make two snapshots comparable. Folders are recorded with a
    // marker, so a new empty one shows up as well.
    const std::string name = entry.path().lexically_relative(folder).string();
    files[name] = entry.is_regular_file() ? read_file(entry.path()) : std::string("<not a file>");
  }
  return files;
}

std::string EndToEndTest::shipped_text(const std::string& file, const std::string& key,
                                       const std::string& lang) const {
  // Reads the installed file directly, because lookup would answer a missing text with its key,
  // whereas here a missing language or key has to raise an error.
  std::string text = read_file(tree->program_dir / "Language" / file);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  const Json table = parse_json(text);
  const Json* entry = table.as_object().find(lang);
  const Json* value = entry ? entry->as_object().find(key) : nullptr;
  if (!value) throw std::runtime_error(file + " has no text " + key + " for " + lang);
  return value->as_string();
}

}  // namespace orvelin::e2e
